/*
 * Gives each test a freshly loaded module and a reference host, and checks at the end that the
 * host was left clean. Loading unloads the previous module and resets the seam plan first, so
 * event counts start with the new module. openRaw builds an open request over 0xEE fill and can
 * return the record for byte comparison.
 */
#include "tests/entry/entry_fixture.h"

#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"

#include <cstdio>

namespace qvtest {

std::string differingOffsets(const Bytes& expected, const Bytes& actual) {
    if (expected.size() != actual.size())
        return "sizes differ";
    std::string out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == actual[i])
            continue;
        char text[48];
        // The actual byte comes first: 0x36(01!=ee) means 01 was found where ee was expected.
        std::snprintf(text, sizeof text, "0x%zx(%02x!=%02x) ", i, actual[i], expected[i]);
        out += text;
    }
    return out;
}

void EntryTest::SetUp() { load(probeModulePath()); }

void EntryTest::TearDown() {
    // Unloading comes before the host check, so what the module does while unloading is checked
    // too.
    module.unload();
    expectHostClean(host);
    qvseams::reset();
}

void EntryTest::load(const std::string& path) {
    module.unload();
    qvseams::reset(); // the events from here on are the new module's
    ASSERT_TRUE(module.load(path)) << module.error();
}

ImportResult EntryTest::openRaw(const std::u16string& path, GuardedSlot& slot,
                                MemoryHandle privateData, int32_t openMode, uint32_t importerId,
                                Bytes* recordOut) {
    Bytes record = filled(0x60);
    FileOpenRecord::Path::set(record.data(), path.c_str());
    FileOpenRecord::PrivateData::set(record.data(), privateData);
    FileOpenRecord::OpenMode::set(record.data(), openMode);
    FileOpenRecord::ImporterId::set(record.data(), importerId);
    const ImportResult result = call(selOpenFile, slot.address(), addr(record.data()));
    if (recordOut)
        *recordOut = record;
    return result;
}

} // namespace qvtest
