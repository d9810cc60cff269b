// Compiled as the extended floors are (QUORVANE_EXTENDED): the codec rows, StripStream and
// ExtendedSource named here are the extended build's.
#include "extended_reading.h"

#include "fileio/file_object.h"
#include "frame/extended_import.h"
#include "tiff/extended_image_info.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>

#if !defined(QUORVANE_EXTENDED)
#error "extended_reading.cpp reads with the extended build's codecs: compile it as they are"
#endif

namespace qvcli::extendedimport {

namespace {

namespace X = ExtendedImageInfo;

constexpr int32_t bandRows = 16;

} // namespace

RefusalReason readImageThrough(std::vector<uint8_t>& block, FileObject& file) {
    RefusalReason why;
    char* bytes = reinterpret_cast<char*>(block.data());
    ExtendedSource source(&bytes, file, &why);
    if (!source.open())
        return why;
    const int32_t width = X::Width::get(block.data());
    const int32_t height = X::Height::get(block.data());
    const int32_t stride = 4 * std::max<int32_t>(width, 1);
    std::vector<uint8_t> band(static_cast<std::size_t>(stride) * bandRows);
    int32_t count = 0;
    for (int32_t done = 0; done < height; done += count)
        if (!source.next(bandRows, band.data(), stride, count) || count < 1)
            break;
    return why;
}

} // namespace qvcli::extendedimport
