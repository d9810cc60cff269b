#include "tiff/directory_reader.h"

ImportResult readTiffDirectory(FileObject&, MemoryHandle*, bool, const void*) {
    return resultBadFile;
}
