#include "describe/describe.h"

#include "codecs/strip_codecs.h"
#include "describe/localization.h"
#include "platform/platform.h"
#include "tiff/tiff_image_info.h"

#include <cstring>

namespace {

// The extended module names itself apart, so that a user can tell the two wherever a host lists
// importers; the file type and extensions are the same.
#if defined(QUORVANE_EXTENDED)
constexpr const char* nameKey =
    "$$$/Vextrona/Importers/Quorvane/ExtendedName=TIFF image file (extended)";
constexpr const char* shortNameKey =
    "$$$/Vextrona/Importers/Quorvane/ExtendedShortName=TIFF (extended)";
#else
constexpr const char* nameKey = "$$$/Vextrona/Importers/Quorvane/Name=TIFF image file";
constexpr const char* shortNameKey = "$$$/Vextrona/Importers/Quorvane/ShortName=TIFF";
#endif

constexpr const char* compressionKey = "$$$/Vextrona/Importers/Quorvane/Compression=Compression = ";
constexpr const char* byteOrderKey = "$$$/Vextrona/Importers/Quorvane/ByteOrder=Byte Ordering = ";
constexpr const char* intelKey = "$$$/Vextrona/Importers/Quorvane/Intel=Intel\n";
constexpr const char* macintoshKey = "$$$/Vextrona/Importers/Quorvane/Macintosh=Macintosh\n";

constexpr int32_t extensionListId = 10000;
constexpr const char16_t* extensionListType = u"TEXT";

// The localized text of key into out[0..outSize), zero-terminated; false when it was cut.
bool putLocalized(const char* key, char* out, std::size_t outSize, std::size_t* written) {
    const LocalizedText text = localize(key);
    return toNarrowString(text.units, text.length, out, outSize, written);
}

// The compression's name from its row; a value without one reads as uncompressed.
const char* methodKey(uint16_t compression) {
    const StripCodec* codec = stripCodecOf(compression);
    if (!codec)
        codec = stripCodecOf(static_cast<uint16_t>(TiffImageInfo::compressionNone));
    return codec->descriptionKey;
}

} // namespace

ImportResult describeFormatFrom(platform::ModuleObject* module, intptr_t formatIndex,
                                void* record) {
    namespace R = FormatDescriptorRecord;
    if (formatIndex != 0)
        return resultBadIndex;
    char* bytes = static_cast<char*>(record);
    R::FileType::set(record, fileTypeTiff);
    // A name too long for its field keeps what fits: being cut is no failure here.
    std::size_t written = 0;
    (void)putLocalized(nameKey, bytes + R::displayNameOffset, R::displayNameSize, &written);
    (void)putLocalized(shortNameKey, bytes + R::shortNameOffset, R::shortNameSize, &written);
    if (module != nullptr) {
        int32_t size = 0;
        if (const uint8_t* list = module->loadResource(extensionListId, extensionListType, &size)) {
            if (size > 0)
                std::memcpy(bytes + R::extensionListOffset, list, std::size_t(size));
            module->releaseResource(list);
        }
    }
    R::FormatFlags::set(record, R::formatFlagsValue);
    return resultOk;
}

ImportResult describeFile(void*, intptr_t, void* record) {
    const MemoryHandle privateData = DescriptionRecord::PrivateData::get(record);
    if (!privateData)
        return resultGeneralError;
    const char* info = blockBytes(privateData);
    const auto compression = static_cast<uint16_t>(TiffImageInfo::Compression::get(info));
    const bool intel = TiffImageInfo::ByteOrder::get(info) == TiffImageInfo::byteOrderIntel;

    const char* const pieces[] = {compressionKey, methodKey(compression), byteOrderKey,
                                  intel ? intelKey : macintoshKey};
    char* text = DescriptionRecord::DescriptionText::get(record);
    std::size_t used = 0;
    for (const char* key : pieces) {
        // Each piece starts at the zero that ends the text so far. Once one is cut the text
        // stays a prefix of the whole: nothing more is appended.
        std::size_t written = 0;
        const bool whole =
            putLocalized(key, text + used, DescriptionRecord::textBufferSize - used, &written);
        used += written;
        if (!whole)
            break;
    }
    return resultOk;
}
