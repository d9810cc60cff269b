/*
 * Turns each selector of a plug-in's entry point into a typed method: a record is built, the
 * host's fields are set, call() passes it on, and the answers are read back out of the same bytes.
 * FileSlots carries a file's state from call to call: a successful open fills it, the per-file
 * queries and importFrame hand it on, close writes back the FileRefSlot, and release also drops
 * privateData. importFrame compares the host's state before and after the call to tell whether a
 * frame really arrived. The UTF-8 helpers serve the path conversion in open.
 */
#include "plugin_driver.h"

#include <algorithm>
#include <cstring>

namespace qvhost {

namespace {

// An answer the plug-in did not write reads back as this fill, 0xEEEEEEEE in a 32-bit field, and
// not as a plausible zero.
constexpr uint8_t recordFill = 0xEE;

std::vector<uint8_t> freshRecord(std::size_t size) {
    return std::vector<uint8_t>(size, recordFill);
}

// Selector parameters are integers, so records and slots cross the entry point by address and must
// outlive the call.
intptr_t address(void* p) { return reinterpret_cast<intptr_t>(p); }

// Text from a fixed field up to its zero; false when the field holds none.
bool fieldText(const uint8_t* field, std::size_t size, std::string& out) {
    const void* zero = std::memchr(field, 0, size);
    // Without a zero the whole field is taken and nothing past size is read: an 8-byte field full
    // of text gives 8 characters and false.
    const std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - field) : size;
    out.assign(reinterpret_cast<const char*>(field), n);
    return zero != nullptr;
}

} // namespace

// The lead byte gives the length and the smallest code point that length may encode; each
// continuation byte then adds six bits. E2 82 AC goes 0x2, 0x82, 0x20AC and returns 3. i must be
// below n, since s[i] is read at once, and cp may hold a partial value when 0 is returned.
std::size_t utf8Sequence(const unsigned char* s, std::size_t n, std::size_t i, uint32_t& cp) {
    const unsigned char lead = s[i];
    std::size_t len = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
        cp = lead & 0x1Fu, len = 2, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        cp = lead & 0x0Fu, len = 3, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        cp = lead & 0x07u, len = 4, min = 0x10000;
    // len stays 0 for a stray continuation byte and for leads from 0xF8 up. A sequence cut off by
    // the end of the input is refused before its absent bytes are read.
    if (len == 0 || len > n - i)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // min catches overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 a two-byte form
    // must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void appendUtf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 here: its upper bits 0x3D give 0xD83D and its low ten bits 0x200
        // give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool utf8ToUtf16(const std::string& utf8, std::u16string& out) {
    out.clear();
    bool valid = true;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const std::size_t len = utf8Sequence(s, utf8.size(), i, cp);
        if (len == 0) {
            valid = false;
            out.push_back(u'\uFFFD');
            // Only one byte is skipped, so a valid character right after a broken lead is still
            // found: E2 41 gives U+FFFD and then A.
            ++i;
            continue;
        }
        appendUtf16(out, cp);
        i += len;
    }
    return valid;
}

std::u16string toUtf16(const std::string& utf8) {
    std::u16string out;
    // The validity answer is dropped; code that must refuse bad input calls utf8ToUtf16 itself, as
    // open does.
    utf8ToUtf16(utf8, out);
    return out;
}

ImportResult PluginDriver::call(ImportSelector selector, intptr_t param1, intptr_t param2) {
    // The host functions find their host through a thread-local pointer and abort when it is
    // unset. Setting it on every call also lets drivers with different hosts take turns on one
    // thread.
    host.makeCurrent();
    return entry(selector, host.stdParms(), param1, param2);
}

ImportResult PluginDriver::open(const std::string& path, FileSlots& slots, int32_t openMode,
                                uint32_t importerId) {
    std::u16string wide;
    if (!utf8ToUtf16(path, wide)) // a NUL inside is refused by the UTF-16 open
        return resultOpenFailed;
    return open(wide, slots, openMode, importerId);
}

ImportResult PluginDriver::open(const std::u16string& wide, FileSlots& slots, int32_t openMode,
                                uint32_t importerId) {
    // The plug-in sees a zero-terminated path, so a NUL inside would make it open a shorter,
    // different one.
    if (wide.find(u'\0') != std::u16string::npos)
        return resultOpenFailed;
    std::vector<uint8_t> record = freshRecord(0x60);
    FileOpenRecord::Path::set(record.data(), wide.c_str());
    FileOpenRecord::PrivateData::set(record.data(), slots.privateData);
    FileOpenRecord::OpenMode::set(record.data(), openMode);
    FileOpenRecord::ImporterId::set(record.data(), importerId);
    // The plug-in works on a copy of the slot, so slots can stay unchanged after a failure and a
    // change made by a failed open can be found by comparison.
    intptr_t fileRefSlot = slots.fileRef;
    const ImportResult result = call(selOpenFile, address(&fileRefSlot), address(record.data()));
    const MemoryHandle privateData = FileOpenRecord::PrivateData::get(record.data());
    if (result == resultOk) {
        slots.fileRef = fileRefSlot;
        slots.privateData = privateData;
    } else if (fileRefSlot != slots.fileRef || privateData != slots.privateData) {
        host.reportProblem("open failed with result " + std::to_string(result) +
                           " but changed the FileRefSlot or privateData");
    }
    return result;
}

ImportResult PluginDriver::fileInfo(const FileSlots& slots, FileInfo& out) {
    std::vector<uint8_t> record = freshRecord(0x100);
    FileInfoRecord::PrivateData::set(record.data(), slots.privateData);
    const ImportResult result = call(selFileInfo, 0, address(record.data()));
    // The fields are read whatever the result was; after a failed call they may still be the fill.
    out.width = FileInfoRecord::Width::get(record.data());
    out.height = FileInfoRecord::Height::get(record.data());
    out.depth = FileInfoRecord::Depth::get(record.data());
    out.alphaCode = FileInfoRecord::AlphaCode::get(record.data());
    return result;
}

ImportResult PluginDriver::frameSize(const FileSlots& slots, int32_t& width, int32_t& height) {
    std::vector<uint8_t> record = freshRecord(0x40);
    FrameSizeRecord::PrivateData::set(record.data(), slots.privateData);
    // This selector takes its record in the first parameter, where fileInfo passes it in the
    // second.
    const ImportResult result = call(selFrameSize, address(record.data()), 0);
    width = FrameSizeRecord::Width::get(record.data());
    height = FrameSizeRecord::Height::get(record.data());
    return result;
}

ImportResult PluginDriver::describe(const FileSlots& slots, std::string& text) {
    // Exactly the buffer's size on the heap, so a write past it is an ASan finding.
    std::vector<uint8_t> buffer(DescriptionRecord::textBufferSize, recordFill);
    std::vector<uint8_t> record = freshRecord(0x40);
    DescriptionRecord::PrivateData::set(record.data(), slots.privateData);
    DescriptionRecord::DescriptionText::set(record.data(), reinterpret_cast<char*>(buffer.data()));
    const ImportResult result = call(selDescribeFile, slots.fileRef, address(record.data()));
    // Emptied first, so text can be non-empty only after resultOk. A text without its zero is
    // reported but still returned, at the buffer's full size.
    text.clear();
    if (result == resultOk && !fieldText(buffer.data(), buffer.size(), text))
        host.reportProblem("description text without a terminating zero");
    return result;
}

ImportResult PluginDriver::importFrame(const FileSlots& slots, CachedFrame& out) {
    FrameBuffer outputSlot = nullptr;
    std::vector<uint8_t> record = freshRecord(0x40);
    FrameRequestRecord::PrivateData::set(record.data(), slots.privateData);
    FrameRequestRecord::OutputFrameSlot::set(record.data(), &outputSlot);
    // Taken before the call, because a frame cached by an earlier import would otherwise pass for
    // this one's.
    const std::size_t cachedBefore = host.cachedFrameCount();
    host.clearFrameRefusal(); // from here it tells of this import alone
    const ImportResult result = call(selImportFrame, slots.fileRef, address(record.data()));
    out = CachedFrame{};
    if (result == resultOk) {
        // A host that only counts cached frames, or keeps the frame itself, leaves out empty.
        const HostOptions::CacheMode mode = host.options().cacheMode;
        const bool copied = mode == HostOptions::CacheMode::keepCopy;
        // The host's own copy failing for want of memory is no fault of the plug-in's.
        const bool copyFailed = copied &&
                                host.lastFrameRefusal().buffer == FrameRefusal::Buffer::frameCopy &&
                                host.lastFrameRefusal().bytes > 0;
        // What proves a frame depends on the cache mode: a copy must exist and not have failed, a
        // kept frame must be waiting in the host, and when frames are only counted the count alone
        // decides.
        const bool kept = copied ? !copyFailed && !host.cachedFrames().empty()
                          : mode == HostOptions::CacheMode::keepFrame ? host.heldFrameReady()
                                                                      : true;
        if (host.cachedFrameCount() > cachedBefore && kept) {
            if (copied)
                out = host.cachedFrames().back();
        } else if (!copyFailed) {
            host.reportProblem("importFrame answered resultOk without caching a frame");
        }
        // The slot may still hold the address of a frame that cacheFrame has ended, so only a
        // buffer the host still lists is a leftover.
        if (outputSlot && host.isLiveBuffer(outputSlot)) {
            host.reportProblem("importFrame answered resultOk and left a frame in the slot");
            host.disposeFrame(outputSlot);
        }
    } else if (outputSlot && host.isLiveBuffer(outputSlot)) {
        host.disposeFrame(outputSlot);
    }
    return result;
}

ImportResult PluginDriver::close(FileSlots& slots) {
    intptr_t fileRefSlot = slots.fileRef;
    const ImportResult result = call(selCloseFile, address(&fileRefSlot), 0);
    // Written back whatever the result, unlike in open. privateData stays, because release still
    // has to hand it over.
    slots.fileRef = fileRefSlot;
    return result;
}

ImportResult PluginDriver::release(FileSlots& slots) {
    intptr_t fileRefSlot = slots.fileRef;
    const ImportResult result =
        call(selReleaseFile, address(&fileRefSlot), reinterpret_cast<intptr_t>(slots.privateData));
    slots.fileRef = fileRefSlot;
    // Cleared even after a failure, so the same handle is not passed a second time through these
    // slots.
    slots.privateData = nullptr;
    return result;
}

ImportResult PluginDriver::formatDescriptor(intptr_t index, FormatDescriptor& out) {
    std::vector<uint8_t> record = freshRecord(formatDescriptorRecordSize);
    const ImportResult result = call(selFormatDescriptor, index, address(record.data()));
    out = FormatDescriptor{};
    out.fileType = FormatDescriptorRecord::FileType::get(record.data());
    out.formatFlags = FormatDescriptorRecord::FormatFlags::get(record.data());
    // A name without its zero is taken at full field size and not reported; out.record still shows
    // the raw bytes.
    fieldText(record.data() + FormatDescriptorRecord::displayNameOffset,
              FormatDescriptorRecord::displayNameSize, out.displayName);
    fieldText(record.data() + FormatDescriptorRecord::shortNameOffset,
              FormatDescriptorRecord::shortNameSize, out.shortName);
    // Zero-terminated names ended by an empty one; nothing when the list is not terminated.
    const std::size_t start = FormatDescriptorRecord::extensionListOffset;
    // p is the start of a name and end the byte after its zero. "tif" and "tiff" with their zeros
    // and the empty name give ends 4, 9 and 10 counted from start; at the last, end == p + 1, so
    // ten bytes are copied, the closing zero included.
    for (std::size_t p = start; p < record.size();) {
        const auto* zero =
            static_cast<const uint8_t*>(std::memchr(record.data() + p, 0, record.size() - p));
        if (!zero)
            break;
        const std::size_t end = static_cast<std::size_t>(zero - record.data()) + 1;
        if (end == p + 1) { // the empty name
            out.extensionList.assign(record.begin() + static_cast<std::ptrdiff_t>(start),
                                     record.begin() + static_cast<std::ptrdiff_t>(end));
            break;
        }
        p = end;
    }
    // Moved last, since the fields and the list above are read out of record.
    out.record = std::move(record);
    return result;
}

ImportResult PluginDriver::pixelFormat(intptr_t index, uint32_t& out) {
    // Starts as the fill, so an index the plug-in leaves unanswered does not look like a real
    // format.
    uint32_t answer = 0xEEEEEEEE;
    const ImportResult result = call(selPixelFormat, index, address(&answer));
    out = answer;
    return result;
}

ImportResult PluginDriver::shutdown() { return call(selShutdown, 0, 0); }

} // namespace qvhost
