// Selector 12 through the built module: the text for every compression and byte order, what is
// left untouched, and how long or non-ASCII localized pieces are kept within the host's buffer.
#include "localized_texts.h"

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the module's entry point with hand-built records and compares the whole text buffer
// afterwards, including bytes that must stay untouched. The fixture loads one module per test,
// describe() builds a private-data block with two chosen fields, and describeHandle() makes the
// call and leaves the buffer to the test. expectedBuffer() supplies the bytes to compare with. One
// group of tests reads the fields from files opened through the driver instead, and the localized
// group swaps pieces of text through the seam, which has to be reset between cases.
constexpr std::size_t bufferSize = 256;
// These bytes follow the 256 the module may use. A write that runs up to 32 bytes past the end
// changes them and fails the comparison instead of corrupting the heap.
constexpr std::size_t guardSize = 32;
// A nonzero fill makes a missing terminator visible, and also any zero padding written after the
// text.
constexpr uint8_t bufferFill = 'Q';
constexpr std::size_t recordSize = 0x40;

// The part after the first '=' is the default text, so this key yields "Compression = " with its
// trailing blank. The strings must match the module's own keys byte for byte, because
// LocalizesExactlyThePiecesItUses compares them whole.
const char* const compressionKey = "$$$/Vextrona/Importers/Quorvane/Compression=Compression = ";
const char* const uncompressedKey = "$$$/Vextrona/Importers/Quorvane/Uncompressed=Uncompressed\n";
const char* const huffmanKey = "$$$/Vextrona/Importers/Quorvane/Huffman=Huffman\n";
const char* const lzwKey = "$$$/Vextrona/Importers/Quorvane/LZW=LZW\n";
const char* const packBitsKey = "$$$/Vextrona/Importers/Quorvane/PackBits=PackBits\n";
const char* const byteOrderKey = "$$$/Vextrona/Importers/Quorvane/ByteOrder=Byte Ordering = ";
const char* const intelKey = "$$$/Vextrona/Importers/Quorvane/Intel=Intel\n";
const char* const macintoshKey = "$$$/Vextrona/Importers/Quorvane/Macintosh=Macintosh\n";

// What a buffer of `bufferFill` bytes holds after the plug-in wrote text: the text, its zero,
// and the old bytes after it.
std::vector<uint8_t> expectedBuffer(const std::string& text) {
    // The copy takes the terminator along, so the text may have at most 287 bytes here. For "ab"
    // the result is 'a', 'b', 0 and then 285 fill bytes.
    std::vector<uint8_t> b(bufferSize + guardSize, bufferFill);
    std::memcpy(b.data(), text.c_str(), text.size() + 1);
    return b;
}

// The parameter picks the module: true loads the probe build, false the shipped one. The same
// expectations therefore hold for both.
class DescriptionTextTest : public ::testing::TestWithParam<bool> {
  protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test calls the entry of a
    // module that did not load.
    void SetUp() override {
        const std::string path = GetParam() ? qvtest::probeModulePath() : qvtest::modulePath();
        ASSERT_TRUE(module.load(path)) << module.error();
    }
    void TearDown() override { qvtest::clearLocalizedTexts(); }

    // Describes a TiffImageInfo block with the given fields (every other byte 0xEE). The record
    // must come back as it went in; returns the result and leaves the text buffer in `buffer`.
    ImportResult describe(int16_t compression, int16_t byteOrder, std::vector<uint8_t>& buffer) {
        // With 0xEE everywhere else, a module that read either field from a wrong offset would get
        // 0xEEEE and print "Uncompressed" or "Macintosh" where another name is expected.
        std::vector<uint8_t> info(808, 0xEE);
        // memcpy writes the two bytes in the machine's own order and needs no alignment.
        // Compression occupies bytes 14 and 15, byte order bytes 26 and 27.
        std::memcpy(info.data() + 14, &compression, 2);
        std::memcpy(info.data() + 26, &byteOrder, 2);
        char* block = reinterpret_cast<char*>(info.data());
        // A handle is a pointer to the block pointer, hence &block. Both locals outlive the call,
        // which finishes before this function returns.
        return describeHandle(&block, buffer);
    }

    ImportResult describeHandle(MemoryHandle handle, std::vector<uint8_t>& buffer) {
        // The refill comes before data() is stored in the record, because assign() may reallocate
        // and would leave the record with a stale pointer.
        buffer.assign(bufferSize + guardSize, bufferFill);
        std::vector<uint8_t> record(recordSize, 0xEE);
        DescriptionRecord::PrivateData::set(record.data(), handle);
        DescriptionRecord::DescriptionText::set(record.data(),
                                                reinterpret_cast<char*>(buffer.data()));
        // The copy is taken after both pointers are set, so the later comparison covers them as
        // well as the 0xEE bytes around them.
        const std::vector<uint8_t> recordBefore = record;
        const ImportResult r = module.entry()(selDescribeFile, host.stdParms(), 0x5A5A,
                                              reinterpret_cast<intptr_t>(record.data()));
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(record, recordBefore) << "the record is only read";
        return r;
    }

    // Declared before the module and so destroyed after it: the host still exists while the module
    // is being torn down.
    qvhost::ReferenceHost host;
    qvhost::PluginModule module;
};

// Runs 13 compressions against 5 byte orders, 65 calls in all, each with a fresh block and buffer.
// It pins down the fallbacks too: an unlisted compression reads "Uncompressed", and any tested
// order other than 1 reads "Macintosh".
TEST_P(DescriptionTextTest, EveryCompressionAndByteOrder) {
    struct Method {
        int16_t compression;
        const char* text;
    };
    // The odd values catch comparisons of the wrong width. 0x0105 and 0x4005 both have 5 as low
    // byte, so a test of that byte alone would wrongly answer "LZW". 0x8004 differs from PackBits
    // in the last bit only.
    const Method methods[] = {
        {1, "Uncompressed"},
        {2, "Huffman"},
        {5, "LZW"},
        {static_cast<int16_t>(0x8005), "PackBits"}, // 32773, negative as a signed 16-bit value
        {0, "Uncompressed"},
        {3, "Uncompressed"},
        {4, "Uncompressed"},
        {7, "Uncompressed"},
        {0x0105, "Uncompressed"}, // low byte 5
        {0x0102, "Uncompressed"}, // low byte 2
        {static_cast<int16_t>(0x8004), "Uncompressed"},
        {0x0005 | 0x4000, "Uncompressed"},
        {-1, "Uncompressed"},
    };
    struct Order {
        int16_t byteOrder;
        const char* text;
    };
    // 0x0101 has a low byte of 1 and must still give "Macintosh", so the whole 16-bit value has to
    // be compared.
    const Order orders[] = {
        {1, "Intel"}, {2, "Macintosh"}, {0, "Macintosh"}, {0x0101, "Macintosh"}, {-1, "Macintosh"},
    };
    for (const Method& m : methods) {
        for (const Order& o : orders) {
            SCOPED_TRACE(testing::Message()
                         << "compression " << m.compression << ", byte order " << o.byteOrder);
            std::vector<uint8_t> buffer;
            ASSERT_EQ(describe(m.compression, o.byteOrder, buffer), resultOk);
            EXPECT_EQ(buffer, expectedBuffer(std::string("Compression = ") + m.text +
                                             "\nByte Ordering = " + o.text + "\n"));
        }
    }
}

// A null handle must be noticed before any output: the call fails and not even a terminator
// reaches the buffer.
TEST_P(DescriptionTextTest, WithoutPrivateDataNothingIsWritten) {
    std::vector<uint8_t> buffer;
    EXPECT_EQ(describeHandle(nullptr, buffer), resultGeneralError);
    EXPECT_EQ(buffer, std::vector<uint8_t>(bufferSize + guardSize, bufferFill));
}

// Files opened through the module: the reader's compression and byte order reach the text.
TEST_P(DescriptionTextTest, OpenedFiles) {
    struct Case {
        uint32_t compression;
        qvtest::TiffByteOrder order;
        const char* text;
    };
    const Case cases[] = {
        {1, qvtest::LittleEndian, "Compression = Uncompressed\nByte Ordering = Intel\n"},
        {1, qvtest::BigEndian, "Compression = Uncompressed\nByte Ordering = Macintosh\n"},
        {2, qvtest::LittleEndian, "Compression = Huffman\nByte Ordering = Intel\n"},
        {2, qvtest::BigEndian, "Compression = Huffman\nByte Ordering = Macintosh\n"},
        {5, qvtest::LittleEndian, "Compression = LZW\nByte Ordering = Intel\n"},
        {5, qvtest::BigEndian, "Compression = LZW\nByte Ordering = Macintosh\n"},
        {32773, qvtest::LittleEndian, "Compression = PackBits\nByte Ordering = Intel\n"},
        {32773, qvtest::BigEndian, "Compression = PackBits\nByte Ordering = Macintosh\n"},
    };
    // One driver and one host serve all eight files, so whatever a file leaves behind is still
    // there for the check after the loop.
    qvhost::PluginDriver driver(module.entry(), host);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An image 8 pixels wide at 1 bit takes one byte per row, so two rows fill the single
        // two-byte strip. The same zero bytes serve for every compression because the test asks
        // for open, describe and release but no pixels.
        qvtest::TiffBuilder b(c.order);
        b.entry(qvtest::tagImageWidth, qvtest::SHORT, 1, 8)
            .entry(qvtest::tagImageLength, qvtest::SHORT, 1, 2)
            .entry(qvtest::tagBitsPerSample, qvtest::SHORT, 1, 1)
            .entry(qvtest::tagCompression, qvtest::SHORT, 1, c.compression)
            .entry(qvtest::tagPhotometric, qvtest::SHORT, 1, 0)
            .entry(qvtest::tagSamplesPerPixel, qvtest::SHORT, 1, 1)
            .entry(qvtest::tagRowsPerStrip, qvtest::SHORT, 1, 2)
            .strips({{0x00, 0x00}});
        const qvtest::TempFile file = b.writeTempFile();
        qvhost::FileSlots slots;
        ASSERT_EQ(driver.open(file.path(), slots), resultOk);
        std::vector<uint8_t> buffer;
        // The private data left by open goes straight into a hand-built record, which gives the
        // byte-exact check of the buffer. The driver's own describe call below must then return
        // the same text.
        EXPECT_EQ(describeHandle(slots.privateData, buffer), resultOk);
        EXPECT_EQ(buffer, expectedBuffer(c.text));
        std::string viaDriver;
        EXPECT_EQ(driver.describe(slots, viaDriver), resultOk);
        EXPECT_EQ(viaDriver, c.text);
        // Each file is released inside the loop, before its slots and temporary file go out of
        // scope.
        EXPECT_EQ(driver.release(slots), resultOk);
    }
    // Runs after the last release, when nothing from the eight files should still be held by the
    // host.
    qvtest::expectHostClean(host);
}

INSTANTIATE_TEST_SUITE_P(Modules, DescriptionTextTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "probe" : "shipped"; });

// A separate type lets these tests be instantiated for the probe module alone, while they keep the
// fixture's loading, describe() and cleanup.
class LocalizedDescriptionTest : public DescriptionTextTest {};

// The limit is 255 bytes of text plus the zero. Pieces are joined in the order label, method,
// label, byte order, and the result must be the longest prefix that fits and ends on a whole
// character.
TEST_P(LocalizedDescriptionTest, TextStaysWithinTheBufferAndIsCutOnCharacterBoundaries) {
    struct Piece {
        const char* key;
        std::u16string text;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces; // replaced texts; the others keep their defaults
        int16_t compression, byteOrder;
        std::string text; // what the buffer must hold before its zero
    };
    const std::u16string clef = u"\U0001D11E"; // 4 bytes in UTF-8
    const std::string defaultsTail = "Byte Ordering = Intel\n";
    // "Compression = " is 14 bytes and the default tail 22, so a method of 219 gives 14 + 219 + 22
    // = 255 and fits, while 220 loses the final line feed. In the straddling cases 14 + 240 = 254
    // leaves one byte for a two-byte character, and 14 + 238 = 252 leaves three for a four-byte
    // one. The literal is split before "e\n" because 'e' would otherwise be read as part of the
    // hex escape.
    const Case cases[] = {
        {"translated, not ASCII",
         {{compressionKey, u"Compression\u00A0= "},
          {uncompressedKey, u"Non compress\u00E9e\n"},
          {byteOrderKey, u"Ordre des octets\u00A0= "},
          {macintoshKey, u"Motorola " + clef + u"\n"}},
         1,
         2,
         "Compression\xC2\xA0= Non compress\xC3\xA9"
         "e\nOrdre des octets\xC2\xA0= Motorola "
         "\xF0\x9D\x84\x9E\n"},
        {"unpaired surrogate",
         {{lzwKey, std::u16string(1, char16_t(0xDFFF)) + u"\n"}},
         5,
         1,
         "Compression = \xEF\xBF\xBD\n" + defaultsTail},
        {"long label fills the buffer",
         {{compressionKey, std::u16string(300, u'x')}},
         5,
         1,
         std::string(255, 'x')},
        {"long method",
         {{huffmanKey, std::u16string(250, u'M')}},
         2,
         1,
         "Compression = " + std::string(241, 'M')},
        {"exactly 255 bytes",
         {{lzwKey, std::u16string(219, u'M')}},
         5,
         1,
         "Compression = " + std::string(219, 'M') + defaultsTail},
        {"one byte over",
         {{lzwKey, std::u16string(220, u'M')}},
         5,
         1,
         "Compression = " + std::string(220, 'M') + "Byte Ordering = Intel"},
        {"cut inside a piece, at a letter",
         {{byteOrderKey, std::u16string(300, u'B')}},
         5,
         1,
         "Compression = LZW\n" + std::string(255 - 18, 'B')},
        // A character that does not fit ends the text: the ASCII pieces after it, which would
        // fit, are not appended either, so the text stays a prefix of the whole.
        {"two-byte character straddles the end",
         {{packBitsKey, std::u16string(240, u'M') + u"\u00E9\n"}},
         static_cast<int16_t>(0x8005),
         1,
         "Compression = " + std::string(240, 'M')},
        {"four-byte character straddles the end",
         {{packBitsKey, std::u16string(238, u'M') + clef}},
         static_cast<int16_t>(0x8005),
         2,
         "Compression = " + std::string(238, 'M')},
        {"last piece cut",
         {{intelKey, u"Intel " + std::u16string(300, u'i')}},
         1,
         1,
         "Compression = Uncompressed\nByte Ordering = Intel " + std::string(255 - 49, 'i')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacements stay in force until cleared. Without this, the label from the first case
        // would show up in the next one.
        qvtest::clearLocalizedTexts();
        for (const Piece& p : c.pieces)
            qvtest::setLocalizedText(p.key, p.text);
        std::vector<uint8_t> buffer;
        ASSERT_EQ(describe(c.compression, c.byteOrder, buffer), resultOk);
        // Checks the table itself: a longer expectation could not fit the field with its zero, and
        // one beyond 287 bytes would make expectedBuffer() write outside its vector.
        ASSERT_LE(c.text.size(), 255u);
        EXPECT_EQ(buffer, expectedBuffer(c.text));
    }
}

// Each key is handed over whole; the order of the calls is free.
TEST_P(LocalizedDescriptionTest, LocalizesExactlyThePiecesItUses) {
    std::vector<std::string> keys;
    // The hook copies each key into a string. Repeats are kept, so a piece localized twice fails
    // the comparison just as an unneeded one does.
    qvtest::onLocalize([&](const char* key) { keys.emplace_back(key); });
    std::vector<uint8_t> buffer;
    ASSERT_EQ(describe(static_cast<int16_t>(0x8005), 2, buffer), resultOk);
    // Sorting both lists removes the call order from the comparison but still compares the number
    // of calls.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {compressionKey, packBitsKey, byteOrderKey, macintoshKey};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
}

INSTANTIATE_TEST_SUITE_P(Probe, LocalizedDescriptionTest, ::testing::Values(true),
                         [](const auto&) { return "probe"; });

} // namespace
