// Decodes every strip of one benchmark image once, by the plug-in's decoders or by libtiff, for
// counting instructions under callgrind (the decoding sits in decodeAll, the setup outside it):
//
// clang-format off
//   valgrind --tool=callgrind --toggle-collect='*decodeAll*' quorvane_codec_profile <case> ours|libtiff
// clang-format on
//
// Without arguments it lists the cases. It prints the decoded byte count to divide by.
#include "codec_subjects.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using codecbench::Subject;

[[gnu::noinline]] void decodeAll(const Subject& s, bool ours, TIFF* tif, uint8_t* out,
                                 size_t stripBytes) {
    const int strips = s.layout.stripCount();
    for (int i = 0; i < strips; ++i) {
        if (ours)
            codecbench::decodeOurs(s.layout, s.strips.raw[size_t(i)], s.layout.rowsInStrip(i), out,
                                   int32_t(s.strips.decoded[size_t(i)].size()));
        else
            TIFFReadEncodedStrip(tif, uint32_t(i), out, tmsize_t(stripBytes));
    }
}

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    const codecbench::Case* chosen = nullptr;
    for (const auto& c : codecbench::cases)
        if (argc == 3 && std::strcmp(argv[1], c.name) == 0)
            chosen = &c;
    if (chosen == nullptr ||
        (std::strcmp(argv[2], "ours") != 0 && std::strcmp(argv[2], "libtiff") != 0)) {
        std::fprintf(stderr, "usage: %s <case> ours|libtiff\ncases:\n", argv[0]);
        for (const auto& c : codecbench::cases)
            std::fprintf(stderr, "  %s\n", c.name);
        return 2;
    }
    Subject s = codecbench::makeSubject(*chosen);
    codectest::MemoryFile file = s.file;
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    if (tif == nullptr)
        return 1;
    const size_t stripBytes = size_t(s.layout.rowsPerStrip) * size_t(s.layout.rowBytes());
    std::vector<uint8_t> out(stripBytes);
    decodeAll(s, std::strcmp(argv[2], "ours") == 0, tif, out.data(), stripBytes);
    TIFFClose(tif);
    std::printf("%lld decoded bytes\n", static_cast<long long>(s.outputBytes));
    return 0;
}
