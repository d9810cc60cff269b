// A stand-in module for the tests of how the tool tells the modules apart: its format descriptor
// registers the display name that QUORVANE_TEST_MODULE_NAME gives, and it has none (the
// selector fails) while the variable is unset. Every other selector fails.
#include "contract/host_contract.h"

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) ImportResult
xImportEntry(ImportSelector selector, void*, intptr_t param1, intptr_t param2) {
    const char* name = std::getenv("QUORVANE_TEST_MODULE_NAME");
    if (selector != selFormatDescriptor || param1 != 0 || name == nullptr)
        return resultGeneralError;
    namespace R = FormatDescriptorRecord;
    char* record = reinterpret_cast<char*>(param2);
    R::FileType::set(record, 0x54494646); // 'TIFF'
    R::FormatFlags::set(record, R::formatFlagsValue);
    std::strncpy(record + R::displayNameOffset, name, R::displayNameSize - 1);
    record[R::displayNameOffset + R::displayNameSize - 1] = 0;
    std::memcpy(record + R::shortNameOffset, "TIFF", 5);
    std::memset(record + R::extensionListOffset, 0, 2); // no extensions
    return resultOk;
}
