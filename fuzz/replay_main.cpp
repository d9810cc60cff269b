// A plain main for the fuzz targets when they are built without libFuzzer: replays every file
// named on the command line (directories are walked), so corpora and regression inputs run as
// ordinary tests under any compiler, sanitizer or valgrind.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // An exactly sized copy, so a one-byte over-read is caught.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    int failures = 0;
    long replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
                if (!e.is_regular_file())
                    continue;
                failures += replay(e.path());
                ++replayed;
            }
        } else {
            failures += replay(p);
            ++replayed;
        }
    }
    std::printf("replayed %ld inputs\n", replayed);
    return failures ? 1 : 0;
}
