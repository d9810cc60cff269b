// The directory reader over any file, with host blocks that move on every allocation.
#include "fileio/file_object.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "reference_host.h"
#include "tiff/directory_reader.h"
#include "tiff/tiff_image_info.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::serveAsFile(data, size);
    std::u16string wide(path.begin(), path.end());
    FileObject* file = createFileObject();
    if (!file) return 0;
    if (file->open(wide.c_str(), 1, 1, 8, 1, false) >= 0) {
        qvhost::ReferenceHost host;
        const void* suites = StdParms::Suites::get(host.stdParms());
        const void* memory = HostSuites::MemoryCallbacks::get(suites);
        MemoryHandle block = nullptr;
        const ImportResult r = readTiffDirectory(*file, &block, true, memory);
        if (block) {
            if (r != resultOk) std::abort();
            fuzz::consume(reinterpret_cast<const uint8_t*>(*block), host.handleSize(block));
            HostMemoryCallbacks::DisposeHandle::get(memory)(block);
        }
        if (host.liveHandles() != 0) std::abort();
    }
    file->close();
    destroyFileObject(file);
    return 0;
}
