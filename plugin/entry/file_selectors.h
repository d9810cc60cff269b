// The selectors that govern one file (open, close, release) and the queries answered straight
// from its TiffImageInfo (file information, frame size).
#pragma once

#include "contract/host_contract.h"

// Selector 39. fileRefSlot: the host's FileRefSlot; record: the FileOpenRecord. On failure the
// FileObject is closed and freed and both host slots keep what they held.
ImportResult openFile(void* stdParms, void* fileRefSlot, void* record);
// Selector 8. A null slot, or one holding 0 or -1, is left alone; otherwise the file is closed
// and freed and the slot set to -1. Always resultOk.
ImportResult closeFile(void* fileRefSlot);
// Selector 9: close, then give the private-data handle (when not null) back to the host.
ImportResult releaseFile(void* stdParms, void* fileRefSlot, MemoryHandle privateData);
// Selector 37. Writes the constant at 0x36 first; the image fields only with private data.
ImportResult describeFileInfo(void* record);
// Selector 45. Writes width and height; a record without private data gets nothing written.
ImportResult reportFrameSize(void* record);
