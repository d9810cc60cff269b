// Drives one plug-in entry point the way the host application does: one call per selector with
// the host's records, laid out at the contract's offsets. Used by the tools and the tests.
//
// Every record is a byte array filled with 0xEE apart from the fields the host sets; the fields
// the plug-in answers are read back from it. Each call first makes the driver's host current on
// the calling thread. Record rules the plug-in breaks (a failed open that changed a slot, an
// unterminated text) are reported to the host's problems().
#pragma once

#include "reference_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

struct FileInfo {
    int32_t width = 0, height = 0;
    int16_t depth = 0;
    uint8_t alphaCode = 0;
};

struct FormatDescriptor {
    uint32_t fileType = 0, formatFlags = 0;
    std::string displayName, shortName;
    std::vector<uint8_t> extensionList; // the bytes at the list's offset up to the empty name
    std::vector<uint8_t> record;        // the whole record as written
};

class PluginDriver {
  public:
    PluginDriver(ImportEntryFn entry, ReferenceHost& host) : entry(entry), host(host) {}

    ImportResult call(ImportSelector selector, intptr_t param1, intptr_t param2);

    // path: UTF-8; converted to the UTF-16 the host passes. A path that is not valid UTF-8 or
    // holds a zero byte is answered resultOpenFailed without calling the plug-in. On resultOk
    // the FileRefSlot value and privateData are stored into slots; otherwise slots are unchanged.
    ImportResult open(const std::string& path, FileSlots& slots, int32_t openMode = 0,
                      uint32_t importerId = 7);
    // The same with the UTF-16 path as it is (a Windows name need not be valid UTF-16).
    ImportResult open(const std::u16string& path, FileSlots& slots, int32_t openMode = 0,
                      uint32_t importerId = 7);
    ImportResult fileInfo(const FileSlots& slots, FileInfo& out);
    ImportResult frameSize(const FileSlots& slots, int32_t& width, int32_t& height);
    // The text up to its terminating zero in a DescriptionRecord::textBufferSize buffer.
    ImportResult describe(const FileSlots& slots, std::string& text);
    // On success the frame is the host's last cached frame (left empty when the host's
    // cacheMode is countOnly or keepFrame: takeHeldFrame() has it then); on failure a frame
    // left in the output slot is disposed by the driver. The host's lastFrameRefusal() is
    // cleared first; the host's copy failing for want of memory leaves out empty and reports
    // no problem (lastFrameRefusal() names it).
    ImportResult importFrame(const FileSlots& slots, CachedFrame& out);
    ImportResult close(FileSlots& slots);
    // Passes privateData as the handle to give back, then clears slots.privateData.
    ImportResult release(FileSlots& slots);
    // A record of formatDescriptorRecordSize bytes; out.record holds it as the plug-in left it.
    ImportResult formatDescriptor(intptr_t index, FormatDescriptor& out);
    ImportResult pixelFormat(intptr_t index, uint32_t& out);
    ImportResult shutdown();

    static constexpr std::size_t formatDescriptorRecordSize = 0x200;

  private:
    ImportEntryFn entry;
    ReferenceHost& host;
};

// The length of the valid UTF-8 sequence at s[i] of s[0, n) (no overlong form, no surrogate, at
// most U+10FFFF), its code point in cp; 0 where none begins there.
std::size_t utf8Sequence(const unsigned char* s, std::size_t n, std::size_t i, uint32_t& cp);
// Appends code point cp as UTF-16 (a surrogate pair above U+FFFF).
void appendUtf16(std::u16string& out, uint32_t cp);

// UTF-8 to zero-terminated UTF-16; an invalid sequence becomes U+FFFD.
std::u16string toUtf16(const std::string& utf8);
// False for input that is not valid UTF-8 (overlong forms, surrogates, values past U+10FFFF).
bool utf8ToUtf16(const std::string& utf8, std::u16string& out);

} // namespace qvhost
