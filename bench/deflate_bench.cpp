// Output throughput of the Deflate strip decoder (with the prediction undone, as the import
// does) and of libtiff reading the same strips (TIFFReadEncodedStrip), measured in alternation
// within every iteration; where the build found libdeflate, also that library inflating the
// same strips whole (the candidate the inflate library was picked against). Images: photo-like
// RGB and gray at 3840 x 2160, 16 rows a strip, libtiff's default level, with and without
// prediction; and any TIFF files named after the options (Deflate strips of 8-bit samples).
//
//   quorvane_deflate_bench [--benchmark_filter=...] [FILE.tif...]
//
// Counters: ours_MBps (whole strips), streamed_MBps (the resumable form, as a streamed strip
// goes), libtiff_MBps and libdeflate_MBps (decoded bytes per second, 1 MB = 10^6 bytes) and
// ratio = ours / libtiff.
#include "alternation.h"
#include "codecs/deflate_strip.h"
#include "codecs/predictor.h"
#include "libtiff_rival.h"

#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/helpers/libtiff_writer.h"

#include <benchmark/benchmark.h>

#if defined(QUORVANE_BENCH_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// One image to measure, in both forms the decoders need: the whole file for libtiff, the separate
// strips for the others. The decoded strips serve as the expected answer and give each strip's
// output length.
struct Subject {
    std::string name;
    codectest::MemoryFile file;
    codectest::StripSet strips;
    int samples = 1;
    int width = 0;
    bool predicted = false;
    // Bytes in one row; dividing a strip's decoded length by it gives the rows to undo prediction
    // on.
    int64_t rowBytes = 0;
    int64_t outputBytes = 0;
};

// The elements are held by pointer so that a Subject keeps its address while the vector grows; the
// registered benchmarks keep raw pointers to them until they have run.
std::vector<std::unique_ptr<Subject>>& subjects() {
    static std::vector<std::unique_ptr<Subject>> all;
    return all;
}

// Adds the file only if it passes the checks below; otherwise it returns without a message, and no
// benchmark appears under that name.
void addSubject(std::string name, codectest::MemoryFile file) {
    auto s = std::make_unique<Subject>();
    s->name = std::move(name);
    s->file = std::move(file);
    codectest::StripTags tags;
    if (!codectest::readStripTags(s->file, &tags))
        return;
    s->rowBytes = tags.rowBytes;
    // Values 8 and 32946 are TIFF's two Deflate codes, both accepted. Samples must have 8 bits
    // because the prediction step below is given the sample count and width but no bit depth.
    if (tags.tiled || tags.bits != 8 || (tags.compression != 8 && tags.compression != 32946))
        return;
    s->samples = tags.samples;
    s->width = int(tags.width);
    s->predicted = tags.predictor == 2;
    s->strips = codectest::readStrips(s->file);
    for (const auto& d : s->strips.decoded)
        s->outputBytes += int64_t(d.size());
    subjects().push_back(std::move(s));
}

// Encodes a photo-like image through libtiff into memory, so the built-in subjects need no files
// on disk and pass through addSubject like any file from the command line.
codectest::MemoryFile madeImage(int samples, bool predicted) {
    qvtest::LibtiffStrips image;
    image.width = 3840;
    image.height = 2160;
    image.samples = uint16_t(samples);
    image.rowsPerStrip = 16;
    image.compression = COMPRESSION_ADOBE_DEFLATE;
    image.predictor = predicted ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE;
    image.photometric = samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    codectest::MemoryFile file;
    TIFF* tif = codectest::openMemoryTiff(file, "w");
    qvtest::setStripTags(tif, image);
    qvtest::writeEncodedStrips(tif, image, codectest::photoLike(3840, 2160, samples, 17).data());
    // Closing makes libtiff write out the directory, so the memory file is complete only after
    // this call.
    TIFFClose(tif);
    return file;
}

// Checks every strip in both of our forms first and times them only if all match, so no rate is
// reported for wrong output. The buffers are allocated once, outside the timed loop.
void compareWithLibtiff(benchmark::State& state, const Subject& s) {
    // Every strip is decoded into the start of the same buffer, so it has to hold the longest one.
    size_t largest = 0;
    for (const auto& d : s.strips.decoded)
        largest = std::max(largest, d.size());
    benchsupport::LibtiffRival libtiff(state, s.file, largest);
    if (!libtiff.opened())
        return;
    std::vector<uint8_t> ours(largest);
    const size_t strips = s.strips.raw.size();
    // Inflates a strip whole, then undoes the prediction in place. The row count comes from the
    // strip's own length: 184320 bytes at 11520 a row (3840 RGB pixels) give 16 rows, and a
    // shorter last strip gives fewer.
    auto decodeOurs = [&](size_t i) {
        const auto& raw = s.strips.raw[i];
        const int64_t n = int64_t(s.strips.decoded[i].size());
        const bool ok = decodeDeflate(raw.data(), int64_t(raw.size()), ours.data(), n);
        if (s.predicted)
            undoHorizontalPrediction(ours.data(), n, s.samples, s.width, int32_t(n / s.rowBytes));
        return ok;
    };
#if defined(QUORVANE_BENCH_LIBDEFLATE)
    std::vector<uint8_t> candidate(largest);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    auto decodeCandidate = [&](size_t i) {
        const auto& raw = s.strips.raw[i];
        const int64_t n = int64_t(s.strips.decoded[i].size());
        // With a null pointer for the actual length, libdeflate reports success only if the output
        // is exactly n bytes, so a short result counts as a failure.
        const bool ok =
            libdeflate_zlib_decompress(inflater, raw.data(), raw.size(), candidate.data(),
                                       size_t(n), nullptr) == LIBDEFLATE_SUCCESS;
        if (s.predicted)
            undoHorizontalPrediction(candidate.data(), n, s.samples, s.width,
                                     int32_t(n / s.rowBytes));
        return ok;
    };
#endif
    // The resumable form as a streamed strip takes it: 256 KiB chunks, 16-row windows (zlib
    // only: streamed strips never go through libdeflate).
    std::unique_ptr<DeflateStream> stream(new DeflateStream);
    // Decodes one strip through the stream object, which startDeflate sets up anew for each strip.
    // Input and output advance separately: fed counts the raw bytes handed over, done the bytes
    // written.
    auto streamOurs = [&](size_t i) {
        const auto& raw = s.strips.raw[i];
        const int64_t n = int64_t(s.strips.decoded[i].size());
        // A strip of 16 rows or fewer fits in one window; a taller one, as a file from the command
        // line may have, is written window by window.
        const int64_t window = std::min<int64_t>(n, 16 * s.rowBytes);
        constexpr int64_t chunk = int64_t{256} << 10;
        startDeflate(*stream, n);
        int64_t fed = std::min<int64_t>(chunk, int64_t(raw.size()));
        // The last argument tells the stream that no more input follows. A raw strip of 300000
        // bytes is fed as 262144 bytes with false, then 37856 with true; one that fits in a chunk
        // is final at once.
        feedDeflate(*stream, raw.data(), fed, fed == int64_t(raw.size()));
        int64_t done = 0;
        for (;;) {
            // The space offered shrinks to what is left of the strip, so the last step cannot
            // write past n.
            const StreamStep step =
                decodeDeflateStep(*stream, ours.data() + done, std::min(window, n - done));
            done += step.written;
            // Each step has three outcomes: needInput hands over the next chunk, windowFull simply
            // goes round again with the output moved on, and any other status finishes the strip,
            // successfully only if it is ended.
            if (step.status == StreamStatus::needInput) {
                const int64_t next = std::min<int64_t>(chunk, int64_t(raw.size()) - fed);
                feedDeflate(*stream, raw.data() + fed, next, fed + next == int64_t(raw.size()));
                fed += next;
            } else if (step.status != StreamStatus::windowFull) {
                // Prediction is undone once over the complete strip here, not window by window,
                // which is possible because all windows lie one after another in the same buffer.
                if (s.predicted)
                    undoHorizontalPrediction(ours.data(), n, s.samples, s.width,
                                             int32_t(n / s.rowBytes));
                return step.status == StreamStatus::ended;
            }
        }
    };
    // Both forms write to the same buffer, so each is compared directly after its own run.
    for (size_t i = 0; i < strips; ++i) {
        const auto& d = s.strips.decoded[i];
        if (!streamOurs(i) || std::memcmp(ours.data(), d.data(), d.size()) != 0) {
            state.SkipWithError("the resumable form disagrees");
            return;
        }
        if (!decodeOurs(i) || std::memcmp(ours.data(), d.data(), d.size()) != 0) {
            state.SkipWithError("decoders disagree");
            return;
        }
    }

    // stripRun copies the lambda, but the lambda refers to the buffers and the stream by
    // reference, so these must outlive the timed loop.
    auto runOurs = benchsupport::stripRun(strips, decodeOurs, ours.data());
    auto runLibtiff = [&] { libtiff.decodeStrips(strips); };
    auto runStreamed = benchsupport::stripRun(strips, streamOurs, ours.data());
#if defined(QUORVANE_BENCH_LIBDEFLATE)
    auto runCandidate = benchsupport::stripRun(strips, decodeCandidate, candidate.data());
    const auto times =
        benchsupport::alternate(state, runOurs, runLibtiff, runStreamed, runCandidate);
#else
    // The times come back in argument order: 0 ours, 1 libtiff, 2 streamed and, where built in, 3
    // libdeflate. The indexes below rely on it.
    const auto times = benchsupport::alternate(state, runOurs, runLibtiff, runStreamed);
#endif

    // Each run decodes every strip once per iteration, so this one total serves all the rates. It
    // is taken after the loop, when the iteration count is final.
    const double bytes = double(s.outputBytes) * double(state.iterations());
    benchsupport::reportRates(state, bytes, times[0], times[1], "ours_MBps", "libtiff_MBps");
    state.counters["streamed_MBps"] = benchsupport::megaRate(bytes, times[2]);
#if defined(QUORVANE_BENCH_LIBDEFLATE)
    state.counters["libdeflate_MBps"] = benchsupport::megaRate(bytes, times[3]);
    libdeflate_free_decompressor(inflater);
#endif
    state.counters["input_KB"] = double(s.file.bytes.size()) / 1e3;
}

} // namespace

// Does the steps of runBenchmarks itself, because that helper rejects arguments it does not know,
// and here those are file names. Initialize has to come first: it removes its own options from
// argv, so the loop below sees only the files.
int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    benchmark::Initialize(&argc, argv);
    addSubject("rgb8_3840x2160_rps16", madeImage(3, false));
    addSubject("rgb8_pred2_3840x2160_rps16", madeImage(3, true));
    addSubject("gray8_3840x2160_rps16", madeImage(1, false));
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        codectest::MemoryFile file;
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string name = argv[i];
        addSubject(name.substr(name.find_last_of('/') + 1), std::move(file));
    }
    // Registration waits until all subjects are in the list, and must precede
    // RunSpecifiedBenchmarks, which runs only what is registered by then.
    for (const auto& s : subjects()) {
        const Subject* subject = s.get();
        benchmark::RegisterBenchmark(s->name.c_str(), [subject](benchmark::State& st) {
            compareWithLibtiff(st, *subject);
        })->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
