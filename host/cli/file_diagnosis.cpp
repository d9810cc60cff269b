/*
 * Runs the plug-in's own TIFF readers and strip sources on a file and turns the result code and
 * the RefusalReason they record into a sentence for the user. runReader is the shared path: it
 * checks the name, opens the file, runs the standard directory reader and, for the extended
 * module, the extended one after a refusal, then copies the resulting block into DirectoryFacts.
 * The open-stage functions take what they need from that; diagnoseImport goes on from the copied
 * block and reads the image data to see where it ends. reasonText works from the record alone,
 * without the file. refusalReason uses its words only when the code found here equals the code it
 * was given, and falls back to a generic sentence otherwise.
 */
#include "file_diagnosis.h"

#include "codecs/strip_codecs.h"
#include "extended_reading.h"
#include "fileio/file_object.h"
#include "frame/strip_source.h"
#include "tiff/extended_image_info.h"
#include "tiff/extended_rules.h"
#include "tiff/tiff_image_info.h"
#include "tiff/tiff_tags.h"
#include "tool_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qvcli {

namespace {

namespace fs = std::filesystem;

using namespace tiff;

// A tag without a case gives its number, as in "tag 700", so the result is never empty and can
// open a sentence.
std::string tagName(uint16_t tag) {
    switch (tag) {
    case tagImageWidth:
        return "ImageWidth";
    case tagImageLength:
        return "ImageLength";
    case tagBitsPerSample:
        return "BitsPerSample";
    case tagCompression:
        return "Compression";
    case tagPhotometric:
        return "PhotometricInterpretation";
    case tagStripOffsets:
        return "StripOffsets";
    case tagSamplesPerPixel:
        return "SamplesPerPixel";
    case tagRowsPerStrip:
        return "RowsPerStrip";
    case tagStripByteCounts:
        return "StripByteCounts";
    case tagPlanarConfig:
        return "PlanarConfiguration";
    case tagPredictor:
        return "Predictor";
    case tagColorMap:
        return "ColorMap";
    case tagTileWidth:
        return "TileWidth";
    case tagTileLength:
        return "TileLength";
    case tagTileOffsets:
        return "TileOffsets";
    case tagTileByteCounts:
        return "TileByteCounts";
    case tagFillOrder:
        return "FillOrder";
    case tagInkSet:
        return "InkSet";
    case tagExtraSamples:
        return "ExtraSamples";
    case tagSampleFormat:
        return "SampleFormat";
    default:
        return "tag " + std::to_string(tag);
    }
}

// The type code is the index into the table: 3 gives "SHORT", 13 gives "IFD". Entry 0 only fills
// the place of a code that names no type, so 0 and codes above 13 come out as "type 0" or "type
// 14". New names must keep their code's position.
std::string typeName(uint16_t type) {
    static const char* const names[] = {"",          "BYTE",  "ASCII",     "SHORT",  "LONG",
                                        "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                        "SRATIONAL", "FLOAT", "DOUBLE",    "IFD"};
    if (type >= 1 && type < sizeof names / sizeof names[0])
        return names[type];
    return "type " + std::to_string(type);
}

// The plug-in's own rows name the compressions it reads; the others are named here.
std::string compressionName(uint16_t c) {
    // The codec row is asked first, so a compression that has one carries the row's name and the
    // switch serves only codes without a row. A code known to neither gives "", which named() and
    // extendedCompressions() take as "print the number alone".
    if (const StripCodec* codec = stripCodecOf(c))
        return codec->name;
    switch (c) {
    case 3:
        return "CCITT Group 3";
    case 4:
        return "CCITT Group 4";
    case 6:
        return "old-style JPEG";
    case 7:
        return "JPEG";
    case 8:
        return "Deflate";
    case 32766:
        return "NeXT";
    case 32771:
        return "CCITT RLE word";
    case 32809:
        return "ThunderScan";
    case 32946:
        return "Deflate, old code";
    case 34676:
        return "SGI LogLuv";
    case 34677:
        return "SGI LogLuv 24-bit";
    case 34712:
        return "JPEG 2000";
    case 34887:
        return "LERC";
    case 34925:
        return "LZMA";
    case 50000:
        return "Zstandard";
    case 50001:
        return "WebP";
    case 52546:
        return "JPEG XL";
    default:
        return "";
    }
}

// Gives "" for a value without a case, 0 to 3 included; named() then prints the bare number.
std::string photometricName(uint16_t p) {
    switch (p) {
    case 4:
        return "transparency mask";
    case 5:
        return "separated, CMYK";
    case 6:
        return "YCbCr";
    case 8:
        return "CIE L*a*b*";
    case 9:
        return "ICC L*a*b*";
    case 10:
        return "ITU L*a*b*";
    case 32803:
        return "color filter array";
    case 32844:
        return "LogL";
    case 32845:
        return "LogLuv";
    case 34892:
        return "linear raw";
    default:
        return "";
    }
}

// The names of the compressions the plug-in reads: its rows of strip codecs.
std::string acceptedCompressions() {
    std::string list;
    for (const StripCodec& codec : stripCodecs())
        list += (list.empty() ? "" : ", ") + std::string(codec.name);
    return list;
}

// The sample layouts the plug-in's list accepts, as "1 x 1, 1 x 4, ...".
std::string acceptedLayouts() {
    // Asks layoutOf about every pair of 1 to 8 samples and 1 to 64 bits instead of keeping a list,
    // so the message follows a change in layoutOf by itself. A layout outside those ranges would
    // not be listed.
    std::string list;
    for (int32_t samples = 1; samples <= 8; ++samples)
        for (int32_t bits = 1; bits <= 64; ++bits)
            if (TiffImageInfo::layoutOf(samples, bits) != TiffImageInfo::Layout::unsupported)
                list += (list.empty() ? "" : ", ") + std::to_string(samples) + " x " +
                        std::to_string(bits);
    return list;
}

// named(7, "JPEG") gives "7 (JPEG)", and named(7, "") gives "7".
std::string named(uint32_t value, const std::string& name) {
    return std::to_string(value) + (name.empty() ? "" : " (" + name + ")");
}

// What the first bytes of a file that is not a TIFF file say it is.
std::string knownSignature(const uint8_t* b, std::size_t n) {
    // The length is passed rather than measured, because a signature may contain zero bytes. A
    // signature longer than n never matches; reasonText passes eight bytes, so a longer one added
    // here would never be found from there.
    auto starts = [&](const char* magic, std::size_t len) {
        return n >= len && std::memcmp(b, magic, len) == 0;
    };
    if (starts("\x89PNG", 4))
        return "PNG";
    if (starts("\xFF\xD8\xFF", 3))
        return "JPEG";
    if (starts("GIF8", 4))
        return "GIF";
    if (starts("BM", 2))
        return "BMP";
    if (starts("%PDF", 4))
        return "PDF";
    if (starts("PK\x03\x04", 4))
        return "ZIP";
    if (starts("8BPS", 4))
        return "Photoshop";
    if (starts("RIFF", 4))
        return "RIFF";
    // This signature begins with three zero bytes, where strlen would give 0; the 6 counts the
    // four length bytes and "jP".
    if (starts("\x00\x00\x00\x0CjP", 6))
        return "JPEG 2000";
    // The text test comes last because several signatures, such as "GIF8" and "%PDF", are
    // printable themselves. One byte outside tab, line feed, carriage return and 0x20 to 0x7E
    // makes the answer "", so text that starts with a byte order mark or an accented UTF-8 letter
    // is not called text.
    bool text = n > 0;
    for (std::size_t i = 0; i < n; ++i)
        text =
            text && (b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || (b[i] >= 0x20 && b[i] < 0x7F));
    return text ? "text" : "";
}

// What the rule of an entry's tag reads, for a refusal of the entry's shape.
std::string expectedShape(uint16_t tag) {
    switch (tag) {
    case tagImageWidth:
    case tagImageLength:
    case tagRowsPerStrip:
        return "one SHORT or LONG";
    case tagBitsPerSample:
        return "SHORT values";
    case tagStripOffsets:
    case tagStripByteCounts:
        return "SHORT or LONG values";
    default:
        return "one SHORT";
    }
}

// A SampleFormat other than unsigned integers, by what its samples hold.
std::string sampleFormatText(uint32_t format) {
    switch (format) {
    case 2:
        return "signed samples are not supported";
    case 3:
        return "floating-point samples are not supported";
    case 4:
        return "samples of undefined format are not supported";
    case 5:
        return "complex integer samples are not supported";
    case 6:
        return "complex floating-point samples are not supported";
    default:
        return "SampleFormat " + std::to_string(format) +
               " is not supported: unsigned integer samples (1) only";
    }
}

std::string bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string pastTheEnd(const RefusalReason& r) {
    return "past the end of the file (" + bytes(r.size) + ")";
}

// A strip of the table, as the import's reasons name it: 1-based, of the table's strips.
std::string stripOf(const RefusalReason& r) {
    return "strip " + std::to_string(r.strip + 1) + " of " + std::to_string(r.other);
}

// The compressions the extended reader accepts, by the names above; a name with a comma in it
// is put in parentheses so that the list still reads.
std::string extendedCompressions() {
    std::string list;
    // The counter is wider than the 16-bit codes it runs through: a uint16_t would wrap from
    // 0xFFFF to 0 and the loop would not end.
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        // The code is handed over as the signed 16-bit value with the same bits, so codes above
        // 32767 arrive negative: 32946 becomes -32590.
        if (!isExtendedCompression(static_cast<int16_t>(static_cast<uint16_t>(c))))
            continue;
        std::string name = compressionName(uint16_t(c));
        if (name.empty())
            name = std::to_string(c);
        // The list itself is separated by ", ", so "Deflate, old code" becomes "Deflate (old
        // code)". The name is split at its first comma only.
        if (const std::size_t comma = name.find(", "); comma != std::string::npos)
            name = name.substr(0, comma) + " (" + name.substr(comma + 2) + ")";
        list += (list.empty() ? "" : ", ") + name;
    }
    return list;
}

// The bits per sample the extended reader accepts for each colour kind, with its colour samples
// alone and with one more (alpha or an extra sample): "gray 1, 2, 4, 8, 16; ...; with extra
// samples: gray 8, 16; ...".
std::string extendedLayouts() {
    // colors is the number of samples that carry colour, to which the loop below adds 0 or 1 extra
    // sample. Gray is probed through min-is-black alone, which stands for both gray photometrics
    // in the text.
    const struct {
        const char* name;
        int32_t photometric;
        int32_t colors;
    } kinds[] = {{"gray", TiffImageInfo::photometricBlackIsZero, 1},
                 {"palette", TiffImageInfo::photometricPalette, 1},
                 {"RGB", TiffImageInfo::photometricRgb, 3},
                 {"CMYK", ExtendedImageInfo::photometricCmyk, 4}};
    std::string lists[2];
    for (int extra = 0; extra < 2; ++extra) {
        for (const auto& kind : kinds) {
            std::string bits;
            // A nonzero colorSamplesOf counts as accepted, so the text follows the reader's rule
            // and not a copy of it. For RGB the second pass asks about 4 samples, and a kind with
            // no accepted depth is left out of that pass's list.
            for (int32_t b = 1; b <= 32; ++b)
                if (colorSamplesOf(kind.photometric, kind.colors + extra, b) != 0)
                    bits += (bits.empty() ? " " : ", ") + std::to_string(b);
            if (!bits.empty())
                lists[extra] += (lists[extra].empty() ? "" : "; ") + std::string(kind.name) + bits;
        }
    }
    // The second part appears only if some kind takes an extra sample, so the text never ends in
    // an empty "with extra samples".
    return lists[0] + (lists[1].empty() ? "" : "; with extra samples: " + lists[1]);
}

// Adds the three 64-bit types of BigTIFF, which lie beyond typeName's table; every other code goes
// on to typeName.
std::string typeName8(uint16_t type) {
    switch (type) {
    case 16:
        return "LONG8";
    case 17:
        return "SLONG8";
    case 18:
        return "IFD8";
    default:
        return typeName(type);
    }
}

// What the extended reader's rule of an entry's tag reads, for a refusal of the entry's shape.
std::string extendedShape(uint16_t tag) {
    switch (tag) {
    case tagBitsPerSample:
        return "SHORT values";
    case tagStripOffsets:
    case tagStripByteCounts:
    case tagTileOffsets:
    case tagTileByteCounts:
        return "SHORT, LONG or LONG8 values";
    default:
        return "one integer value";
    }
}

// What a strip table's tag counts.
std::string chunksOf(uint16_t tag) {
    return tag == tagTileOffsets || tag == tagTileByteCounts ? "tiles" : "strips";
}

// The extended reader's rules where they are not the standard reader's, for the kinds it
// records; "" for a kind whose standard words fit.
std::string extendedReasonText(const RefusalReason& r) {
    const std::string tag = tagName(r.tag);
    switch (r.kind) {
    case RefusalKind::wrongVersion:
        // 43 is BigTIFF's version number, which is one of the two expected here, so a refusal that
        // carries it is about the rest of the header and must not be worded as a wrong version.
        if (r.value == 43)
            return "the BigTIFF header is damaged: an offset size of 8 expected";
        return "not a TIFF file (version " + std::to_string(r.value) +
               " in the header, 42 or 43 expected)";
    case RefusalKind::entryShape:
        return tag + " is " + std::to_string(r.count) + " " + typeName8(r.type) +
               (r.count == 1 ? "" : "s") + ": " + extendedShape(r.tag) + " expected";
    case RefusalKind::predictionNotUndoable:
        return "predictor " + std::to_string(r.value) +
               " (horizontal) needs 8- or 16-bit samples; the image has " +
               std::to_string(r.other) + "-bit samples";
    case RefusalKind::bitsCount:
        if (r.count == 0)
            return "BitsPerSample has no values: 1 to 16 expected";
        return "BitsPerSample has " + std::to_string(r.count) +
               " values: at most 16 samples per pixel are supported";
    case RefusalKind::stripCountTooLarge:
        return "the image has more strips or tiles than the " + std::to_string(r.other) +
               " supported";
    case RefusalKind::stripCountsDiffer:
        return tag + " has " + std::to_string(r.count) + (r.count == 1 ? " value" : " values") +
               ", fewer than the image's " + std::to_string(r.other) + " " + chunksOf(r.tag);
    // Only the tile sizes need words of their own. For any other tag the empty string sends
    // reasonText on to its standard "is missing".
    case RefusalKind::sizeMissing:
        if (r.tag == tagTileWidth || r.tag == tagTileLength)
            return tag + " is missing or 0";
        return "";
    case RefusalKind::compressionUnsupported:
        return "compression " + named(r.value, compressionName(uint16_t(r.value))) +
               " is not supported: " + extendedCompressions();
    case RefusalKind::photometricUnsupported:
        // The record's tag tells two refusals of one kind apart: with InkSet the photometric was
        // acceptable and its inks were not. r.value holds the photometric in both cases.
        if (r.tag == tagInkSet)
            return "photometric " + named(r.value, photometricName(uint16_t(r.value))) +
                   " with inks other than CMYK is not supported: InkSet 1 only";
        return "photometric " + named(r.value, photometricName(uint16_t(r.value))) +
               " is not supported: min-is-white, min-is-black, RGB, palette, CMYK";
    case RefusalKind::planarUnsupported:
        return "planar configuration " + std::to_string(r.value) +
               " is not supported: 1 (contiguous), 2 (separate planes)";
    case RefusalKind::layoutUnsupported:
        return std::to_string(r.value) + (r.value == 1 ? " sample of " : " samples of ") +
               std::to_string(r.other) + " bits" + (r.value == 1 ? " is" : " are") +
               " not supported (bits per sample: " + extendedLayouts() + ")";
    case RefusalKind::stripOffsetsMissing:
        return "StripOffsets or TileOffsets is missing";
    case RefusalKind::stripOffsetsEmpty:
        return "the strip or tile offsets have no values";
    case RefusalKind::firstStripOffsetZero:
        return "the first strip's or tile's offset is 0: the file holds no image data";
    default:
        return "";
    }
}

} // namespace

// The one table of the tool's words for every reason the reader and the import's checks
// record: each kind's text from the record's facts alone.
std::string reasonText(const RefusalReason& r, ModuleKind module) {
    // The extended words are tried first, and an empty text means that the standard words below
    // fit. A kind whose rule differs between the modules therefore needs a case in
    // extendedReasonText, or the extended module will state the standard limit.
    if (module == ModuleKind::extended)
        if (std::string text = extendedReasonText(r); !text.empty())
            return text;
    const std::string tag = tagName(r.tag);
    const std::string unread = "the image data could not be read: ";
    switch (r.kind) {
    case RefusalKind::none:
        return "";
    case RefusalKind::headerUnreadable:
        // The record's size tells a file too short for the 8-byte header from one that is long
        // enough but could not be read.
        if (r.size < 8)
            return "the file is " + bytes(r.size) + ", shorter than a TIFF header (8)";
        return "the header could not be read";
    case RefusalKind::notTiff: {
        // The record carries the file's first eight bytes in two forms: list holds the first four,
        // one to an element, and value holds the next four with the earliest byte highest. A value
        // of 0x0D0A1A0A unpacks to 0D, 0A, 1A, 0A. The writer of the record and this unpacking
        // must keep the same order.
        const uint8_t first[8] = {uint8_t(r.list[0]),     uint8_t(r.list[1]),
                                  uint8_t(r.list[2]),     uint8_t(r.list[3]),
                                  uint8_t(r.value >> 24), uint8_t(r.value >> 16),
                                  uint8_t(r.value >> 8),  uint8_t(r.value)};
        // Four bytes in hex with three spaces take 11 characters and the terminator, as in "89 50
        // 4E 47", so 16 is enough.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", first[0], first[1], first[2],
                      first[3]);
        const std::string kind = knownSignature(first, sizeof first);
        return std::string("not a TIFF file (starts with ") + hex +
               (kind.empty() ? "" : ": " + kind) + ")";
    }
    case RefusalKind::wrongVersion:
        if (r.value == 43)
            return "BigTIFF is not supported: classic TIFF only";
        return "not a TIFF file (version " + std::to_string(r.value) +
               " in the header, 42 expected)";
    case RefusalKind::directoryUnreadable:
        return "the first directory (offset " + std::to_string(r.value) + ") lies " + pastTheEnd(r);
    case RefusalKind::entriesUnreadable:
        return "the first directory's " + std::to_string(r.count) + " entries run " + pastTheEnd(r);
    case RefusalKind::tiled:
        return "tiled image (" + tag + "): only images in strips are supported";
    case RefusalKind::fillOrder:
        return "fill order 2 (lowest bit first) is not supported";
    case RefusalKind::entryShape:
        return tag + " is " + std::to_string(r.count) + " " + typeName(r.type) +
               (r.count == 1 ? "" : "s") + ": " + expectedShape(r.tag) + " expected";
    case RefusalKind::bitsCount:
        if (r.count == 0)
            return "BitsPerSample has no values: 1, 3 or 4 expected";
        return std::to_string(r.count) + " samples per pixel" +
               (r.count == 2 ? " (e.g. gray + alpha)" : "") +
               " are not supported: 1, 3 or 4 (BitsPerSample has " + std::to_string(r.count) +
               " values)";
    case RefusalKind::bitsDiffer: {
        std::string list;
        // At most four depths are printed however large r.count is, which keeps the index within
        // the entries of list that the record fills.
        for (uint32_t i = 0; i < r.count && i < 4; ++i)
            list += (i ? ", " : "") + std::to_string(r.list[i]);
        return "BitsPerSample values differ (" + list + "): every sample must have the same depth";
    }
    case RefusalKind::valuesUnreadable:
        return "the " + std::to_string(r.count) + " values of " + tag + " lie " + pastTheEnd(r);
    case RefusalKind::stripCountTooLarge:
        return tag + " has " + std::to_string(r.count) + " values: at most " +
               std::to_string(r.other) + " strips are supported";
    case RefusalKind::stripCountsDiffer:
        return "StripOffsets and StripByteCounts have different counts (" +
               std::to_string(r.other) + " and " + std::to_string(r.count) + ")";
    // Type 3 is SHORT, the type a ColorMap should have. The loop tries 1536 values (9 bits) up to
    // 196608 (16 bits): a count of 3072 equals 3 << 10 and is reported as a 10-bit palette. A
    // count that matches none of them, or another type, gets the general words after the loop.
    case RefusalKind::colorMapShape:
        // A palette of b-bit samples has 3 x 2^b colour values.
        for (uint32_t bits = 9; bits <= 16 && r.type == 3; ++bits)
            if (r.count == 3u << bits)
                return std::to_string(bits) +
                       "-bit palette images are not supported: 8 bits at most (the ColorMap has " +
                       std::to_string(r.count) + " values)";
        return "ColorMap is " + std::to_string(r.count) + " " + typeName(r.type) +
               " values: at most " + std::to_string(r.other) + " SHORTs expected";
    case RefusalKind::sizeMissing:
        return tag + " is missing";
    case RefusalKind::sizeTooLarge:
        return tag + " " + std::to_string(r.value) + " is not supported: at most " +
               std::to_string(r.other);
    case RefusalKind::compressionUnsupported:
        return "compression " + named(r.value, compressionName(uint16_t(r.value))) +
               " is not supported: " + acceptedCompressions();
    case RefusalKind::predictorUnsupported:
        return "predictor " + named(r.value, r.value == 3 ? "floating point" : std::string()) +
               " is not supported: 1 (none), 2 (horizontal)";
    case RefusalKind::photometricUnsupported:
        return "photometric " + named(r.value, photometricName(uint16_t(r.value))) +
               " is not supported: min-is-white, min-is-black, RGB, palette";
    case RefusalKind::planarUnsupported:
        return "planar configuration " +
               named(r.value, r.value == 2 ? "separate planes" : std::string()) +
               " is not supported: 1 (contiguous)";
    case RefusalKind::layoutUnsupported:
        return std::to_string(r.value) + (r.value == 1 ? " sample of " : " samples of ") +
               std::to_string(r.other) + " bits" + (r.value == 2 ? " (e.g. gray + alpha)" : "") +
               (r.value == 1 ? " is" : " are") +
               " not supported (samples x bits: " + acceptedLayouts() + ")";
    case RefusalKind::sampleFormat:
        return sampleFormatText(r.value);
    case RefusalKind::stripOffsetsMissing:
        return "StripOffsets is missing";
    case RefusalKind::stripOffsetsEmpty:
        return "StripOffsets has no values";
    case RefusalKind::firstStripOffsetZero:
        return "the first strip's offset is 0: the file holds no image data";
    case RefusalKind::stripNotInTable:
        return unread + "the strip table ends after " + std::to_string(r.other) +
               (r.other == 1 ? " strip" : " strips") + ", before the image does";
    // The count is shown as a signed 32-bit number, so 0xFFFFFFFF reads as -1 rather than
    // 4294967295. The negative offset below is shown the same way, while stripPastEnd prints its
    // offset and count unsigned.
    case RefusalKind::stripByteCountInvalid:
        return unread + stripOf(r) + " has a byte count of " + std::to_string(int32_t(r.count)) +
               ", which the file (" + bytes(r.size) + ") cannot hold";
    case RefusalKind::stripOffsetNegative:
        return unread + stripOf(r) + " starts at offset " + std::to_string(int32_t(r.value)) +
               ", which cannot be reached";
    case RefusalKind::stripPastEnd:
        return unread + stripOf(r) + " (offset " + std::to_string(r.value) + ", " + bytes(r.count) +
               ") runs " + pastTheEnd(r);
    case RefusalKind::predictionNotUndoable:
        return "predictor " + std::to_string(r.value) +
               " (horizontal) needs 8-bit samples; the "
               "image has " +
               std::to_string(r.other) + "-bit samples";
    // The extended import's own checks (extendedReasonText has its words for the rest).
    case RefusalKind::bitLayoutUnsupported:
        return std::to_string(r.value) + " samples of 1 bit" +
               (r.count > 1 ? " in separate planes" : "") +
               " are not supported: 1-bit images of 1, 3 or 4 samples in one plane only";
    // r.value is the tile width and r.other the bits of a pixel. A TileWidth of 20 at 1 bit makes
    // rows of 20 bits, which end 4 bits into the third byte, so the next tile across could not
    // start on a byte.
    case RefusalKind::tileRowUnaligned:
        return "TileWidth " + std::to_string(r.value) + " at " + std::to_string(r.other) +
               (r.other == 1 ? " bit" : " bits") +
               " a pixel ends inside a byte: tiles side by side must start on a byte (TIFF "
               "asks for widths of a multiple of 16)";
    case RefusalKind::chunksAcrossTooMany:
        return std::to_string(r.value) + " tiles across" +
               (r.count > 1 ? " in each of " + std::to_string(r.count) + " planes" : "") +
               " are more than the import decodes side by side within its memory bound";
    }
    // Reached only by a kind without a case. refusalReason treats the empty text as no reason and
    // uses its generic sentence, so a new kind stays without a specific message until it gets a
    // case above.
    return "";
}

namespace {

// The operating system's word for what is there instead of a regular file.
std::string notAFile(fs::file_type type) {
    switch (type) {
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

// Words for a result code alone, with nothing taken from the file. The stage matters only for
// resultGeneralError, which at import points to the image data. isSpecificReason compares against
// this very text, so the sentences can change here without a change there.
std::string genericReason(ImportResult code, Stage stage) {
    switch (code) {
    case resultOpenFailed:
        return "open failed";
    case resultReadFailed:
        return "reading the file failed";
    case resultBadFile:
        return "not a TIFF file the plug-in can read";
    case resultUnsupportedEncoding:
        return "an encoding the plug-in does not support";
    case resultUnsupportedDepth:
        return "a pixel layout the plug-in does not support";
    case resultOutOfMemory:
        return "out of memory";
    case resultCannotCreateFrame:
        return "the host could not make a frame for the image";
    case resultGeneralError:
        return stage == Stage::import ? "the image data could not be read or decoded (a strip "
                                        "is cut short, corrupt or missing)"
                                      : "the plug-in failed";
    default:
        return "the plug-in refused the file";
    }
}

} // namespace

namespace {

// The tool's own host memory for the reader: plain heap blocks, safe on any thread (the
// reference host's blocks belong to the thread's current host).
struct ToolBlock {
    // Must stay the first member: a handle is the address of this pointer, and toolDisposeHandle
    // and toolHandleSize cast it back to the whole record.
    char* bytes;
    // The size that was asked for, which may be 0 although one byte is then allocated.
    std::size_t size;
};

// Gives a zero-filled block, or null for a negative size or when the heap is exhausted. A size of
// 0 still allocates one byte, because calloc may answer a request for 0 with null and that would
// look like a failure.
MemoryHandle toolNewHandle(int32_t bytes) {
    if (bytes < 0)
        return nullptr;
    auto* block = static_cast<ToolBlock*>(std::calloc(1, sizeof(ToolBlock)));
    if (!block)
        return nullptr;
    block->bytes = static_cast<char*>(std::calloc(bytes > 0 ? std::size_t(bytes) : 1, 1));
    block->size = std::size_t(bytes);
    // The record is released when its data cannot be had, so a failed call leaves nothing
    // allocated.
    if (!block->bytes) {
        std::free(block);
        return nullptr;
    }
    // The handle is the address of the block pointer, the record's first member.
    return &block->bytes;
}

// Takes only handles made by toolNewHandle. The data goes first, since its pointer lives in the
// record that is freed next; a null handle is answered with -1 and changes nothing.
int32_t toolDisposeHandle(MemoryHandle handle) {
    if (!handle)
        return -1;
    auto* block = reinterpret_cast<ToolBlock*>(handle);
    std::free(block->bytes);
    std::free(block);
    return 0;
}

// The handle must not be null; runReader calls this only after testing its block.
std::size_t toolHandleSize(MemoryHandle handle) {
    return reinterpret_cast<const ToolBlock*>(handle)->size;
}

// The table handed to the readers as the host's memory functions. Only the new and dispose entries
// are filled and the rest stay zero, so a reader that needs another memory function needs its
// entry set here first. The table is static, so the returned pointer stays valid for the whole
// run.
const void* toolMemoryCallbacks() {
    alignas(8) static unsigned char table[HostMemoryCallbacks::size] = {};
    // The initialiser of a local static runs once, even when several threads arrive together, so
    // the table is complete before any caller gets it and is not written here again.
    static const bool filled = [] {
        HostMemoryCallbacks::NewHandle::set(table, toolNewHandle);
        HostMemoryCallbacks::DisposeHandle::set(table, toolDisposeHandle);
        return true;
    }();
    (void)filled;
    return table;
}

} // namespace

namespace {

// Opens path as the plug-in's open does and runs the module's reader on it. What is not a
// regular file, or cannot be opened, is answered without reading it.
Diagnosis runReader(const fs::path& path, DirectoryFacts& facts, ModuleKind module) {
    // Each failure before the reader runs returns its own words and leaves facts as the caller
    // made them. The order matters: the name is converted first, devices are recognised by name,
    // and the file type is checked before the open, so a FIFO is refused without being opened.
    std::u16string wide;
    if (!pluginPath(path, wide))
        return {resultOpenFailed, "the name is not valid UTF-8, which the plug-in's UTF-16 "
                                  "path needs"};
    // Windows has no file status for its devices (NUL, CON, ...): named before they are looked up.
    if (const std::string device = deviceName(path); !device.empty())
        return {resultOpenFailed, "a device (" + device + "), not a file"};
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec)
        return {resultOpenFailed, "open failed: " + ec.message()};
    if (status.type() != fs::file_type::regular) {
        std::string what = notAFile(status.type());
        if (status.type() == fs::file_type::directory)
            what += " (--recursive reads the files in it)";
        return {resultOpenFailed, what};
    }
    FileObject file;
    // Cleared so that an open that fails without setting errno is not explained by an older error;
    // it then gets "cannot read it".
    errno = 0;
    if (file.open(wide.c_str(), FileObject::accessShared, FileObject::accessShared,
                  FileObject::dispositionOpenExisting, FileObject::attributesNormal, false) < 0) {
        // Taken at once, because building the strings below may allocate and change errno.
        const int error = errno;
        return {resultOpenFailed,
                std::string("open failed: ") + (error ? std::strerror(error) : "cannot read it")};
    }
    facts.fileSize = file.fileSize();
    MemoryHandle block = nullptr;
    // The reader returns its facts in a handle made by the table above and its refusal in
    // facts.report. When the extended reader runs as well, it is given the same block and report,
    // so the later steps need not know which reader filled them.
    facts.result = readTiffDirectory(file, &block, true, toolMemoryCallbacks(), &facts.report);
    // As the extended module's open: what the standard subset refuses for its content (not a
    // failed read, not memory running out) is the extended reader's.
    if (module == ModuleKind::extended && facts.result != resultOk &&
        facts.result != resultReadFailed) {
        facts.result =
            readExtendedDirectory(file, &block, true, toolMemoryCallbacks(), &facts.report);
        facts.extendedBlock = true;
    }
    file.close();
    if (block) {
        // The bytes are copied into the vector before the handle is disposed of, so facts owns its
        // block and can outlive this call. The size comes from the tool's own record of the
        // allocation.
        const char* bytes = blockBytes(block);
        facts.block.assign(bytes, bytes + toolHandleSize(block));
        (void)toolDisposeHandle(block);
    } else if (facts.result == resultOk) {
        facts.result = resultOutOfMemory; // as the open selector answers a reader without memory
    }
    // The flag was set when the extended reader ran, whether or not that succeeded. Without a
    // block there is no layout to speak of, so it is cleared, and diagnoseImport can choose its
    // strip source by the flag alone.
    facts.extendedBlock = facts.extendedBlock && !facts.block.empty();
    Diagnosis d{facts.result, reasonText(facts.report.refusal, module), facts.report.refusal.kind};
    // Running out of memory says nothing about the file, and the record may hold no reason for it,
    // so it gets fixed words whatever reasonText gave.
    if (d.result == resultOutOfMemory)
        d.reason = "out of memory";
    return d;
}

} // namespace

Diagnosis diagnoseImport(const fs::path& path, ImportResult code, ModuleKind module) {
    DirectoryFacts facts;
    // If the directory cannot be read now, the import cannot be explained from it. The empty
    // Diagnosis has no reason, which sends refusalReason to its generic sentence.
    if (runReader(path, facts, module).result != resultOk)
        return {};
    const TiffImageInfo::Image layout = TiffImageInfo::readImage(facts.block.data());
    // A zero width or height explains a missing frame without reading any strip. With both sizes
    // nonzero, or another code, the image data is read below.
    if (code == resultCannotCreateFrame && (layout.width == 0 || layout.height == 0))
        return {code, "the host could not make a frame of " + std::to_string(layout.width) + " x " +
                          std::to_string(layout.height) + " pixels"};
    // The plug-in's own strip source reads the file as the import does, and records where and
    // why it ends.
    std::u16string wide;
    // runReader has closed its own file by now, so the image data needs a second open with the
    // same access and sharing.
    FileObject file;
    if (!pluginPath(path, wide) ||
        file.open(wide.c_str(), FileObject::accessShared, FileObject::accessShared,
                  FileObject::dispositionOpenExisting, FileObject::attributesNormal, false) < 0)
        return {};
    RefusalReason why;
    if (facts.extendedBlock) {
        // A block of the extended layout: the extended import's own source reads it.
        why = extendedimport::readImageThrough(facts.block, file);
    } else {
        // The standard source takes the address of a block pointer, the form a handle has, so a
        // local pointer to the vector's bytes serves without an allocation. The vector keeps
        // ownership and must not be resized during the call.
        char* bytes = reinterpret_cast<char*>(facts.block.data());
        why = readImageThrough(&bytes, file);
    }
    file.close();
    // A standard block imports by the standard rules in either module.
    return {resultOf(why.kind),
            reasonText(why, facts.extendedBlock ? ModuleKind::extended : ModuleKind::standard),
            why.kind};
}

// The Diagnosis is dropped because facts.result and facts.report hold the reader's answer. A path
// that fails before the reader runs leaves facts as constructed, with an empty block.
DirectoryFacts readDirectoryFacts(const fs::path& path, ModuleKind module) {
    DirectoryFacts facts;
    (void)runReader(path, facts, module);
    return facts;
}

Diagnosis diagnoseOpen(const fs::path& path, ModuleKind module) {
    DirectoryFacts facts;
    return runReader(path, facts, module);
}

// Both conditions are needed: a file the standard reader accepts gives resultOk without an
// extended block, and an extended reader that refuses may still have been asked. True means that
// the extended reader was the one that took the file.
bool extendedModuleReads(const fs::path& path) {
    DirectoryFacts facts;
    return runReader(path, facts, ModuleKind::extended).result == resultOk && facts.extendedBlock;
}

std::string refusalReason(const fs::path& path, ImportResult code, Stage stage, ModuleKind module) {
    const Diagnosis d =
        stage == Stage::open ? diagnoseOpen(path, module) : diagnoseImport(path, code, module);
    // A different code means that this run met something other than what the caller saw, for
    // example because the file has changed since. Its reason would then explain the wrong failure,
    // so the caller's code gets its generic words.
    if (d.result != code || d.reason.empty())
        return genericReason(code, stage);
    // The hint is for users of the standard module whose file the extended one would open, and it
    // costs another read of the directory. It is added only to a specific reason at the open
    // stage, never to a generic sentence.
    if (module == ModuleKind::standard && stage == Stage::open && extendedModuleReads(path))
        return d.reason + extendedModuleNote;
    return d.reason;
}

// Compares the text itself, so code and stage must be the ones refusalReason was called with;
// another stage could make the generic sentence for resultGeneralError look specific.
bool isSpecificReason(const std::string& reason, ImportResult code, Stage stage) {
    return reason != genericReason(code, stage);
}

} // namespace qvcli
