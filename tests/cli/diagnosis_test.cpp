// Refusals that say why: the tool's reading of a file must predict the plug-in's own answer on
// every file there is (the real corpus, the fuzzing seeds and regression inputs, and made
// cases), and each kind of refusal gets the reason that names its field and value.
#include "file_diagnosis.h"

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#if defined(QUORVANE_CLI_LIBTIFF)
#include "tests/frame/extended_cases.h"
#endif

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using qvtest::LONG;
using qvtest::SHORT;
using qvtest::TiffBuilder;

// Owns one scratch folder for the life of a test. The folder's name depends on the process id
// alone, so two objects alive at once in one process would share it, and the second constructor
// would empty the first one's folder. The tests here hold one at a time and pass it to their
// helpers by reference.
class TempFolder {
  public:
    TempFolder() {
        // The process id keeps test programs that run side by side out of each other's folder.
        dir = fs::temp_directory_path() / ("quorvane-diagnosis-" + std::to_string(getpid()));
        // Clears what an earlier process with the same id may have left. This overload throws when
        // it fails, so a test does not start on top of old files.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the whole test program instead of losing only the cleanup.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Writes the bytes under the name and returns the full path. An existing file of that name is
    // truncated first, which lets loops reuse names such as "x.tif" and "cut.tif". The paths are
    // valid only while this object lives.
    fs::path file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path p = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // returned path can therefore be opened, resized or handed to the plug-in at once.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    fs::path dir;
};

// Copies the characters without a terminating zero, so "II*" gives exactly 3 bytes. The
// too-short-header case depends on that count.
std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A valid 8-bit gray image with the given extra entries added before the strips.
TiffBuilder gray(uint32_t width = 4, uint32_t height = 2) {
    // Strips are left out on purpose: callers add a strip table, a broken one or none, and
    // "no-strips.tif" builds this as it stands. With the default size the image is 4 x 2 pixels of
    // one byte, so full strip data would be 8 bytes.
    TiffBuilder b;
    b.entry(qvtest::tagImageWidth, SHORT, 1, width);
    b.entry(qvtest::tagImageLength, SHORT, 1, height);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, 8);
    b.entry(qvtest::tagPhotometric, SHORT, 1, 1);
    return b;
}

// One file with what the plug-in and the tool must both say about it. The fields with defaults
// come last, so a short brace list can leave them out; notFileCases does that, and its cases keep
// the kind none, which the test does not compare for them.
struct Case {
    std::string name;
    fs::path path;
    ImportResult code;
    // The three dots stand in for parts that depend on the built file, such as its size in bytes;
    // matches() does the comparison.
    std::string reason; // the whole reason, or its start when it ends in "..."
    RefusalKind kind = RefusalKind::none;
    bool atImport = false; // refused by the frame import, after an open that succeeds
    bool runPlugin = true; // false where the plug-in's import would need a 4 GiB frame
};

// A compressed 8-bit gray image of 4 x height pixels with the strip table given.
TiffBuilder grayStrips(uint32_t compression, uint32_t height, uint32_t rowsPerStrip,
                       const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts,
                       uint32_t bits = 8) {
    // The image is 4 pixels wide at one byte each, so a strip of n rows decodes to 4n bytes. The
    // number of strips the image needs follows from height and rowsPerStrip, while the tables may
    // hold more or fewer: that freedom is what the import cases use.
    TiffBuilder b = gray(4, height);
    b.entry(qvtest::tagCompression, SHORT, 1, compression);
    b.entry(qvtest::tagRowsPerStrip, SHORT, 1, rowsPerStrip);
    // Adds a second BitsPerSample entry after the 8 that gray() set. The predictor cases expect
    // words such as "the image has 1-bit samples", so this later value has to be the one the
    // reader sees.
    if (bits != 8)
        b.entry(qvtest::tagBitsPerSample, SHORT, 1, bits);
    // Offsets and counts are written as given, unrelated to any real data in the file. They go in
    // as LONG so that values from 0x80000000 up fit and can test the reading of negative offsets
    // and counts.
    b.entryValues(qvtest::tagStripOffsets, LONG, offsets);
    b.entryValues(qvtest::tagStripByteCounts, LONG, counts);
    return b;
}

// Every reason kind the reader and the import's checks record, each with a made file, and the
// tool's words for it: the one table of the tool's wording, checked against the plug-in.
std::vector<Case> reasonCases(const TempFolder& t) {
    // Cases that fail at the open come first, then those that open and fail in the import. The
    // order of the list has no effect on the tests, but the file names must differ: a repeated
    // name would overwrite an earlier case's file before any test reads it.
    std::vector<Case> cases;
    // The expected code is not written out per case: resultOf(kind) gives it. Comparing it with
    // the loaded plug-in's answer therefore also checks the mapping from kinds to codes.
    auto add = [&](RefusalKind kind, const std::string& name, const std::vector<uint8_t>& bytes,
                   const std::string& reason) {
        cases.push_back({name, t.file(name, bytes), resultOf(kind), reason, kind});
    };
    // Registers the case like add, then marks the entry just pushed. The mark switches the tests
    // from open() and diagnoseOpen to importAfterOpen() and diagnoseImport.
    auto atImport = [&](RefusalKind kind, const std::string& name,
                        const std::vector<uint8_t>& bytes, const std::string& reason) {
        add(kind, name, bytes, reason);
        // Works on the last element, so it must directly follow the add above.
        cases.back().atImport = true;
    };
    using K = RefusalKind;
    add(K::headerUnreadable, "short.tif", bytesOf("II*"),
        "the file is 3 bytes, shorter than a TIFF header (8)");
    // The four bytes quoted in the reason are the first characters of the text: '#' is 23, the
    // space 20, 'N' 4E and 'o' 6F. That they are printable is what gets the file called text.
    add(K::notTiff, "readme.tif", bytesOf("# Notes\nnot an image\n"),
        "not a TIFF file (starts with 23 20 4E 6F: text)");
    // The PNG signature followed by the start of a chunk length. The file is 12 bytes, longer than
    // a TIFF header, so the length check passes and the first bytes decide.
    add(K::notTiff, "picture.tif", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13},
        "not a TIFF file (starts with 89 50 4E 47: PNG)");
    add(K::wrongVersion, "version.tif", TiffBuilder().version(41).minimal(2, 2).build(),
        "not a TIFF file (version 41 in the header, 42 expected)");
    // Only the version number says BigTIFF; the rest is laid out as a classic file. The standard
    // reader stops at the version, and the extended reader refuses the same file for its header,
    // so the reason gets no note about the extended module.
    add(K::wrongVersion, "bigtiff.tif", TiffBuilder().version(43).minimal(2, 2).build(),
        "BigTIFF is not supported: classic TIFF only");
    // The expected text ends in "(...", and only the dots are dropped in the comparison, so the
    // opening parenthesis is still checked while the file size after it is left open.
    add(K::directoryUnreadable, "ifd-past-end.tif",
        TiffBuilder().ifdOffset(5000).minimal(2, 2).build(),
        "the first directory (offset 5000) lies past the end of the file (...");
    // The directory claims 200 entries of 12 bytes, 2400 bytes in all, in a file that holds only
    // the few entries of a 2 x 2 image.
    add(K::entriesUnreadable, "entries-past-end.tif",
        TiffBuilder().entryCount(200).minimal(2, 2).build(),
        "the first directory's 200 entries run past the end of the file (...");
    add(K::tiled, "tiled.tif",
        TiffBuilder().minimal(2, 2).entry(qvtest::tagTileWidth, SHORT, 1, 16).build(),
        "tiled image (TileWidth): only images in strips are supported");
    // Both byte orders are needed because a SHORT sits in the first two bytes of the four-byte
    // value field: 2 is 02 00 00 00 in a little-endian file and 00 02 00 00 in a big-endian one.
    for (qvtest::TiffByteOrder order : {qvtest::LittleEndian, qvtest::BigEndian})
        add(K::fillOrder, order == qvtest::BigEndian ? "fill-order-mm.tif" : "fill-order-ii.tif",
            TiffBuilder(order).minimal(2, 2).entry(qvtest::tagFillOrder, SHORT, 1, 2).build(),
            "fill order 2 (lowest bit first) is not supported");
    // Big-endian files show whether the value is read at the width of its type. A BYTE 2 fills the
    // field as 02 00 00 00, which read as a LONG would be 33554432, and a LONG 2 is 00 00 00 02,
    // which read as a SHORT would be 0. Neither misreading would give fill order 2.
    for (uint16_t type : {qvtest::BYTE, LONG, qvtest::SSHORT})
        add(K::fillOrder, "fill-order-type-" + std::to_string(type) + ".tif",
            TiffBuilder(qvtest::BigEndian)
                .minimal(2, 2)
                .entry(qvtest::tagFillOrder, type, 1, 2)
                .build(),
            "fill order 2 (lowest bit first) is not supported");
    // The RATIONAL entry is added before minimal(), and the expected words show that the reader
    // judges this entry's type.
    add(K::entryShape, "width-type.tif",
        TiffBuilder().entry(qvtest::tagImageWidth, qvtest::RATIONAL, 1, 4).minimal(2, 2).build(),
        "ImageWidth is 1 RATIONAL: one SHORT or LONG expected");
    add(K::entryShape, "compression-count.tif",
        gray().entry(qvtest::tagCompression, SHORT, 2, 1).strips({{1}}).build(),
        "Compression is 2 SHORTs: one SHORT expected");
    // Two samples are refused here through the count of BitsPerSample values. The case
    // "two-samples.tif" further on states the same layout through SamplesPerPixel, with a single
    // depth, and is refused by another rule with another kind.
    add(K::bitsCount, "bits-two.tif",
        TiffBuilder().minimal(2, 2).entryValues(qvtest::tagBitsPerSample, SHORT, {8, 8}).build(),
        "2 samples per pixel (e.g. gray + alpha) are not supported: 1, 3 or 4 (BitsPerSample "
        "has 2 values)");
    add(K::bitsDiffer, "bits-differ.tif",
        TiffBuilder()
            .minimal(2, 2)
            .entryValues(qvtest::tagBitsPerSample, SHORT, {8, 8, 8, 1})
            .build(),
        "BitsPerSample values differ (8, 8, 8, 1): every sample must have the same depth");
    // The table would take 100 x 4 = 400 bytes starting at offset 65536, far beyond this small
    // file. The count of 100 is within the supported number of strips, so the position is what
    // refuses it.
    add(K::valuesUnreadable, "strips-past-end.tif",
        gray().entryOffset(qvtest::tagStripOffsets, LONG, 100, 0x10000).build(),
        "the 100 values of StripOffsets lie past the end of the file (...");
    add(K::valuesUnreadable, "bits-past-end.tif",
        TiffBuilder().minimal(2, 2).entryOffset(qvtest::tagBitsPerSample, SHORT, 3, 5000).build(),
        "the 3 values of BitsPerSample lie past the end of the file (...");
    // The table would need 160000 bytes from offset 8, which the small file does not hold either.
    // The expected kind thus requires the count to be judged before the position of the values.
    add(K::stripCountTooLarge, "strips-too-many.tif",
        gray().entryOffset(qvtest::tagStripOffsets, LONG, 40000, 8).build(),
        "StripOffsets has 40000 values: at most 32767 strips are supported");
    add(K::stripCountsDiffer, "strip-counts.tif",
        gray()
            .entryValues(qvtest::tagStripOffsets, LONG, {100, 200})
            .entryValues(qvtest::tagStripByteCounts, LONG, {1, 2, 3})
            .build(),
        "StripOffsets and StripByteCounts have different counts (2 and 3)");
    add(K::colorMapShape, "colormap-type.tif",
        gray().entryOffset(qvtest::tagColorMap, LONG, 768, 8).strips({{1}}).build(),
        "ColorMap is 768 LONG values: at most 770 SHORTs expected");
    // A color map has three channels of 2 to the power of the depth values: 3 x 65536 = 196608 for
    // 16 bits, and 768 for the 8 bits that are supported.
    add(K::colorMapShape, "palette-16.tif",
        gray().entryOffset(qvtest::tagColorMap, SHORT, 3 << 16, 8).strips({{1}}).build(),
        "16-bit palette images are not supported: 8 bits at most (the ColorMap has 196608 "
        "values)");
    // The one-byte strip given here and in many cases below is far less than the image needs. That
    // does no harm: these files are refused while the directory is read, before any pixel data
    // matters.
    add(K::sizeMissing, "no-height.tif",
        TiffBuilder().entry(qvtest::tagImageWidth, SHORT, 1, 4).strips({{1}}).build(),
        "ImageLength is missing");
    // 40000 still fits in the unsigned SHORT of the entry, so the value arrives whole and only the
    // limit of 32767 refuses it.
    add(K::sizeTooLarge, "wide.tif", gray(40000, 2).strips({{1}}).build(),
        "ImageWidth 40000 is not supported: at most 32767");
    add(K::compressionUnsupported, "deflate.tif",
        gray().entry(qvtest::tagCompression, SHORT, 1, 8).strips({{1}}).build(),
        "compression 8 (Deflate) is not supported: none, CCITT modified Huffman, LZW, PackBits");
    add(K::predictorUnsupported, "predictor-3.tif",
        gray().entry(qvtest::tagPredictor, SHORT, 1, 3).strips({{1}}).build(),
        "predictor 3 (floating point) is not supported: 1 (none), 2 (horizontal)");
    add(K::photometricUnsupported, "cmyk.tif",
        TiffBuilder().minimal(2, 2).entry(qvtest::tagPhotometric, SHORT, 1, 5).build(),
        "photometric 5 (separated, CMYK) is not supported: min-is-white, min-is-black, RGB, "
        "palette");
    add(K::planarUnsupported, "planar-2.tif",
        gray().entry(qvtest::tagPlanarConfig, SHORT, 1, 2).strips({{1}}).build(),
        "planar configuration 2 (separate planes) is not supported: 1 (contiguous)");
    add(K::layoutUnsupported, "depth16.tif",
        TiffBuilder().minimal(2, 2).entry(qvtest::tagBitsPerSample, SHORT, 1, 16).build(),
        "1 sample of 16 bits is not supported (samples x bits: 1 x 1, 1 x 4, 1 x 8, 3 x 1, "
        "3 x 8, 4 x 1, 4 x 8)");
    // BitsPerSample has one value while SamplesPerPixel says 2, so the count of depths is
    // acceptable and the check of samples against bits has to catch it.
    add(K::layoutUnsupported, "two-samples.tif",
        gray().entry(qvtest::tagSamplesPerPixel, SHORT, 1, 2).strips({{1}}).build(),
        "2 samples of 8 bits (e.g. gray + alpha) are not supported (...");
    // SampleFormat in its usual and its odd forms, in both byte orders: the first sample
    // format other than 1 names the refusal.
    const struct {
        const char* name;
        uint16_t type;
        // Three values make an RGB file, a single one a gray file. In {1, 3, 2} the 1 is accepted
        // and the 3 comes before the 2, so the words must speak of floating-point samples and not
        // of signed ones.
        std::vector<uint32_t> values;
        const char* reason;
    } formats[] = {
        {"signed", SHORT, {2}, "signed samples are not supported"},
        {"signed-sshort", qvtest::SSHORT, {2}, "signed samples are not supported"},
        {"signed-rgb-byte", qvtest::BYTE, {1, 1, 2}, "signed samples are not supported"},
        {"float", SHORT, {3}, "floating-point samples are not supported"},
        {"float-rgb-long", LONG, {1, 3, 2}, "floating-point samples are not supported"},
        {"undefined", SHORT, {4}, "samples of undefined format are not supported"},
        {"complex", SHORT, {5}, "complex integer samples are not supported"},
        {"complex-float", SHORT, {6}, "complex floating-point samples are not supported"},
        {"format-0",
         SHORT,
         {0},
         "SampleFormat 0 is not supported: unsigned integer samples (1) only"},
    };
    for (qvtest::TiffByteOrder order : {qvtest::LittleEndian, qvtest::BigEndian})
        for (const auto& f : formats) {
            // A fresh builder per file carries the byte order. The types and counts in the table
            // place the values differently: three BYTEs fit inside the entry's four-byte field,
            // while three LONGs take 12 bytes and are stored elsewhere with an offset in the
            // field.
            TiffBuilder b(order);
            const uint32_t spp = f.values.size() == 3 ? 3 : 1;
            b.entry(qvtest::tagImageWidth, SHORT, 1, 4);
            b.entry(qvtest::tagImageLength, SHORT, 1, 2);
            // One depth of 8 per sample keeps the layout a supported one (1 x 8 or 3 x 8), since
            // an unsupported layout would be refused before the sample format is looked at.
            b.entryValues(qvtest::tagBitsPerSample, SHORT, std::vector<uint32_t>(spp, 8));
            b.entry(qvtest::tagPhotometric, SHORT, 1, spp == 3 ? 2 : 1);
            b.entry(qvtest::tagSamplesPerPixel, SHORT, 1, spp);
            b.entryValues(qvtest::tagSampleFormat, f.type, f.values);
            // Full data for 4 x 2 pixels: 8 bytes for gray, 24 for RGB. The sample format is then
            // the only thing in the file to refuse.
            b.strips({std::vector<uint8_t>(8 * spp, 0x80)});
            add(K::sampleFormat,
                std::string("sample-format-") + f.name +
                    (order == qvtest::BigEndian ? "-mm.tif" : "-ii.tif"),
                b.build(), f.reason);
        }
    // Signed 16-bit samples: the layout refuses them first, and names them so.
    add(K::layoutUnsupported, "sample-format-signed-16.tif",
        TiffBuilder()
            .minimal(2, 2)
            .entry(qvtest::tagBitsPerSample, SHORT, 1, 16)
            .entry(qvtest::tagSampleFormat, SHORT, 1, 2)
            .build(),
        "1 sample of 16 bits is not supported (...");
    add(K::valuesUnreadable, "sample-format-past-end.tif",
        gray().entryOffset(qvtest::tagSampleFormat, SHORT, 3, 5000).strips({{1}}).build(),
        "the 3 values of SampleFormat lie past the end of the file (...");
    add(K::stripOffsetsMissing, "no-strips.tif", gray().build(), "StripOffsets is missing");
    // The entry is present with a count of 0, which has its own kind and words, distinct from an
    // entry that is absent.
    add(K::stripOffsetsEmpty, "strips-none.tif",
        gray().entry(qvtest::tagStripOffsets, LONG, 0, 0).build(), "StripOffsets has no values");
    // The table is complete and its byte count of 8 matches the 4 x 2 image, so the offset 0 alone
    // is at fault. It would point at the file's own header.
    add(K::firstStripOffsetZero, "strip-at-0.tif",
        gray()
            .entry(qvtest::tagStripOffsets, LONG, 1, 0)
            .entry(qvtest::tagStripByteCounts, LONG, 1, 8)
            .build(),
        "the first strip's offset is 0: the file holds no image data");

    // The import's checks, on files that open.
    atImport(K::stripNotInTable, "table-short.tif", grayStrips(32773, 4, 1, {8, 8}, {4, 4}).build(),
             "the image data could not be read: the strip table ends after 2 strips, before "
             "the image does");
    // 100000 bytes is more than the whole file, and the refusal names the byte count. An end that
    // lies too far out because of the offset is a different kind, stripPastEnd, tested below.
    atImport(K::stripByteCountInvalid, "count-too-large.tif",
             grayStrips(32773, 2, 2, {8}, {100000}).build(),
             "the image data could not be read: strip 1 of 1 has a byte count of 100000, which "
             "the file (...");
    // The stored LONG 0x80000000 is read as a signed 32-bit number, which gives the -2147483648 in
    // the reason. The first strip's table entry is in order, so the words must name strip 2.
    atImport(K::stripByteCountInvalid, "count-negative.tif",
             grayStrips(5, 2, 1, {8, 8}, {4, 0x80000000}).build(),
             "the image data could not be read: strip 2 of 2 has a byte count of -2147483648, "
             "which the file (...");
    // As a signed 32-bit number 0x80000010 is -2147483648 + 16 = -2147483632, the offset printed
    // in the reason.
    atImport(K::stripOffsetNegative, "offset-negative.tif",
             grayStrips(5, 2, 2, {0x80000010}, {4}).build(),
             "the image data could not be read: strip 1 of 1 starts at offset -2147483632, "
             "which cannot be reached");
    // The same bad offset in an uncompressed file and in the second strip: files with and without
    // compression must name the strip and the offset alike.
    atImport(K::stripOffsetNegative, "offset-negative-none.tif",
             grayStrips(1, 2, 1, {8, 0x80000010}, {4, 4}).build(),
             "the image data could not be read: strip 2 of 2 starts at offset -2147483632, "
             "which cannot be reached");
    // The first strip points just behind the 8-byte header, inside the file; the second starts at
    // 4000, beyond its end. The count of 10 is small enough for the file, so the refusal is about
    // the position.
    atImport(K::stripPastEnd, "lzw-past-end.tif", grayStrips(5, 2, 1, {8, 4000}, {4, 10}).build(),
             "the image data could not be read: strip 2 of 2 (offset 4000, 10 bytes) runs past "
             "the end of the file (...");
    // 40 rows in strips of 20 make two strips of 4 x 20 = 80 bytes, the exact size of uncompressed
    // rows. Only the second strip's offset is out of reach.
    atImport(K::stripPastEnd, "none-past-end.tif",
             grayStrips(1, 40, 20, {8, 4000}, {80, 80}).build(),
             "the image data could not be read: strip 2 of 2 (offset 4000, 80 bytes) runs past "
             "the end of the file (...");
    {
        // A strip whose read would be larger than 32 MiB is streamed; its start refuses it. The
        // file is sparse: 34 MB of which the header and directory are written.
        TiffBuilder b;
        // The numbers are chosen around three limits. The byte count 33900000 is above 32 MiB
        // (33554432), so the strip is streamed; it is below the file's 34000000 bytes, so the
        // count itself is acceptable; and 200000 + 33900000 = 34100000 ends 100000 bytes beyond
        // the file.
        b.entry(qvtest::tagImageWidth, SHORT, 1, 2048);
        b.entry(qvtest::tagImageLength, SHORT, 1, 1400);
        b.entryValues(qvtest::tagBitsPerSample, SHORT, {8, 8, 8, 8});
        b.entry(qvtest::tagCompression, SHORT, 1, 5);
        b.entry(qvtest::tagPhotometric, SHORT, 1, 2);
        b.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 4);
        b.entry(qvtest::tagRowsPerStrip, SHORT, 1, 1400);
        b.entry(qvtest::tagStripOffsets, LONG, 1, 200000);
        b.entry(qvtest::tagStripByteCounts, LONG, 1, 33900000);
        atImport(K::stripPastEnd, "streamed-past-end.tif", b.build(),
                 "the image data could not be read: strip 1 of 1 (offset 200000, 33900000 bytes) "
                 "runs past the end of the file (34000000 bytes)");
        // Has to follow atImport, which writes the file and records its path. Growing it
        // afterwards gives the size quoted in the reason without building 34 MB in memory.
        fs::resize_file(cases.back().path, 34000000);
    }
    // The plug-in refuses these for the predictor after the first strip; the second strip,
    // past the end, is never read.
    for (uint32_t bits : {1u, 4u}) {
        // The strip tables are those of "lzw-past-end.tif", where 8-bit samples lead to a refusal
        // of the second strip. With 1 or 4 bits the predictor must be named instead, which pins
        // the order of the two checks.
        TiffBuilder b = grayStrips(5, 2, 1, {8, 4000}, {4, 10}, bits);
        b.entry(qvtest::tagPredictor, SHORT, 1, 2);
        atImport(K::predictionNotUndoable, "predictor-" + std::to_string(bits) + "-bit.tif",
                 b.build(),
                 "predictor 2 (horizontal) needs 8-bit samples; the image has " +
                     std::to_string(bits) + "-bit samples");
    }
    return cases;
}

// The cases without a file of their own: what is not a regular file, or not there.
std::vector<Case> notFileCases(const TempFolder& t) {
    // These cases keep the kind none, and their code is written out because no rule of the TIFF
    // reader produces it: the open itself fails before any byte is looked at.
    std::vector<Case> cases;
    cases.push_back({"missing.tif", t.dir / "missing.tif", resultOpenFailed,
                     "open failed: No such file or directory"});
    // The name ends in .tif, so nothing but the file system's own answer can tell that it is a
    // folder.
    fs::create_directories(t.dir / "folder.tif");
    cases.push_back({"folder.tif", t.dir / "folder.tif", resultOpenFailed,
                     "a directory (--recursive reads the files in it)"});
    // The plug-in opens none of these without blocking, and reads not a byte of them.
    if (mkfifo((t.dir / "pipe.tif").c_str(), 0600) == 0)
        cases.push_back({"pipe.tif", t.dir / "pipe.tif", resultOpenFailed, "a FIFO"});
    // One device never runs out of data and the other has none. Both must get the same answer,
    // which shows that the kind of file decides and not what a read returns.
    for (const char* device : {"/dev/zero", "/dev/null"})
        cases.push_back({device, device, resultOpenFailed, "a character device"});
    return cases;
}

// Compares a reason with an expected text, where a trailing "..." turns the comparison into one of
// the start. For "tiled image (..." the first 13 characters must be equal and the rest is free. A
// text of nothing but three dots is compared as it stands, so it cannot match everything by
// accident.
bool matches(const std::string& reason, const std::string& expected) {
    // The size is tested first because the subtraction below it is unsigned and would wrap for a
    // text shorter than three characters.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
        return reason.compare(0, expected.size() - 3, expected, 0, expected.size() - 3) == 0;
    return reason == expected;
}

// Loads one module and asks it for its real answers, the measure for what the tool predicts. One
// object serves a whole test: each call uses file slots of its own, so no open file is carried
// from one path to the next. Tests must assert loaded before they call open() or
// importAfterOpen().
class PluginOpen {
  public:
    explicit PluginOpen(const std::string& path = qvtest::modulePath())
        : loaded(module.load(path)), driver(module.entry(), host) {}
    // The import's answer after an open that succeeded; resultOk when the open failed.
    ImportResult importAfterOpen(const fs::path& path) {
        // The slots tie the open, the import, the close and the release of one file together, so
        // the same object has to be passed to all four.
        qvhost::FileSlots slots;
        if (driver.open(path.native(), slots) != resultOk)
            return resultOk;
        qvhost::CachedFrame frame;
        // The result is kept while the file is closed and released below: cleaning up happens
        // after a refused import too, and its own results do not replace the import's answer.
        const ImportResult r = driver.importFrame(slots, frame);
        (void)driver.close(slots);
        (void)driver.release(slots);
        // One host serves hundreds of files in the longer tests, so the frames are dropped after
        // each import and do not pile up.
        host.clearCachedFrames();
        return r;
    }
    ImportResult open(const fs::path& path) {
        // Answers for the open alone. The file is closed and released again only when the open
        // succeeded; a refused open returns its code straight away.
        qvhost::FileSlots slots;
        const ImportResult r = driver.open(path.native(), slots);
        if (r == resultOk) {
            (void)driver.close(slots);
            (void)driver.release(slots);
        }
        return r;
    }

  private:
    // Declaration order matters from here to the driver, because members are initialized in that
    // order whatever the constructor's list says. The module must exist before it is loaded, and
    // be loaded before the driver asks for its entry. Destruction runs the other way, so the
    // driver goes before the host and the module it was made from.
    qvhost::PluginModule module;

  public:
    // Its initializer is the call that loads the module, so it may not be moved ahead of the
    // module or behind the driver, even though it is only a flag to read. The changes of access
    // around it exist to keep this position while making it public.
    const bool loaded;

  private:
    // Must stay in front of the driver, whose constructor is given the host.
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver;
};

// Each made file is judged three ways: by the loaded plug-in, by the tool's diagnosis and by the
// final text refusalReason prints. All three have to agree with the table, and the kinds seen are
// collected so that a new standard kind without a made file fails the test.
TEST(RefusalReasons, EveryKindHasAMadeCaseAndItsWords) {
    const TempFolder t;
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(extended.loaded);
    std::set<RefusalKind> covered;
    for (const Case& c : reasonCases(t)) {
        SCOPED_TRACE(c.name);
        covered.insert(c.kind);
        if (c.runPlugin) {
            // importAfterOpen gives resultOk when the file does not even open, and the codes
            // expected here are refusals. An import case that is wrongly refused at the open
            // therefore shows up as a mismatch.
            EXPECT_EQ(c.atImport ? plugin.importAfterOpen(c.path) : plugin.open(c.path), c.code)
                << "the plug-in's answer";
        }
        const qvcli::Diagnosis d =
            c.atImport ? qvcli::diagnoseImport(c.path, c.code) : qvcli::diagnoseOpen(c.path);
        // The kind is compared as well as the words, since two rules can lead to the same code and
        // similar text.
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.result, c.code);
        EXPECT_TRUE(matches(d.reason, c.reason)) << d.reason;
        const qvcli::Stage stage = c.atImport ? qvcli::Stage::import : qvcli::Stage::open;
        // A refused open that the extended module reads says so after the reason.
        const bool extendedReads = !c.atImport && extended.open(c.path) == resultOk;
        EXPECT_EQ(qvcli::refusalReason(c.path, c.code, stage),
                  d.reason + (extendedReads ? qvcli::extendedModuleNote : ""));
        // An import reason is only meaningful for a file that opens, so the tool's own reading of
        // the directory must accept it.
        if (c.atImport) {
            EXPECT_EQ(qvcli::diagnoseOpen(c.path).result, resultOk);
        }
    }
    // The kinds after the standard module's are the extended import's (its own test below).
    for (int k = 1; k <= int(lastStandardRefusalKind); ++k)
        EXPECT_EQ(covered.count(RefusalKind(k)), 1u) << "no made case for kind " << k;
    // These have no rule and no kind of their own, so the code and the full text are compared,
    // without the shortened form that matches() allows.
    for (const Case& c : notFileCases(t)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plugin.open(c.path), c.code) << "the plug-in's answer";
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(c.path);
        EXPECT_EQ(d.result, c.code);
        EXPECT_EQ(d.reason, c.reason);
    }
}

// The tool sees ExtraSamples through the plug-in's reader, which does not act on it: the same
// answer and block with and without the tag, in any integer type (values of another type are
// not read).
TEST(DirectoryFacts, ExtraSamplesAsTheFileGivesThem) {
    const TempFolder t;
    auto rgba = [](qvtest::TiffByteOrder order) {
        // Two pixels of four 8-bit samples, so the single strip holds 2 x 4 = 8 bytes. The
        // standard layout 4 x 8 is used so that the file opens and the facts can be read.
        TiffBuilder b(order);
        b.entry(qvtest::tagImageWidth, SHORT, 1, 2);
        b.entry(qvtest::tagImageLength, SHORT, 1, 1);
        b.entryValues(qvtest::tagBitsPerSample, SHORT, {8, 8, 8, 8});
        b.entry(qvtest::tagPhotometric, SHORT, 1, 2);
        b.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 4);
        b.strips({std::vector<uint8_t>(8, 0x40)});
        return b;
    };
    const struct {
        const char* name;
        // Alpha counts as associated when the first value read is 1. The later values in {1, 0, 2}
        // change nothing, and of five values only the first four are reported.
        std::vector<uint32_t> values; // empty: no ExtraSamples entry
        bool associated;
    } cases[] = {
        {"none", {}, false},
        {"associated", {1}, true},
        {"unassociated", {2}, false},
        {"unspecified", {0}, false},
        {"three values at an offset", {1, 0, 2}, true},
        {"five values, four kept", {1, 2, 0, 2, 1}, true},
        {"65537 is not 1", {65537}, false},
    };
    const uint16_t types[] = {qvtest::BYTE,  SHORT,          LONG,
                              qvtest::SBYTE, qvtest::SSHORT, qvtest::SLONG};
    for (qvtest::TiffByteOrder order : {qvtest::LittleEndian, qvtest::BigEndian}) {
        // The file without the tag is the reference for the blocks compared below. It is read anew
        // for each byte order so that the two sides of the comparison differ in the tag alone.
        const qvcli::DirectoryFacts plain =
            qvcli::readDirectoryFacts(t.file("plain.tif", rgba(order).build()));
        ASSERT_EQ(plain.result, resultOk);
        for (const uint16_t type : types) {
            for (const auto& c : cases) {
                // The largest value the type can store in its 1, 2 or 4 bytes. It serves to skip
                // 65537 for the narrower types: cut to 16 bits it would become 1 and mean
                // associated alpha, the very confusion this case tests for in the 4-byte types.
                const uint32_t typeMax = qvtest::tiffTypeSize(type) == 4   ? 0xFFFFFFFF
                                         : qvtest::tiffTypeSize(type) == 2 ? 0xFFFF
                                                                           : 0xFF;
                // Looking at the first value is enough, as the one case with a value above 255 has
                // no other.
                if (!c.values.empty() && c.values[0] > typeMax)
                    continue;
                SCOPED_TRACE(std::string(order == qvtest::BigEndian ? "MM " : "II ") + "type " +
                             std::to_string(type) + " " + c.name);
                TiffBuilder b = rgba(order);
                if (!c.values.empty())
                    b.entryValues(qvtest::tagExtraSamples, type, c.values);
                // The facts are read in full by this call, so the next round may overwrite the
                // same file.
                const qvcli::DirectoryFacts f =
                    qvcli::readDirectoryFacts(t.file("x.tif", b.build()));
                ASSERT_EQ(f.result, resultOk);
                EXPECT_EQ(f.report.extraSamples.present, !c.values.empty());
                // A file without the entry reports type 0; otherwise the type comes back as it was
                // stored, signed types included.
                EXPECT_EQ(f.report.extraSamples.type, c.values.empty() ? 0 : type);
                // At most four values are kept: five stored values give known = 4, and three give
                // 3.
                const std::size_t known = std::min<std::size_t>(c.values.size(), 4);
                ASSERT_EQ(f.report.extraSamples.known, known);
                // Stops at the number of known values, as entries beyond it have no expected
                // content.
                for (std::size_t i = 0; i < known; ++i)
                    EXPECT_EQ(f.report.extraSamples.values[i], c.values[i]);
                EXPECT_EQ(f.associatedAlpha(), c.associated);
                // Strip offsets differ with the added entry; the description before them does
                // not.
                ASSERT_EQ(f.block.size(), plain.block.size());
                // The sizes are asserted equal beforehand because this form of std::equal takes no
                // end for the second range and would read on past a shorter block.
                EXPECT_TRUE(
                    std::equal(f.block.begin(), f.block.begin() + 796, plain.block.begin()));
            }
        }
        // With these types the entry still counts as present, but none of its values is taken. A
        // stored 1 therefore must not turn into associated alpha.
        for (const uint16_t type : {qvtest::RATIONAL, qvtest::ASCII, qvtest::UNDEFINED}) {
            SCOPED_TRACE("type " + std::to_string(type));
            TiffBuilder b = rgba(order);
            b.entryValues(qvtest::tagExtraSamples, type, {1});
            const qvcli::DirectoryFacts f = qvcli::readDirectoryFacts(t.file("x.tif", b.build()));
            ASSERT_EQ(f.result, resultOk);
            EXPECT_TRUE(f.report.extraSamples.present);
            EXPECT_EQ(f.report.extraSamples.known, 0u);
            EXPECT_FALSE(f.associatedAlpha());
            // Strip offsets differ with the added entry; the description before them does not.
            ASSERT_EQ(f.block.size(), plain.block.size());
            EXPECT_TRUE(std::equal(f.block.begin(), f.block.begin() + 796, plain.block.begin()));
        }
    }
    // A folder and a missing path must come back as a result, not as an exception or as empty
    // facts that look like a successful read.
    EXPECT_EQ(qvcli::readDirectoryFacts(t.dir).result, resultOpenFailed);
    EXPECT_EQ(qvcli::readDirectoryFacts(t.dir / "missing.tif").result, resultOpenFailed);
    // A 16-bit RGBA file: the standard reader refuses it, the extended reader tells its alpha.
    for (const auto& c : {std::pair<uint32_t, bool>{1, true}, {2, false}}) {
        SCOPED_TRACE("16-bit, ExtraSamples " + std::to_string(c.first));
        TiffBuilder b;
        b.entry(qvtest::tagImageWidth, SHORT, 1, 2);
        b.entry(qvtest::tagImageLength, SHORT, 1, 1);
        b.entryValues(qvtest::tagBitsPerSample, SHORT, {16, 16, 16, 16});
        b.entry(qvtest::tagPhotometric, SHORT, 1, 2);
        b.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 4);
        b.entryValues(qvtest::tagExtraSamples, SHORT, {c.first});
        // Two pixels of four samples at two bytes each make 16 bytes.
        b.strips({std::vector<uint8_t>(16, 0x40)});
        const fs::path path = t.file("rgba16.tif", b.build());
        // Reading the same path with both readers shows that the choice of module, and not the
        // file, makes the difference. Without the extended reader the alpha of such a file could
        // not be told.
        EXPECT_NE(qvcli::readDirectoryFacts(path).result, resultOk);
        const qvcli::DirectoryFacts f =
            qvcli::readDirectoryFacts(path, qvcli::ModuleKind::extended);
        ASSERT_EQ(f.result, resultOk);
        // Says that the block came from the extended reader, so a caller must not take it for a
        // standard one.
        EXPECT_TRUE(f.extendedBlock);
        EXPECT_EQ(f.associatedAlpha(), c.second);
    }
}

// What is not a regular file is named and never opened by the diagnosis (a FIFO without a
// writer would block). The plug-in refuses these with resultOpenFailed; a reason is printed
// only with the code it belongs to, whatever code comes.
TEST(RefusalReasons, WhatIsNotAFileIsNamed) {
    const TempFolder t;
    const fs::path fifo = t.dir / "pipe.tif";
    // The FIFO is the point of this test, so failing to make one stops it, while notFileCases just
    // leaves its case out.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(c.path);
        EXPECT_EQ(d.result, resultOpenFailed);
        EXPECT_EQ(d.reason, c.reason);
        // With the code that belongs to it the specific text is passed on unchanged, without a
        // note added.
        EXPECT_EQ(qvcli::refusalReason(c.path, resultOpenFailed, qvcli::Stage::open), c.reason);
        // Asks for the same path with a code that a non-file does not produce. The text must then
        // be the general meaning of that code, or the tool would explain an answer the plug-in
        // gave for some other cause.
        const std::string other = qvcli::refusalReason(c.path, resultBadFile, qvcli::Stage::open);
        EXPECT_FALSE(qvcli::isSpecificReason(other, resultBadFile, qvcli::Stage::open)) << other;
    }
}

// The corpus's refusal kinds, by file, and whether the extended module reads the file (the
// Deflate, Group 4, 16-bit, tiled, planar, FillOrder 2, gray + alpha and BigTIFF files): a
// refusal of the standard module then says so, one of the others keeps its reason.
TEST(RefusalReasons, CorpusRefusalsByKind) {
    const struct {
        const char* file;
        // Stated by hand here and checked against the loaded module below, so a change in what the
        // extended module reads shows up as a failure even when the tool and the module still
        // agree with each other.
        bool extendedReads;
        ImportResult code;
        const char* reason;
    } cases[] = {
        {"out/outarray.tif", true, resultUnsupportedEncoding,
         "compression 8 (Deflate) is not supported: none, CCITT modified Huffman, LZW, PackBits"},
        {"out/bw-deflate.tiff", true, resultUnsupportedEncoding,
         "compression 32946 (Deflate, old code) is not supported: ..."},
        {"out/testfax4.tiff", true, resultUnsupportedEncoding,
         "compression 4 (CCITT Group 4) is not supported: ..."},
        {"out/cielab.tif", false, resultUnsupportedEncoding,
         "photometric 8 (CIE L*a*b*) is not supported: min-is-white, min-is-black, RGB, palette"},
        {"out/ycbcr-cat.tif", false, resultUnsupportedEncoding, "photometric 6 (YCbCr) is not ..."},
        {"out/oxford.tif", true, resultUnsupportedEncoding,
         "planar configuration 2 (separate planes) is not supported: 1 (contiguous)"},
        {"out/predictor-3-rgb-f32.tif", false, resultUnsupportedEncoding,
         "predictor 3 (floating point) is not supported: 1 (none), 2 (horizontal)"},
        {"out/minisblack-1c-16b.tiff", true, resultUnsupportedDepth,
         "1 sample of 16 bits is not supported (samples x bits: ..."},
        {"out/flower-rgb-contig-04.tif", false, resultUnsupportedDepth,
         "3 samples of 4 bits are not supported (..."},
        {"out/minisblack-2c-8b-alpha.tiff", true, resultBadFile,
         "2 samples per pixel (e.g. gray + alpha) are not supported: 1, 3 or 4 (BitsPerSample "
         "has 2 values)"},
        {"out/tiff_wrong_bits_per_sample_2.tiff", false, resultBadFile,
         "BitsPerSample values differ (8, 8, 8, 1): every sample must have the same depth"},
        {"out/empty1bit.tif", false, resultBadFile,
         "the first strip's offset is 0: the file holds no image data"},
        {"out/quad-tile.tif", true, resultUnsupportedEncoding,
         "tiled image (TileWidth): only images in strips are supported"},
        {"out/seq-1c-8b-tiled-20f3db0c.tiff", true, resultUnsupportedEncoding, "tiled image (..."},
        {"out/hopper4R.tif", true, resultUnsupportedEncoding,
         "fill order 2 (lowest bit first) is not supported"},
        {"out/packbits-fillorder-2.tif", true, resultUnsupportedEncoding,
         "fill order 2 (lowest bit first) is not supported"},
        {"out/seq-1c-i8-f8446bbe.tiff", false, resultUnsupportedDepth,
         "signed samples are not supported"},
        {"out/gradient-1c-32b-float.tiff", false, resultUnsupportedDepth,
         "1 sample of 32 bits is not supported (..."},
        {"out/seq-1c-8b-bigtiff-20f3db0c.tiff", true, resultBadFile,
         "BigTIFF is not supported: classic TIFF only"},
    };
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(extended.loaded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = fs::path(qvtest::corpusDir()) / c.file;
        EXPECT_EQ(plugin.open(path), c.code);
        // Only success counts: where the extended module refuses too, its code may differ from the
        // standard one and is not compared.
        EXPECT_EQ(extended.open(path) == resultOk, c.extendedReads);
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(path);
        EXPECT_EQ(d.result, c.code);
        EXPECT_TRUE(matches(d.reason, c.reason)) << d.reason;
        // The text is the diagnosis plus the note for the files marked true. For "out/oxford.tif"
        // it is the planar reason followed by the note, for "out/cielab.tif" the photometric
        // reason alone.
        EXPECT_EQ(qvcli::refusalReason(path, c.code, qvcli::Stage::open),
                  d.reason + (c.extendedReads ? qvcli::extendedModuleNote : ""));
    }
}

// The files at hand: the real corpus, the fuzzing seeds and regression inputs, the made cases.
std::vector<fs::path> everyFile(const TempFolder& t) {
    // The made cases are written into the folder passed in, so that folder must outlive the use of
    // the returned paths. The list comes in the order the file system gives, and no test may
    // depend on it.
    std::vector<fs::path> files;
    const fs::path corpus = qvtest::corpusDir();
    const fs::path source = fs::path(QUORVANE_SOURCE_DIR);
    for (const fs::path& dir :
         {corpus / "in", corpus / "out", source / "fuzz/seeds/fuzz_directory",
          source / "fuzz/seeds/fuzz_plugin", source / "fuzz/seeds/fuzz_convert",
          source / "fuzz/regressions/fuzz_directory", source / "fuzz/regressions/fuzz_plugin"}) {
        // A folder that is missing or cannot be listed sets the error and adds nothing. The tests
        // do not pass on an empty list by mistake, since they demand minimum counts.
        std::error_code ec;
        // The error is looked at before the iterator, and increment reports through it too, so
        // trouble part way through a folder ends that folder's loop without an exception.
        // Subfolders are not entered.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file())
                files.push_back(it->path());
    }
    // Calling this writes the made files. Those marked as not to be run are left out because the
    // tests load every listed file into the plug-in.
    for (const Case& c : reasonCases(t))
        if (c.runPlugin)
            files.push_back(c.path);
    return files;
}

// No reason may name another rule than the one that refused: over every file at hand, the
// plug-in's rules run by the tool give the loaded plug-in's code, every refusal carries the
// reason its rule recorded (of that code), and a file the import reads through gets none.
TEST(RefusalReasons, EachRefusalsReasonComesFromTheRuleThatRefused) {
    const TempFolder t;
    const std::vector<fs::path> files = everyFile(t);
    // Guards against a run in which the corpus or the seeds are not found: the loop below would
    // then check little more than the made cases and still pass.
    ASSERT_GT(files.size(), 400u);
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    // Counted so that the test also fails when the files at hand no longer include enough refusals
    // of either sort.
    std::size_t refusedAtOpen = 0, refusedAtImport = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const ImportResult opened = plugin.open(file);
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(file);
        EXPECT_EQ(d.result, opened) << d.reason;
        // A refused file is checked here and the loop moves on, as there is no import to compare.
        // The kind must be set and must map to the very code the plug-in gave, so a matching code
        // with an unrelated reason does not pass.
        if (opened != resultOk) {
            ++refusedAtOpen;
            EXPECT_NE(d.kind, RefusalKind::none) << d.reason;
            EXPECT_EQ(resultOf(d.kind), opened) << d.reason;
            const std::string reason = qvcli::refusalReason(file, opened, qvcli::Stage::open);
            EXPECT_TRUE(qvcli::isSpecificReason(reason, opened, qvcli::Stage::open)) << reason;
            continue;
        }
        // Opens the file a second time with fresh slots, since open() above has closed and
        // released it.
        const ImportResult imported = plugin.importAfterOpen(file);
        const qvcli::Diagnosis i = qvcli::diagnoseImport(file, imported);
        // This answer depends on the host that is asked for the frame and not on a rule about the
        // file. No kind is recorded for it, and the text only has to start with the fixed words,
        // the size after them varying by file.
        if (imported == resultCannotCreateFrame) {
            EXPECT_EQ(i.kind, RefusalKind::none);
            EXPECT_EQ(i.reason.rfind("the host could not make a frame of ", 0), 0u) << i.reason;
            continue;
        }
        // The import's checks find exactly the refusals of the import, with its code.
        EXPECT_EQ(i.result, imported) << i.reason;
        // An import that reads through needs no more checks: comparing the results above already
        // requires the diagnosis to be resultOk as well.
        if (imported != resultOk) {
            ++refusedAtImport;
            EXPECT_NE(i.kind, RefusalKind::none);
            const std::string reason = qvcli::refusalReason(file, imported, qvcli::Stage::import);
            EXPECT_TRUE(qvcli::isSpecificReason(reason, imported, qvcli::Stage::import)) << reason;
        }
    }
    // Lower limits and not exact counts, so adding files to the corpus or the seeds does not break
    // the test.
    EXPECT_GT(refusedAtOpen, 60u);
    EXPECT_GE(refusedAtImport, 10u);
}

// A reason is printed only with the code its rule returns: another build's different answer
// gets the code's meaning alone.
TEST(RefusalReasons, AReasonOnlyWithItsOwnCode) {
    const TempFolder t;
    for (const Case& c : reasonCases(t)) {
        SCOPED_TRACE(c.name);
        const qvcli::Stage stage = c.atImport ? qvcli::Stage::import : qvcli::Stage::open;
        // The case's own code is skipped, so at least two foreign codes are tried for each file.
        // The file is the same as in the matching case, and only the code passed in takes the
        // specific reason away.
        for (ImportResult other : {resultBadFile, resultReadFailed, resultGeneralError}) {
            if (other == c.code)
                continue;
            const std::string reason = qvcli::refusalReason(c.path, other, stage);
            EXPECT_FALSE(qvcli::isSpecificReason(reason, other, stage)) << reason;
        }
    }
}

// An uncompressed file the file's end cuts short is refused naming the strip it cuts, at any row
// and inside rows, whether its strips lie back to back (read as one stream) or apart (each at
// its own offset); the tool's reason names the plug-in's strip.
TEST(RefusalReasons, AFileCutShortNamesTheUncompressedStripItCuts) {
    const TempFolder t;
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    // 5 x 40 8-bit gray in strips of 7 rows (35 bytes; the last 5 rows, 25): three passes.
    const std::vector<uint32_t> counts = {35, 35, 35, 35, 35, 25};
    const struct {
        const char* name;
        // Positions relative to the start of the pixel data. In the second layout 3 unused bytes
        // follow each strip but the last, so 38 = 35 + 3 and the data ends at 190 + 25 = 215
        // instead of 200.
        std::vector<uint32_t> offsets;
    } layouts[] = {{"back to back", {0, 35, 70, 105, 140, 175}},
                   {"apart", {0, 38, 76, 114, 152, 190}}};
    for (const auto& layout : layouts) {
        const uint32_t end = layout.offsets.back() + counts.back();
        const std::vector<uint8_t> whole = qvtest::grayStripsAfterIfd(
            5, 40, 7, 8, layout.offsets, counts, std::vector<uint8_t>(end, 0x5A));
        // What remains after taking off the pixel data is the header and the directory, so base is
        // the file position of relative offset 0. Cuts are added to it and never reach the
        // directory, which keeps the file opening normally and moves the refusal to the import.
        const uint32_t base = uint32_t(whole.size()) - end;
        // All cuts are below 200, the end of the shorter layout, so in both layouts at least the
        // last strip is incomplete and the search for the cut strip below finds one before it runs
        // off the table.
        std::vector<uint32_t> cuts;
        for (uint32_t row = 0; row < 40; ++row)
            cuts.push_back(row * 5);
        for (uint32_t inside : {2u, 37u, 96u * 5 / 4, 199u})
            cuts.push_back(inside);
        for (uint32_t cut : cuts) {
            SCOPED_TRACE(std::string(layout.name) + ", cut at " + std::to_string(cut));
            // Written whole again for each cut, because the previous round has truncated the file
            // and the cut off bytes are gone.
            const fs::path path = t.file("cut.tif", whole);
            fs::resize_file(path, base + cut);
            std::size_t strip = 0;
            // Skips the strips that end at or before the cut and so are complete. With a cut at 37
            // the first strip (ending at 35) is whole and the second is named, both back to back,
            // where it starts at 35, and apart, where it starts at 38 and the cut falls into the
            // gap.
            while (layout.offsets[strip] + counts[strip] <= cut)
                ++strip;
            // This code also proves that the open succeeded, as importAfterOpen would have given
            // resultOk otherwise.
            EXPECT_EQ(plugin.importAfterOpen(path), resultGeneralError);
            // Strips are numbered from 1 in the words. Back to back with a cut at 37, the text
            // names strip 2 of 6 at offset base + 35 with 35 bytes, and a file of base + 37 bytes.
            const std::string reason =
                "the image data could not be read: strip " + std::to_string(strip + 1) +
                " of 6 (offset " + std::to_string(base + layout.offsets[strip]) + ", " +
                std::to_string(counts[strip]) + " bytes) runs past the end of the file (" +
                std::to_string(base + cut) + " bytes)";
            EXPECT_EQ(qvcli::refusalReason(path, resultGeneralError, qvcli::Stage::import), reason);
        }
        // The uncut file must import and get no reason, which shows that the refusals above come
        // from the cut and not from the layout, the gaps included.
        const fs::path path = t.file("whole.tif", whole);
        EXPECT_EQ(plugin.importAfterOpen(path), resultOk);
        EXPECT_EQ(qvcli::diagnoseImport(path, resultOk).kind, RefusalKind::none);
    }
}

// The corpus's files that open and then fail to import.
TEST(RefusalReasons, ImportRefusalsOfTheCorpus) {
    const fs::path corpus = qvtest::corpusDir();
    // The file ends at byte 374, exactly where the first strip should begin, so not one byte of
    // pixels is there. The code is passed in by hand; the plug-in's own answer for the corpus is
    // compared in the test over all files.
    EXPECT_EQ(qvcli::refusalReason(corpus / "in/byte_truncated.tif", resultGeneralError,
                                   qvcli::Stage::import),
              "the image data could not be read: strip 1 of 2 (offset 374, 200 bytes) runs past "
              "the end of the file (374 bytes)");
    // A 0 x 0 image opens, and the refusal comes from making the frame. The words give the size,
    // as no rule of the reader has recorded anything.
    EXPECT_EQ(qvcli::refusalReason(corpus / "out/0x0.tiff", resultCannotCreateFrame,
                                   qvcli::Stage::import),
              "the host could not make a frame of 0 x 0 pixels");
}

// The extended module's open on every file at hand, predicted by the tool's readers: its code,
// a reason from the rule that refused, and on a standard refusal the note exactly where the
// extended module opens the file.
TEST(ExtendedReasons, EachRefusalOfTheExtendedModuleComesFromItsRule) {
    const TempFolder t;
    const std::vector<fs::path> files = everyFile(t);
    PluginOpen standard;
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(standard.loaded && extended.loaded);
    // The second counter goes up for each refusal by the extended module, whatever the standard
    // module answered for that file.
    std::size_t onlyExtended = 0, refusedByBoth = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const ImportResult opened = extended.open(file);
        const ImportResult standardOpened = standard.open(file);
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(file, qvcli::ModuleKind::extended);
        EXPECT_EQ(d.result, opened) << d.reason;
        // The tool's helper must say yes only when the two modules differ in the extended one's
        // favor. A file that both read is a no, as there is no refusal to attach a note to.
        EXPECT_EQ(qvcli::extendedModuleReads(file),
                  standardOpened != resultOk && opened == resultOk);
        if (opened != resultOk) {
            ++refusedByBoth;
            EXPECT_EQ(resultOf(d.kind), opened) << d.reason;
            const std::string reason =
                qvcli::refusalReason(file, opened, qvcli::Stage::open, qvcli::ModuleKind::extended);
            EXPECT_TRUE(qvcli::isSpecificReason(reason, opened, qvcli::Stage::open)) << reason;
            // Asked about the extended module, the text must be the bare reason: a hint to use the
            // extended module would make no sense once that module has refused the file.
            EXPECT_EQ(reason, d.reason);
        } else if (standardOpened != resultOk) {
            ++onlyExtended;
            // The same file asked about as the standard module, the default here, has to give the
            // standard reader's reason with the note after it.
            const std::string reason =
                qvcli::refusalReason(file, standardOpened, qvcli::Stage::open);
            EXPECT_EQ(reason, qvcli::diagnoseOpen(file).reason + qvcli::extendedModuleNote);
        }
    }
    EXPECT_GT(onlyExtended, 20u);
    EXPECT_GT(refusedByBoth, 60u);
}

// The extended reader's refusals whose rules differ from the standard reader's, each in the
// extended reader's words, and the extended module's code for each.
TEST(ExtendedReasons, TheExtendedRulesInTheirOwnWords) {
    const TempFolder t;
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(extended.loaded);
    constexpr uint16_t tagInkSet = 332;
    // Gray at 16 bits is a depth the standard reader refuses and the extended one reads, so the
    // strip offset cases built on it reach the extended reader's rules and wording.
    auto gray16 = [] {
        TiffBuilder b = gray();
        b.entry(qvtest::tagBitsPerSample, SHORT, 1, 16);
        return b;
    };
    // A square image with square tiles and a free number of offsets. 40 pixels in tiles of 16 need
    // 3 across and 3 down, 9 tiles, so one offset is too few. 32767 pixels in tiles of 1 need
    // 32767 x 32767 = 1073676289 tiles, far above the 134217675 supported, and must be refused for
    // that before the short table is.
    auto tiled = [](uint32_t side, uint32_t tileSide, uint32_t offsets) {
        TiffBuilder b = gray(side, side);
        b.entry(qvtest::tagTileWidth, LONG, 1, tileSide);
        b.entry(qvtest::tagTileLength, LONG, 1, tileSide);
        b.entryValues(qvtest::tagTileOffsets, LONG, std::vector<uint32_t>(offsets, 8));
        return b;
    };
    TiffBuilder cmyk;
    cmyk.entry(qvtest::tagImageWidth, SHORT, 1, 2);
    cmyk.entry(qvtest::tagImageLength, SHORT, 1, 1);
    cmyk.entryValues(qvtest::tagBitsPerSample, SHORT, {8, 8, 8, 8});
    cmyk.entry(qvtest::tagPhotometric, SHORT, 1, 5);
    cmyk.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 4);
    // CMYK itself is read by the extended module, so the ink set is what gets this file refused.
    // The rest of it is a sound 2 x 1 image with its 8 bytes of data.
    cmyk.entry(tagInkSet, SHORT, 1, 2);
    cmyk.strips({std::vector<uint8_t>(8, 0x40)});
    using K = RefusalKind;
    // The kinds are shared with the standard reader, the words are not: the version reason here
    // allows 42 or 43, and the lists of compressions and layouts are longer. Each reason is given
    // in full, as the loop compares for equality without matches().
    const struct {
        const char* name;
        K kind;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"version.tif", K::wrongVersion, TiffBuilder().version(41).minimal(2, 2).build(),
         "not a TIFF file (version 41 in the header, 42 or 43 expected)"},
        {"bigtiff-offset-size.tif", K::wrongVersion,
         TiffBuilder().version(43).minimal(2, 2).build(),
         "the BigTIFF header is damaged: an offset size of 8 expected"},
        {"width-type.tif", K::entryShape,
         TiffBuilder().entry(qvtest::tagImageWidth, qvtest::RATIONAL, 1, 4).minimal(2, 2).build(),
         "ImageWidth is 1 RATIONAL: one integer value expected"},
        {"bits-none.tif", K::bitsCount,
         TiffBuilder().minimal(2, 2).entry(qvtest::tagBitsPerSample, SHORT, 0, 0).build(),
         "BitsPerSample has no values: 1 to 16 expected"},
        {"bits-seventeen.tif", K::bitsCount,
         TiffBuilder()
             .minimal(2, 2)
             .entryValues(qvtest::tagBitsPerSample, SHORT, std::vector<uint32_t>(17, 8))
             .build(),
         "BitsPerSample has 17 values: at most 16 samples per pixel are supported"},
        {"jpeg.tif", K::compressionUnsupported,
         gray().entry(qvtest::tagCompression, SHORT, 1, 7).strips({{1}}).build(),
         "compression 7 (JPEG) is not supported: none, CCITT modified Huffman, CCITT Group 3, "
         "CCITT Group 4, LZW, Deflate, PackBits, Deflate (old code)"},
        {"ycbcr.tif", K::photometricUnsupported,
         TiffBuilder().minimal(2, 2).entry(qvtest::tagPhotometric, SHORT, 1, 6).build(),
         "photometric 6 (YCbCr) is not supported: min-is-white, min-is-black, RGB, palette, "
         "CMYK"},
        {"inks.tif", K::photometricUnsupported, cmyk.build(),
         "photometric 5 (separated, CMYK) with inks other than CMYK is not supported: InkSet 1 "
         "only"},
        {"planar-3.tif", K::planarUnsupported,
         gray().entry(qvtest::tagPlanarConfig, SHORT, 1, 3).strips({{1}}).build(),
         "planar configuration 3 is not supported: 1 (contiguous), 2 (separate planes)"},
        {"rgb-4-bit.tif", K::layoutUnsupported,
         gray()
             .entryValues(qvtest::tagBitsPerSample, SHORT, {4, 4, 4})
             .entry(qvtest::tagPhotometric, SHORT, 1, 2)
             .entry(qvtest::tagSamplesPerPixel, SHORT, 1, 3)
             .strips({{1}})
             .build(),
         "3 samples of 4 bits are not supported (bits per sample: gray 1, 2, 4, 8, 16; palette "
         "1, 2, 4, 8; RGB 1, 8, 16; CMYK 8, 16; with extra samples: gray 8, 16; RGB 1, 8, 16; "
         "CMYK 8, 16)"},
        {"tile-length-missing.tif", K::sizeMissing,
         TiffBuilder().minimal(2, 2).entry(qvtest::tagTileWidth, SHORT, 1, 16).build(),
         "TileLength is missing or 0"},
        {"tile-too-wide.tif", K::sizeTooLarge, tiled(40, 40000, 1).build(),
         "TileWidth 40000 is not supported: at most 32768"},
        {"tiles-too-few.tif", K::stripCountsDiffer, tiled(40, 16, 1).build(),
         "TileOffsets has 1 value, fewer than the image's 9 tiles"},
        {"tiles-too-many.tif", K::stripCountTooLarge, tiled(32767, 1, 1).build(),
         "the image has more strips or tiles than the 134217675 supported"},
        {"no-strips.tif", K::stripOffsetsMissing, gray16().build(),
         "StripOffsets or TileOffsets is missing"},
        {"strips-none.tif", K::stripOffsetsEmpty,
         gray16().entry(qvtest::tagStripOffsets, LONG, 0, 0).build(),
         "the strip or tile offsets have no values"},
        {"strip-at-0.tif", K::firstStripOffsetZero,
         gray16()
             .entry(qvtest::tagStripOffsets, LONG, 1, 0)
             .entry(qvtest::tagStripByteCounts, LONG, 1, 16)
             .build(),
         "the first strip's or tile's offset is 0: the file holds no image data"},
    };
    // The code is taken from the kind and compared with the loaded module, then the tool's kind
    // and words are compared with the table, and last the printed text, which must be the reason
    // without any addition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = t.file(c.name, c.bytes);
        EXPECT_EQ(extended.open(path), resultOf(c.kind)) << "the extended module's answer";
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(path, qvcli::ModuleKind::extended);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(qvcli::refusalReason(path, resultOf(c.kind), qvcli::Stage::open,
                                       qvcli::ModuleKind::extended),
                  c.reason);
    }
}

// Files only the extended module opens whose import its own source refuses before any chunk,
// one for each reason it records, with the tool's words for it.
std::vector<Case> extendedImportCases(const TempFolder& t) {
    using K = RefusalKind;
    std::vector<Case> cases;
    // The final true is atImport: these files open in the extended module, and the reason belongs
    // to its import.
    auto add = [&](K kind, const std::string& name, const std::vector<uint8_t>& bytes,
                   const std::string& reason) {
        cases.push_back({name, t.file(name, bytes), resultOf(kind), reason, kind, true});
    };
    // Eight pixels of 2 bits fill 2 bytes a row, so 4 bytes hold both rows; 0x1B is 00 01 10 11,
    // the four possible values. The kind also exists in the standard import, but the words differ:
    // here 16-bit samples are allowed as well.
    add(K::predictionNotUndoable, "predict-2-bit.tif",
        gray(8, 2)
            .entry(qvtest::tagBitsPerSample, SHORT, 1, 2)
            .entry(qvtest::tagPredictor, SHORT, 1, 2)
            .strips({{0x1B, 0x1B, 0x1B, 0x1B}})
            .build(),
        "predictor 2 (horizontal) needs 8- or 16-bit samples; the image has 2-bit samples");
    TiffBuilder planes;
    planes.entry(qvtest::tagImageWidth, SHORT, 1, 8);
    planes.entry(qvtest::tagImageLength, SHORT, 1, 2);
    planes.entryValues(qvtest::tagBitsPerSample, SHORT, {1, 1, 1});
    planes.entry(qvtest::tagPhotometric, SHORT, 1, 2);
    planes.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 3);
    planes.entry(qvtest::tagPlanarConfig, SHORT, 1, 2);
    // As many rows as the image has, so each plane is a single strip of 2 rows of 1 byte and the
    // three strips are the three planes.
    planes.entry(qvtest::tagRowsPerStrip, SHORT, 1, 2);
    planes.strips({{0xF0, 0x0F}, {0xCC, 0x33}, {0xAA, 0x55}});
    add(K::bitLayoutUnsupported, "rgb-1-bit-planes.tif", planes.build(),
        "3 samples of 1 bit in separate planes are not supported: 1-bit images of 1, 3 or 4 "
        "samples in one plane only");
    // Tiles 4 pixels wide at 1 bit end in the middle of a byte, so the second tile of a row would
    // start at bit 4 of the image row. That is what gets refused; the 8 x 4 image is otherwise
    // covered exactly by two tiles.
    TiffBuilder narrow = gray(8, 4);
    narrow.entry(qvtest::tagBitsPerSample, SHORT, 1, 1);
    narrow.entry(qvtest::tagTileWidth, SHORT, 1, 4);
    narrow.entry(qvtest::tagTileLength, SHORT, 1, 4);
    // A tile row of 4 bits takes a whole byte, so 4 rows are 4 bytes. data() returns where they
    // were put, and both tiles point at the same place.
    const uint32_t tile = narrow.data({0xA0, 0x50, 0xA0, 0x50});
    narrow.entryValues(qvtest::tagTileOffsets, LONG, {tile, tile});
    narrow.entryValues(qvtest::tagTileByteCounts, LONG, {4, 4});
    add(K::tileRowUnaligned, "tiles-4-bits-wide.tif", narrow.build(),
        "TileWidth 4 at 1 bit a pixel ends inside a byte: tiles side by side must start on a byte "
        "(TIFF asks for widths of a multiple of 16)");
    // 16-bit CMYK in separate planes, 2048 tiles of 16 x 256 across each: rows too large to
    // decode each tile whole, and too many tiles for one band of each.
    TiffBuilder wide;
    // 32767 pixels in tiles of 16 make 2048 tiles across, the last one a pixel short of full. A
    // decoded tile is 16 x 256 x 2 = 8192 bytes, so one row of tiles in all 4 planes comes to 64
    // MiB.
    wide.entry(qvtest::tagImageWidth, SHORT, 1, 32767);
    wide.entry(qvtest::tagImageLength, SHORT, 1, 256);
    wide.entryValues(qvtest::tagBitsPerSample, SHORT, {16, 16, 16, 16});
    wide.entry(qvtest::tagPhotometric, SHORT, 1, 5);
    wide.entry(qvtest::tagSamplesPerPixel, SHORT, 1, 4);
    wide.entry(qvtest::tagPlanarConfig, SHORT, 1, 2);
    wide.entry(qvtest::tagTileWidth, SHORT, 1, 16);
    wide.entry(qvtest::tagTileLength, SHORT, 1, 256);
    // One block of 16 bytes stands for all 8192 tiles, which keeps the file small. It need not
    // decode to a full tile, because the import is refused before any tile is read.
    const uint32_t shared = wide.data(std::vector<uint8_t>(16, 0x40));
    wide.entryValues(qvtest::tagTileOffsets, LONG, std::vector<uint32_t>(4 * 2048, shared));
    wide.entryValues(qvtest::tagTileByteCounts, LONG, std::vector<uint32_t>(4 * 2048, 16));
    add(K::chunksAcrossTooMany, "tiles-too-many-across.tif", wide.build(),
        "2048 tiles across in each of 4 planes are more than the import decodes side by side "
        "within its memory bound");
    return cases;
}

// Each refusal of the extended import, predicted by the tool's run of the extended import's own
// source, in its words; every kind after the standard module's has its case.
TEST(ExtendedReasons, TheExtendedImportsRefusalsInItsWords) {
    const TempFolder t;
    PluginOpen standard;
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(standard.loaded && extended.loaded);
    std::set<RefusalKind> covered;
    for (const Case& c : extendedImportCases(t)) {
        SCOPED_TRACE(c.name);
        // The kinds gathered here are compared at the end with those numbered after
        // lastStandardRefusalKind, so a kind added to the extended import needs a file in the list
        // above.
        covered.insert(c.kind);
        // If the standard module read the file, the case would not show a refusal that belongs to
        // the extended module alone.
        EXPECT_NE(standard.open(c.path), resultOk);
        // Asserted and not just expected, since everything after it is about an import that needs
        // an open file.
        ASSERT_EQ(extended.open(c.path), resultOk);
        EXPECT_EQ(extended.importAfterOpen(c.path), c.code) << "the extended module's answer";
        const qvcli::Diagnosis d =
            qvcli::diagnoseImport(c.path, c.code, qvcli::ModuleKind::extended);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.result, c.code);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(
            qvcli::refusalReason(c.path, c.code, qvcli::Stage::import, qvcli::ModuleKind::extended),
            c.reason);
    }
    // The standard kind among the cases, the predictor one, lies below this range and is not asked
    // for here.
    for (int k = int(lastStandardRefusalKind) + 1; k <= int(lastRefusalKind); ++k)
        EXPECT_EQ(covered.count(RefusalKind(k)), 1u) << "no made case for kind " << k;
}

// The extended module's import on every file at hand that only it opens, predicted by the tool:
// its code, and a reason from the step that refused. The files: those of the open's test, the
// import refusals above and a generated matrix of every layout the extended module reads.
TEST(ExtendedReasons, EachImportRefusalOfTheExtendedModuleComesFromItsStep) {
    const TempFolder t;
    std::vector<fs::path> files = everyFile(t);
    for (const Case& c : extendedImportCases(t))
        files.push_back(c.path);
#if defined(QUORVANE_CLI_LIBTIFF)
    // The handler is global to the process, so later use of the library in this program is silent
    // too.
    TIFFSetWarningHandler(nullptr); // its notes on the legacy Deflate code
    // A fixed seed makes the generated files the same in each run, so a failure can be repeated.
    // Samples and color maps draw from the one generator in turn, so adding a case or a draw
    // changes the content of all files after it.
    std::mt19937 rng(28);
    int index = 0;
    for (const extcases::Case& c : extcases::matrixCases()) {
        extcases::Samples v = extcases::sampleValues(c, rng);
        // Three channels of 2 to the power of the depth entries: 768 at 8 bits, 196608 at 16. It
        // is filled for every case and passed along whatever the layout.
        std::vector<uint16_t> map(3 << c.layout.bits);
        for (uint16_t& entry : map)
            entry = uint16_t(rng());
        const fs::path path = t.dir / ("matrix-" + std::to_string(index++) + ".tif");
        // A case that could not be written is left out of the list. The index has moved on
        // regardless, so names stay distinct.
        if (extcases::writeCase(c, v, map, path.string()))
            files.push_back(path);
    }
#endif
    PluginOpen extended(qvtest::extendedModulePath());
    ASSERT_TRUE(extended.loaded);
    std::size_t imported = 0, refused = 0;
    for (const fs::path& file : files) {
        // Files that the standard module opens, or that neither opens, are passed over here; only
        // those left to the extended module are imported.
        if (!qvcli::extendedModuleReads(file))
            continue;
        SCOPED_TRACE(file.string());
        const ImportResult code = extended.importAfterOpen(file);
        const qvcli::Diagnosis d = qvcli::diagnoseImport(file, code, qvcli::ModuleKind::extended);
        // Handled before the results are compared, because this answer comes from the request for
        // a frame and carries a text about its size instead of a recorded kind.
        if (code == resultCannotCreateFrame) {
            EXPECT_EQ(d.reason.rfind("the host could not make a frame of ", 0), 0u) << d.reason;
            continue;
        }
        EXPECT_EQ(d.result, code) << d.reason;
        if (code == resultOk) {
            ++imported;
            continue;
        }
        ++refused;
        EXPECT_NE(d.kind, RefusalKind::none);
        const std::string reason =
            qvcli::refusalReason(file, code, qvcli::Stage::import, qvcli::ModuleKind::extended);
        EXPECT_TRUE(qvcli::isSpecificReason(reason, code, qvcli::Stage::import)) << reason;
    }
    // The matrix is built only when the library is configured, so these limits have to be met
    // without it as well. The four made import cases alone are enough for the second one.
    EXPECT_GT(imported, 20u);
    EXPECT_GE(refused, 4u);
}

} // namespace
