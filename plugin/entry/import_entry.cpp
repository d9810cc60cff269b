// The exported entry point and the selector table.
#include "contract/host_contract.h"
#include "describe/describe.h"
#include "entry/file_selectors.h"
#include "entry/module_ref.h"
#include "fileio/file_object.h"
#include "frame/import_frame.h"
#include "platform/platform.h"

#include <array>
#include <cassert>

namespace {

using Handler = ImportResult (*)(void* stdParms, intptr_t param1, intptr_t param2);

void* asPointer(intptr_t value) { return reinterpret_cast<void*>(value); }

ImportResult unsupported(void*, intptr_t, intptr_t) { return resultUnsupportedSelector; }

// Each load of the library begins here for the host: the module object is there again and the
// first import asks the host for its suites afresh, as after a fresh load of the library (which
// a pinned DLL does not have).
ImportResult startup(void*, intptr_t, intptr_t) {
    startModule();
    forgetFrameSuites();
    return answerStartup;
}

ImportResult shutdown(void*, intptr_t, intptr_t) {
    shutdownModule();
    return answerShutdown;
}

ImportResult closeThunk(void*, intptr_t fileRefSlot, intptr_t) {
    return closeFile(asPointer(fileRefSlot));
}

ImportResult releaseThunk(void* stdParms, intptr_t fileRefSlot, intptr_t privateData) {
    return releaseFile(stdParms, asPointer(fileRefSlot),
                       reinterpret_cast<MemoryHandle>(privateData));
}

ImportResult describe(void* stdParms, intptr_t param1, intptr_t record) {
    return describeFile(stdParms, param1, asPointer(record));
}

// Without a module object (after Shutdown) the extension list counts as missing.
ImportResult formatDescriptor(void*, intptr_t index, intptr_t record) {
    return describeFormatFrom(currentModule(), index, asPointer(record));
}

// The whole pointer-sized index counts: any nonzero value is an index other than 0.
ImportResult pixelFormat(void*, intptr_t index, intptr_t out) {
    if (index != 0)
        return resultBadIndex;
    PixelFormatRecord::Format::set(asPointer(out), pixelFormatBgra);
    return resultOk;
}

ImportResult query28(void*, intptr_t, intptr_t) { return answerQuery28; }
ImportResult query36(void*, intptr_t, intptr_t) { return answerQuery36; }

ImportResult fileInfo(void*, intptr_t, intptr_t record) {
    return describeFileInfo(asPointer(record));
}

ImportResult openThunk(void* stdParms, intptr_t fileRefSlot, intptr_t record) {
    return openFile(stdParms, asPointer(fileRefSlot), asPointer(record));
}

ImportResult frameSize(void*, intptr_t record, intptr_t) {
    return reportFrameSize(asPointer(record));
}

ImportResult importFrameThunk(void* stdParms, intptr_t file, intptr_t request) {
    return importFrame(stdParms, reinterpret_cast<FileObject*>(file), asPointer(request));
}

constexpr std::array<Handler, selectorTableSize> makeTable() {
    std::array<Handler, selectorTableSize> table{};
    for (auto& handler : table)
        handler = unsupported;
    table[selStartup] = startup;
    table[selShutdown] = shutdown;
    table[selCloseFile] = closeThunk;
    table[selReleaseFile] = releaseThunk;
    table[selDescribeFile] = describe;
    table[selFormatDescriptor] = formatDescriptor;
    table[selPixelFormat] = pixelFormat;
    table[selQuery28] = query28;
    table[selQuery36] = query36;
    table[selFileInfo] = fileInfo;
    table[selOpenFile] = openThunk;
    table[selFrameSize] = frameSize;
    table[selImportFrame] = importFrameThunk;
    return table;
}

constexpr std::array<Handler, selectorTableSize> handlers = makeTable();
static_assert(handlers.size() == 48, "one handler per selector 0..47");

} // namespace

QUORVANE_EXPORT ImportResult xImportEntry(ImportSelector selector, void* stdParms, intptr_t param1,
                                          intptr_t param2) {
    // Unsigned compare: a selector with the top bit set is above the table too.
    if (selector >= selectorTableSize)
        return resultUnsupportedSelector;
    try {
        return handlers[selector](stdParms, param1, param2);
    } catch (...) {
        // Plug-in code does not throw; reaching this is a bug, but the host must not see it.
        assert(false && "exception reached the entry point");
        return resultGeneralError;
    }
}
