// The module's resources as the module object serves them, and which of them the format
// descriptor reads.
#include "describe/describe.h"
#include "entry/module_ref.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Copies the bytes out before handing the resource back, so the result stays valid after the
// release. A missing resource and an empty one would both give an empty vector; found tells them
// apart.
std::vector<uint8_t> served(platform::ModuleObject& module, int32_t id, const char16_t* type,
                            bool* found) {
    int32_t size = 0;
    const uint8_t* bytes = module.loadResource(id, type, &size);
    *found = bytes != nullptr;
    if (!bytes)
        return {};
    std::vector<uint8_t> copy(bytes, bytes + size);
    module.releaseResource(bytes);
    return copy;
}

TEST(ModuleResources, ServesExactlyTheThreeResources) {
    struct Case {
        const char* name;
        int32_t id;
        const char16_t* type;
        bool found;
        std::vector<uint8_t> bytes;
    };
    // The refused cases change one half of the lookup at a time: a known id with another type, a
    // known type with another id. TEX and TEXTS show that the type must match over its whole
    // length, not just as a prefix.
    const Case cases[] = {
        {"extension list",
         10000,
         u"TEXT",
         true,
         {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00}},
        {"file type", 1000, u"IMPT", true, {0x00, 0x00, 0x46, 0x46, 0x49, 0x54}},
        {"plug-in kind", 1000, u"TYPE", true, {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
        {"TEXT under another id", 1000, u"TEXT", false, {}},
        {"IMPT under the list's id", 10000, u"IMPT", false, {}},
        {"unknown id", 10001, u"TEXT", false, {}},
        {"type prefix", 10000, u"TEX", false, {}},
        {"type extended", 10000, u"TEXTS", false, {}},
        {"unknown type", 10000, u"RCDT", false, {}},
        {"empty type", 10000, u"", false, {}},
    };
    std::unique_ptr<platform::ModuleObject> own(platform::createModuleObject(nullptr));
    ASSERT_NE(own, nullptr);
    ASSERT_NE(currentModule(), nullptr) << "the library's attach made a module object";
    // A newly made object and the one the library holds must answer alike, so both go through the
    // whole table.
    for (platform::ModuleObject* module : {own.get(), currentModule()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            bool found = false;
            EXPECT_EQ(served(*module, c.id, c.type, &found), c.bytes);
            EXPECT_EQ(found, c.found);
        }
    }
}

// Forwards to a real module object and records every call.
class RecordingModule final : public platform::ModuleObject {
  public:
    struct Load {
        int32_t id;
        std::u16string type;
        int32_t sizeOnEntry;
        const uint8_t* answer;
    };
    // answerNull: behave as if the resource were missing. reportSize: the size reported in
    // place of the real one, unless -1.
    bool answerNull = false;
    // As -1 stands for "report the real size", the negative-size case below has to use another
    // value, -5.
    int32_t reportSize = -1;
    std::vector<Load> loads;
    std::vector<const uint8_t*> releases;

    const uint8_t* loadResource(int32_t id, const char16_t* type, int32_t* size) override {
        // Reads *size before the real module can change it, so the caller must pass an initialized
        // size, never null.
        Load load{id, type, *size, nullptr};
        if (!answerNull) {
            load.answer = real->loadResource(id, type, size);
            if (load.answer && reportSize != -1)
                *size = reportSize;
        }
        // Stored only now, when the answer is known: the test later compares this pointer with the
        // one given back.
        loads.push_back(load);
        return load.answer;
    }
    void releaseResource(const uint8_t* resource) override {
        releases.push_back(resource);
        real->releaseResource(resource);
    }

  private:
    std::unique_ptr<platform::ModuleObject> real{platform::createModuleObject(nullptr)};
};

TEST(FormatDescriptorResources, ReadsOnlyTheExtensionListAndGivesItBack) {
    struct Case {
        const char* name;
        bool answerNull;
        int32_t reportSize;
        std::vector<uint8_t> list; // the bytes expected from 0x12C on (12 shown)
        bool released;
    };
    const uint8_t e = 0xEE;
    // The list bytes follow the reported size, not the resource's real one. With 3 reported, the
    // first three bytes are copied and the other nine keep the 0xEE fill; with 0 or -5 nothing is
    // copied.
    const Case cases[] = {
        {"present",
         false,
         -1,
         {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00, e, e},
         true},
        {"missing", true, -1, std::vector<uint8_t>(12, e), false},
        {"size bytes only", false, 3, {0x74, 0x69, 0x66, e, e, e, e, e, e, e, e, e}, true},
        {"empty", false, 0, std::vector<uint8_t>(12, e), true},
        {"negative size", false, -5, std::vector<uint8_t>(12, e), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingModule module;
        module.answerNull = c.answerNull;
        module.reportSize = c.reportSize;
        std::vector<uint8_t> record(0x200, e);
        ASSERT_EQ(describeFormatFrom(&module, 0, record.data()), resultOk);
        ASSERT_EQ(module.loads.size(), 1u);
        EXPECT_EQ(module.loads[0].id, 10000);
        EXPECT_EQ(module.loads[0].type, u"TEXT");
        EXPECT_EQ(module.loads[0].sizeOnEntry, 0);
        // A non-null answer must be given back exactly once, even when its size is 0 or negative
        // and no byte of it was used. A null answer must not be released.
        if (c.released) {
            EXPECT_EQ(module.releases, std::vector<const uint8_t*>{module.loads[0].answer});
        } else {
            EXPECT_TRUE(module.releases.empty());
        }
        EXPECT_EQ(std::vector<uint8_t>(record.begin() + 0x12C, record.begin() + 0x12C + 12),
                  c.list);
        EXPECT_EQ(loadAt<uint32_t>(record.data(), 4), 0x6010u) << "flags whatever the list";
    }
}

TEST(FormatDescriptorResources, OtherIndexesAndNoModuleReadNothing) {
    RecordingModule module;
    std::vector<uint8_t> record(0x200, 0xEE);
    // The bad index has to be refused before the module is asked and before the record is written;
    // the next two checks cover one each.
    EXPECT_EQ(describeFormatFrom(&module, 1, record.data()), resultBadIndex);
    EXPECT_TRUE(module.loads.empty());
    EXPECT_EQ(record, std::vector<uint8_t>(0x200, 0xEE));

    // The record still holds nothing but fill here, so the 0xEE left at 0x12C shows that the list
    // was skipped, while the fields at 0 and 4 are written without a module.
    EXPECT_EQ(describeFormatFrom(nullptr, 0, record.data()), resultOk);
    EXPECT_EQ(loadAt<uint32_t>(record.data(), 0), 0x54494646u);
    EXPECT_EQ(loadAt<uint32_t>(record.data(), 4), 0x6010u);
    EXPECT_EQ(record[0x12C], 0xEE);
}

} // namespace
