// Selector 14 through the built module: the record byte for byte, the index check, and the names
// when the localized texts are long or not ASCII.
#include "localized_texts.h"

#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks the module for its format record and compares all 512 bytes with a record assembled by
// hand. expectedRecord() starts from the same fill value the tests put in before the call, so a
// byte the module should leave alone counts as much as one it should write. The basic tests run on
// both modules. The localized ones replace the two names through the seam on the probe module, and
// a last test shows that the shipped module does not react to it.
constexpr std::size_t recordSize = 0x200;
constexpr uint8_t fill = 0xEE;

// The text after '=' is what the module shows when nothing is replaced. The same string is the key
// for setLocalizedText(), so it has to equal the module's key exactly.
const char* const nameKey = "$$$/Vextrona/Importers/Quorvane/Name=TIFF image file";
const char* const shortNameKey = "$$$/Vextrona/Importers/Quorvane/ShortName=TIFF";

// The record a host gets for index 0 when its bytes were all `fill` before the call.
std::vector<uint8_t> expectedRecord(const std::string& displayName, const std::string& shortName,
                                    bool withExtensions = true) {
    std::vector<uint8_t> r(recordSize, fill);
    // Both values are little-endian 32-bit numbers, so 'TIFF' appears reversed as F F I T and
    // 0x6010 as 10 60 00 00. Bytes 8 to 11 are not written and keep the fill.
    const uint8_t head[] = {0x46, 0x46, 0x49, 0x54, 0x10, 0x60, 0x00, 0x00}; // 'TIFF', 0x6010
    std::memcpy(r.data(), head, sizeof head);
    // The display name field runs from 0x00C to 0x10C, 256 bytes with its zero, and the short name
    // from there to 0x12C, 32 bytes. Names may thus have 255 and 31 bytes. Whatever follows a
    // name's zero inside its field keeps the fill, so the module must not pad.
    std::memcpy(r.data() + 0x00C, displayName.c_str(), displayName.size() + 1);
    std::memcpy(r.data() + 0x10C, shortName.c_str(), shortName.size() + 1);
    if (withExtensions) {
        // Reads "tif", zero, "tiff", zero, and one more zero that ends the list: 4 + 5 + 1 = 10
        // bytes.
        const uint8_t list[] = {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00};
        std::memcpy(r.data() + 0x12C, list, sizeof list);
    }
    return r;
}

// The parameter is true for the probe module and false for the shipped one. Each test gets its own
// host and loaded module, and replaced texts are cleared afterwards.
class FormatDescriptorTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        const std::string path = GetParam() ? qvtest::probeModulePath() : qvtest::modulePath();
        ASSERT_TRUE(module.load(path)) << module.error();
    }
    void TearDown() override { qvtest::clearLocalizedTexts(); }

    // The record must already hold recordSize bytes. It is not refilled here, so the caller
    // decides what the module writes over.
    ImportResult describe(intptr_t index, std::vector<uint8_t>& record) {
        return module.entry()(selFormatDescriptor, host.stdParms(), index,
                              reinterpret_cast<intptr_t>(record.data()));
    }

    qvhost::ReferenceHost host;
    qvhost::PluginModule module;
};

TEST_P(FormatDescriptorTest, IndexZeroWritesExactlyTheNamedFieldsEveryTime) {
    const std::vector<uint8_t> expected = expectedRecord("TIFF image file", "TIFF");
    // Filled once, outside the loop: the second and third rounds write over the first result and
    // must reproduce it exactly.
    std::vector<uint8_t> record(recordSize, fill);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(describe(0, record), resultOk);
        EXPECT_EQ(record, expected);
    }
}

TEST_P(FormatDescriptorTest, OtherIndexesAnswerBadIndexAndWriteNothing) {
    // 1 << 32 and INTPTR_MIN have zeros in their low 32 bits, so an index narrowed to 32 bits
    // would pass for 0. Only a check of the full width refuses them.
    const intptr_t indexes[] = {1, 2, -1, intptr_t{1} << 32, INTPTR_MAX, INTPTR_MIN};
    for (intptr_t index : indexes) {
        SCOPED_TRACE(index);
        std::vector<uint8_t> record(recordSize, fill);
        EXPECT_EQ(describe(index, record), resultBadIndex);
        EXPECT_EQ(record, std::vector<uint8_t>(recordSize, fill));
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, FormatDescriptorTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "probe" : "shipped"; });

// The texts below need the localization seam, which only the probe module has.
class LocalizedDescriptorTest : public FormatDescriptorTest {};

// Both names follow the same rule at different sizes: keep whole characters while the bytes still
// fit in front of the zero, then stop.
TEST_P(LocalizedDescriptorTest, NamesAreCutToTheirFieldsOnCharacterBoundaries) {
    struct Case {
        const char* name;
        std::u16string displayText, shortText;
        std::string display, shortName; // UTF-8 expected in the fields, before the zero
    };
    const std::u16string e = u"\u00E9"; // 2 bytes in UTF-8
    // The limits are 255 and 31 bytes. 253 + 2 and 29 + 2 just fit, whereas 254 + 2 and 30 + 2 are
    // one over, so the character goes and the "X" after it is not pulled forward. An unpaired
    // surrogate becomes U+FFFD, the bytes EF BF BD. The literal before "B" is split because B is a
    // hex digit and would extend the escape.
    const Case cases[] = {
        {"empty texts", u"", u"", "", ""},
        {"exactly the field sizes", std::u16string(255, u'D'), std::u16string(31, u'S'),
         std::string(255, 'D'), std::string(31, 'S')},
        {"one byte too long", std::u16string(256, u'D'), std::u16string(32, u'S'),
         std::string(255, 'D'), std::string(31, 'S')},
        {"far too long", std::u16string(400, u'D'), std::u16string(300, u'S'),
         std::string(255, 'D'), std::string(31, 'S')},
        {"two-byte character fits to the last byte", std::u16string(253, u'D') + e,
         std::u16string(29, u'S') + e, std::string(253, 'D') + "\xC3\xA9",
         std::string(29, 'S') + "\xC3\xA9"},
        {"two-byte character straddles the end", std::u16string(254, u'D') + e + u"X",
         std::u16string(30, u'S') + e, std::string(254, 'D'), std::string(30, 'S')},
        {"four-byte character straddles the end", std::u16string(252, u'D') + u"\U0001D11E",
         std::u16string(28, u'S') + u"\U0001D11E", std::string(252, 'D'), std::string(28, 'S')},
        {"non-ASCII", u"Fichier d\u2019image TIFF \u00E9\U0001D11E", u"TIFF \u20AC",
         "Fichier d\xE2\x80\x99image TIFF \xC3\xA9\xF0\x9D\x84\x9E", "TIFF \xE2\x82\xAC"},
        {"unpaired surrogates", std::u16string(u"A") + char16_t(0xD800) + u"B",
         std::u16string(1, char16_t(0xDC00)),
         "A\xEF\xBF\xBD"
         "B",
         "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys are set in every case, so nothing is left over from the previous one and no
        // clearing is needed inside the loop.
        qvtest::setLocalizedText(nameKey, c.displayText);
        qvtest::setLocalizedText(shortNameKey, c.shortText);
        std::vector<uint8_t> record(recordSize, fill);
        ASSERT_EQ(describe(0, record), resultOk);
        EXPECT_EQ(record, expectedRecord(c.display, c.shortName));
    }
}

TEST_P(LocalizedDescriptorTest, FlagsAreWrittenAfterTheType) {
    std::vector<uint8_t> record(recordSize, fill);
    std::vector<std::vector<uint8_t>> seen; // the first 8 bytes at each localization
    // The hook runs while the module is still filling this record, so it captures the half-written
    // state. The vector is not resized during the call, which keeps the module's pointer valid.
    qvtest::onLocalize([&](const char*) { seen.emplace_back(record.begin(), record.begin() + 8); });
    ASSERT_EQ(describe(0, record), resultOk);
    const std::vector<uint8_t> typeOnly = {0x46, 0x46, 0x49, 0x54, fill, fill, fill, fill};
    // One localization for each name. At both of them the type is in place and the flag bytes
    // still hold the fill, so the flags follow only after the second name has been looked up.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], typeOnly);
    EXPECT_EQ(seen[1], typeOnly);
    EXPECT_EQ(record, expectedRecord("TIFF image file", "TIFF"));
}

// The shipped module has no seam: it keeps its own texts whatever the test program offers.
TEST(ShippedModule, IgnoresTheLocalizationSeam) {
    qvhost::ReferenceHost host;
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::modulePath())) << module.error();
    qvtest::setLocalizedText(nameKey, u"from the seam");
    qvtest::setLocalizedText(shortNameKey, u"seam");
    std::vector<uint8_t> record(recordSize, fill);
    const ImportResult r = module.entry()(selFormatDescriptor, host.stdParms(), 0,
                                          reinterpret_cast<intptr_t>(record.data()));
    // There is no fixture to clean up here, so the texts are cleared before the checks, ahead of
    // whatever test runs next.
    qvtest::clearLocalizedTexts();
    EXPECT_EQ(r, resultOk);
    EXPECT_EQ(record, expectedRecord("TIFF image file", "TIFF"));
}

INSTANTIATE_TEST_SUITE_P(Probe, LocalizedDescriptorTest, ::testing::Values(true),
                         [](const auto&) { return "probe"; });

} // namespace
