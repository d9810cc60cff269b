// The strip decoders alone on the strips of real files: the plug-in's decoder beside the plain
// reference form it replaces, the same strips in the same process, interleaved round by round.
//
//   quorvane_file_decode_bench [--rounds N] FILE...
//
// Prints per file the median and the best ms over all strips of each, MB/s of decoded bytes
// (median), and whether both gave the same bytes; then the same strips streamed as the import
// streams a large strip (16-row bands from 256 KiB chunks, prediction band by band), against
// the plug-in's whole-strip decode; then the whole-strip decode in each form the processor has
// (decoder_forms.h), forced in turn, interleaved round by round.
#include "codecs/decoder_forms.h"
#include "codecs/predictor.h"
#include "codecs/strip_codecs.h"
#include "frame/decode_strip.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/reference_decoders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the tags into a StripLayout, the form the decoders and the reference take. It returns
// false only if libtiff cannot open the file; the caller sorts out uncompressed images.
bool layoutOf(codectest::MemoryFile& file, codectest::StripLayout& l) {
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0, rps = 0;
    uint16_t spp = 1, bps = 1, comp = 1, pred = 1, photo = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter supplies the TIFF default when a file leaves the tag out.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    // Only codecs with prediction know the tag; asking a PackBits file sets pred to 0.
    if (comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE)
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &pred);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
    TIFFClose(tif);
    // RowsPerStrip defaults to the largest 32-bit value, meaning one strip for the whole image.
    // Limiting it to the height keeps the cast to int in range and the strip buffers at image
    // size.
    l = codectest::stripLayout(int(w), int(h), spp, bps, int(std::min(rps, h)), comp, pred, photo);
    return true;
}

// The plain form of the layout's decoder.
void decodeReference(const codectest::StripLayout& l, const std::vector<uint8_t>& raw, int rows,
                     uint8_t* out, int32_t outLen) {
    const int32_t n = int32_t(raw.size());
    // Only these three codings have a plain form here; for others the switch writes nothing to
    // out.
    switch (l.compression) {
    case COMPRESSION_LZW:
        (void)codectest::referenceLzw(raw.data(), n, out, outLen);
        break;
    case COMPRESSION_PACKBITS:
        codectest::referencePackBits(raw.data(), n, out, outLen);
        break;
    case COMPRESSION_CCITTRLE:
        (void)codectest::referenceModifiedHuffman(raw.data(), n, out, int16_t(rows),
                                                  int16_t(l.width));
        break;
    default:
        break;
    }
    if (l.predictor == PREDICTOR_HORIZONTAL)
        (void)undoHorizontalPrediction(out, outLen, l.samples, l.width, rows);
}

// One strip as the strip source streams it: bands of 16 rows into band[], each copied to out when
// out is given (for the comparison), chunks of the stored bytes as reads would give them.
void decodeStreamed(const TiffImageInfo::Image& coding, StripStream& stream,
                    const std::vector<uint8_t>& raw, int rows, std::vector<uint8_t>& band,
                    uint8_t* out) {
    constexpr int64_t chunk = int64_t{256} << 10;
    if (!startImageStripStream(coding, stream, rows))
        return;
    const int64_t size = int64_t(raw.size());
    // As in a read loop, fed counts the stored bytes handed over so far, and the flag passed with
    // each chunk is true once it reaches size. A strip up to 256 KiB is fed in one go.
    int64_t fed = std::min(chunk, size);
    feedStripStream(stream, raw.data(), fed, fed == size);
    bool stopped = false;
    for (int done = 0; done < rows;) {
        // The last band takes the remaining rows: a strip of 40 rows goes as 16, 16 and 8.
        const int count = std::min(16, rows - done);
        const int64_t length = int64_t{count} * coding.rowBytes;
        int64_t filled = 0;
        // One band can take several steps, since input may run out in the middle of it; filled
        // keeps the place, so decoding resumes where it stopped.
        while (!stopped && filled < length) {
            const StreamStep step =
                decodeStripStreamStep(stream, band.data() + filled, length - filled);
            filled += step.written;
            if (step.status == StreamStatus::needInput) {
                const int64_t n = std::min(chunk, size - fed);
                feedStripStream(stream, raw.data() + fed, n, fed + n == size);
                fed += n;
            } else if (step.status != StreamStatus::windowFull || step.written == 0) {
                // Reached at the end of the data, on an error, or when a step reports a full
                // window without writing anything, which would otherwise loop forever. The flag
                // outlasts the band, so later bands take no more steps.
                stopped = true;
            }
        }
        // The band buffer is reused, so whatever the decoder did not fill still holds the previous
        // band's rows; zeroing it keeps them out of the output.
        std::memset(band.data() + filled, 0, size_t(length - filled));
        (void)undoPrediction(coding, band.data(), length, count);
        if (out)
            std::memcpy(out + int64_t{done} * coding.rowBytes, band.data(), size_t(length));
        // Advances even after decoding has stopped, so every row of the strip is produced, as
        // zeros before prediction is undone where data ran out.
        done += count;
    }
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: of four samples, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The fastest round is the one least disturbed by other work on the machine, so it is shown beside
// the median.
double best(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    // An odd number of rounds makes the median the true middle sample.
    int rounds = 9;
    std::vector<std::string> files;
    // --rounds counts as an option only with a value after it; as the last argument it is taken
    // for a file name. Text that atoi reads as 0 is raised to 1, so every measurement has at least
    // one sample.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--rounds N] FILE...\n", argv[0]);
        return 2;
    }
    std::printf("%-34s %9s %9s %9s %9s %9s %6s  same\n", "file", "ours ms", "(best)", "plain ms",
                "(best)", "ours MB/s", "ratio");
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        codectest::MemoryFile file;
        file.bytes.assign(std::istreambuf_iterator<char>(in), {});
        codectest::StripLayout l;
        // Uncompressed images are turned away with those that cannot be opened, as there is no
        // decoding to measure.
        if (!layoutOf(file, l) || l.compression == COMPRESSION_NONE) {
            std::printf("%-40s not a compressed strip image\n", path.c_str());
            continue;
        }
        const codectest::StripSet strips = codectest::readStrips(file);
        const TiffImageInfo::Image coding = codectest::stripCoding(l);
        const size_t stripBytes = size_t(l.rowsPerStrip) * size_t(l.rowBytes());
        // Ours with the slack the import's strip buffers keep past the rows.
        std::vector<uint8_t> ours(stripBytes + stripDecodeSlack), plain(stripBytes);
        bool same = true;
        int64_t bytes = 0;
        const int count = int(strips.raw.size());
        // Decodes all strips one after another into the start of the same buffer, so only the last
        // remains afterwards. That is enough for timing; the comparison needs its own loop, which
        // checks each strip before the next overwrites it.
        const auto runAll = [&](bool useOurs, uint8_t* out) {
            for (int s = 0; s < count; ++s) {
                const int32_t n = int32_t(strips.decoded[size_t(s)].size());
                if (useOurs)
                    (void)decodeStrip(coding, strips.raw[size_t(s)].data(),
                                      int32_t(strips.raw[size_t(s)].size()), out,
                                      n + stripDecodeSlack, l.rowsInStrip(s));
                else
                    decodeReference(l, strips.raw[size_t(s)], l.rowsInStrip(s), out, n);
            }
        };
        for (int s = 0; s < count; ++s) {
            const int32_t n = int32_t(strips.decoded[size_t(s)].size());
            bytes += n;
            // Both buffers are cleared because the comparison covers the full stripBytes, beyond
            // the end of a short last strip. Bytes left by the strip before would otherwise be
            // compared too.
            std::memset(ours.data(), 0, stripBytes);
            std::memset(plain.data(), 0, stripBytes);
            (void)decodeStrip(coding, strips.raw[size_t(s)].data(),
                              int32_t(strips.raw[size_t(s)].size()), ours.data(),
                              n + stripDecodeSlack, l.rowsInStrip(s));
            decodeReference(l, strips.raw[size_t(s)], l.rowsInStrip(s), plain.data(), n);
            same = same && std::memcmp(ours.data(), plain.data(), stripBytes) == 0;
        }
        std::vector<double> oursMs, plainMs;
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 2; ++k) {
                // The order flips with each round: ours then plain in round 0, plain then ours in
                // round 1, so neither gains from always running second.
                const bool useOurs = (r + k) % 2 == 0;
                const Clock::time_point t0 = Clock::now();
                runAll(useOurs, useOurs ? ours.data() : plain.data());
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                (useOurs ? oursMs : plainMs).push_back(ms);
            }
        const double o = median(oursMs), p = median(plainMs);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Bytes per millisecond divided by 1000 are MB/s: 24883200 bytes in 50 ms give 498. The
        // ratio is plain time over ours, so above 1 ours is faster.
        std::printf("%-34s %9.3f %9.3f %9.3f %9.3f %9.0f %6.2f  %s\n", name.c_str(), o,
                    best(oursMs), p, best(plainMs), bytes / o / 1e3, p / o, same ? "yes" : "NO");

        // Streamed, against the whole-strip decode.
        std::unique_ptr<StripStream> stream(new StripStream);
        // Holds one band of 16 rows, the most decodeStreamed fills at a time, and is shared by all
        // strips.
        std::vector<uint8_t> band(size_t(16) * size_t(l.rowBytes()));
        bool streamedSame = true;
        for (int s = 0; s < count; ++s) {
            const int32_t n = int32_t(strips.decoded[size_t(s)].size());
            std::memset(ours.data(), 0, stripBytes);
            (void)decodeStrip(coding, strips.raw[size_t(s)].data(),
                              int32_t(strips.raw[size_t(s)].size()), ours.data(), n,
                              l.rowsInStrip(s));
            // The plain buffer is free again after the first table row, so it collects the
            // streamed bands here, for comparison with the whole-strip result in ours.
            decodeStreamed(coding, *stream, strips.raw[size_t(s)], l.rowsInStrip(s), band,
                           plain.data());
            streamedSame = streamedSame && std::memcmp(ours.data(), plain.data(), size_t(n)) == 0;
        }
        std::vector<double> streamedMs;
        // The whole-strip decode is timed afresh in alternation with streaming, so the earlier
        // samples must not mix into its median.
        oursMs.clear();
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 2; ++k) {
                const bool whole = (r + k) % 2 == 0;
                const Clock::time_point t0 = Clock::now();
                // The timed streaming passes no output pointer: bands are decoded and overwritten,
                // and the copying needed for the comparison stays out of the measured time.
                if (whole)
                    runAll(true, ours.data());
                else
                    for (int s = 0; s < count; ++s)
                        decodeStreamed(coding, *stream, strips.raw[size_t(s)], l.rowsInStrip(s),
                                       band, nullptr);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                (whole ? oursMs : streamedMs).push_back(ms);
            }
        const double w = median(oursMs), st = median(streamedMs);
        // Here the first two time columns show streaming and the next two the whole-strip decode;
        // a ratio above 1 means streaming is faster.
        std::printf("%-34s %9.3f %9.3f %9.3f %9.3f %9.0f %6.2f  %s  (streamed, whole)\n", "", st,
                    best(streamedMs), w, best(oursMs), bytes / st / 1e3, w / st,
                    streamedSame ? "yes" : "NO");

        // Each form the processor has, forced, against the same strips.
        const DecoderForm forms[] = {DecoderForm::avx512, DecoderForm::avx2, DecoderForm::portable};
        // Samples are kept under the same index as in forms, whatever order a round runs them in.
        std::vector<double> formMs[std::size(forms)];
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < std::size(forms); ++k) {
                // Rotates the starting form: round 0 runs avx512, avx2, portable, and round 1
                // avx2, portable, avx512. The sample below has to be stored under the same rotated
                // index.
                const DecoderForm form = forms[(size_t(r) + k) % std::size(forms)];
                // A form that cannot be forced is skipped before the clock starts, so its list
                // stays empty.
                if (!forceDecoderForm(form))
                    continue;
                const Clock::time_point t0 = Clock::now();
                runAll(true, ours.data());
                formMs[(size_t(r) + k) % std::size(forms)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        (void)forceDecoderForm(DecoderForm::fastest);
        // By now the fastest form is selected again, so the next file's first measurements do not
        // run in whichever form came last here.
        for (size_t k = 0; k < std::size(forms); ++k) {
            // At least one round has run, so an empty list can only mean that the form was refused
            // each time.
            if (formMs[k].empty())
                std::printf("%-34s %9s %9s  (%s: not on this processor)\n", "", "-", "-",
                            decoderFormName(forms[k]));
            else
                std::printf("%-34s %9.3f %9.3f %9s %9s %9.0f %6s  (%s)\n", "", median(formMs[k]),
                            best(formMs[k]), "", "", bytes / median(formMs[k]) / 1e3, "",
                            decoderFormName(forms[k]));
        }
    }
    return 0;
}
