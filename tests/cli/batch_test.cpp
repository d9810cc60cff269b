// quorvane-host's batches as a user runs them: image sequences by pattern and range, folders,
// --no-clobber, Ctrl-C in the middle of a batch, and the stream and option conventions.
#include "inputs.h"
#include "tests/cli/tool_runner.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qvtest::runTool;

const std::string smallTiff = "in/flower-minisblack-04.tif"; // 73 x 43
const std::string largeTiff = "in/marbles.tif";              // 1419 x 1001 RGB LZW

std::string corpusFile(const std::string& name) { return qvtest::corpusDir() + "/" + name; }

// The target comes first, as in create_symlink. The folders above the name are made as needed, but
// a name that already exists makes create_symlink throw, so each link needs a new name. The target
// is stored as given and not checked: a missing corpus file shows only when the tool opens the
// link.
void link(const std::string& target, const fs::path& name) {
    fs::create_directories(name.parent_path());
    fs::create_symlink(target, name);
}

// Paths are relative to dir with subfolders kept, so one comparison checks both the names and the
// tree. Whatever the extension, every regular file is listed, which is how a leftover file would
// show. A dir that does not exist throws.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.push_back(e.path().lexically_relative(dir).string());
    // Directory iteration has no fixed order; sorting lets the tests compare with a literal list,
    // in which "deep/y.png" comes before "x.png".
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CliSequence, PatternsAndRangesName) {
    const struct {
        std::string name;
        long long frame;
        std::string expected; // "" when the name has no pattern
    } cases[] = {
        {"shot_%04d.tif", 7, "shot_0007.tif"},
        {"shot_%d.tif", 7, "shot_7.tif"},
        {"shot_%4d.tif", 12345, "shot_12345.tif"},
        {"shot_####.tif", 42, "shot_0042.tif"},
        {"a#b.tif", 3, "a3b.tif"},
        {"100%%_%03d.tif", 5, "100%_005.tif"},
        {"plain.tif", 1, ""},
        {"50%.tif", 1, ""},
        // Widths: at most 9 digits (and 12 wide), or the name is no pattern.
        {"s_%012d.tif", 7, "s_000000000007.tif"},
        {"s_%000000012d.tif", 7, "s_000000000007.tif"},
        {"s_%13d.tif", 7, ""},
        {"s_%999999999d.tif", 7, ""},
        {"s_%2147483648d.tif", 7, ""},
        {"s_%4294967300d.tif", 7, ""},
        {"s_%99999999999999999999d.tif", 7, ""},
    };
    // A width is a minimum, so 12345 in %4d keeps its five digits. 000000012 is nine digits with
    // the value 12 and passes, while 13 is too wide. 4294967300 is 2^32 + 4: a parser that wrapped
    // at 32 bits would take it for a width of 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvcli::FramePattern p;
        // An empty expected name stands for "no pattern", so the result must be false exactly
        // then; p is used only after a true result.
        ASSERT_EQ(qvcli::findFramePattern(c.name, p), !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(qvcli::frameName(p, c.frame), c.expected);
        }
    }
    long long first = 0, last = 0;
    std::string error;
    EXPECT_TRUE(qvcli::parseFrameRange("1-240", first, last, error));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 240);
    // A single number is a range of one frame, with both ends set to it.
    EXPECT_TRUE(qvcli::parseFrameRange("17", first, last, error));
    EXPECT_EQ(first, 17);
    EXPECT_EQ(last, 17);
    // Empty, descending, not numeric, open at either end, and three-part: each must be refused as
    // a whole. What first and last hold after a refusal is not checked.
    for (const char* bad : {"", "5-3", "a-b", "1-", "-4", "1-2-3"})
        EXPECT_FALSE(qvcli::parseFrameRange(bad, first, last, error)) << bad;
}

TEST(CliSequence, ConvertsFramesByPatternRangeAndFolder) {
    const qvtest::TempDir t("sequence");
    const fs::path dir = t.path();
    // Frames 4 to 9 are left out: the range 2-4 below runs into the gap, and the run without a
    // range must still find frame 10 beyond it.
    for (const char* frame : {"0001", "0002", "0003", "0010"})
        link(corpusFile(smallTiff), dir / "shots" / ("shot_" + std::string(frame) + ".tif"));

    // printf-style pattern with a range, to an output pattern.
    qvtest::ToolRun run = runTool({"convert", (dir / "shots/shot_%04d.tif").string(),
                                   (dir / "a/f_%03d.png").string(), "--frames", "1-3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(namesIn(dir / "a"),
              (std::vector<std::string>{"f_001.png", "f_002.png", "f_003.png"}));
    // The frame number carries over while each pattern applies its own width: frame 2 is read as
    // 0002 and written as 002.
    EXPECT_NE(run.out.find("shots/shot_0002.tif -> " + (dir / "a/f_002.png").string()),
              std::string::npos)
        << run.out;

    // Hash pattern into a folder; a frame of the range that is missing is refused by name.
    run = runTool({"convert", "--out-dir", (dir / "b").string(), "--frames", "2-4",
                   (dir / "shots/shot_####.tif").string()});
    // One missing frame makes the status 1 but does not stop the batch: frames 2 and 3 are still
    // written.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(namesIn(dir / "b"), (std::vector<std::string>{"shot_0002.png", "shot_0003.png"}));
    EXPECT_NE(run.err.find((dir / "shots/shot_0004.tif").string() +
                           ": refused, resultOpenFailed (31): open failed: No such file or "
                           "directory"),
              std::string::npos)
        << run.err;

    // Without --frames: the frames on disk, in frame order.
    run = runTool({"info", "--json", (dir / "shots/shot_%04d.tif").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = qvtest::splitLines(run.out);
    // Fatal on a mismatch, because the lines are indexed up to 3 below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("shot_0003.tif"), std::string::npos);
    EXPECT_NE(lines[3].find("shot_0010.tif"), std::string::npos);

    // A folder with --recursive: its TIFF files only, its folders kept under the output.
    link(corpusFile(smallTiff), dir / "tree/x.tif");
    // The upper-case, four-letter extension must count as TIFF too.
    link(corpusFile(smallTiff), dir / "tree/deep/y.TIFF");
    std::ofstream(dir / "tree/notes.txt") << "not an image\n";
    run = runTool(
        {"convert", "--recursive", "--out-dir", (dir / "c").string(), (dir / "tree").string()});
    // Status 0 shows that notes.txt was passed over and not counted as a refused file.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(namesIn(dir / "c"), (std::vector<std::string>{"deep/y.png", "x.png"}));
}

TEST(CliConvert, NoClobberKeepsExistingOutputs) {
    const qvtest::TempDir t("noclobber");
    const fs::path dir = t.path();
    link(corpusFile(smallTiff), dir / "in/one.tif");
    link(corpusFile(smallTiff), dir / "in/two.tif");
    fs::create_directories(dir / "out");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool starts. It is no PNG, so a rewrite of the file cannot go unnoticed.
    std::ofstream(dir / "out/one.png") << "keep me";
    const qvtest::ToolRun run =
        runTool({"convert", "--no-clobber", "--out-dir", (dir / "out").string(),
                 (dir / "in/one.tif").string(), (dir / "in/two.tif").string()});
    // A skipped file is no failure, yet it still counts in the total of the summary: 1 of 2.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qvtest::readFileBytes((dir / "out/one.png").string()), "keep me");
    EXPECT_TRUE(fs::exists(dir / "out/two.png"));
    EXPECT_NE(run.err.find("skipped 1: the output exists (--no-clobber)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("converted 1 of 2 files"), std::string::npos) << run.err;

    // One file: skipped, and without the option replaced.
    const std::string one = (dir / "out/one.png").string();
    EXPECT_EQ(runTool({"convert", "-n", (dir / "in/one.tif").string(), one}).status, 0);
    EXPECT_EQ(qvtest::readFileBytes(one), "keep me");
    EXPECT_EQ(runTool({"convert", (dir / "in/one.tif").string(), one}).status, 0);
    // A PNG file starts with the byte 0x89, then the letters PNG at positions 1 to 3.
    EXPECT_EQ(qvtest::readFileBytes(one).substr(1, 3), "PNG");
    EXPECT_EQ(namesIn(dir / "out"), (std::vector<std::string>{"one.png", "two.png"}));
}

// SIGINT in the middle of a batch: the frames in flight are finished, nothing else started, no
// temporary or partial file is left, and the tool says so and exits 130.
TEST(CliConvert, InterruptedBatchLeavesOnlyCompleteOutputs) {
    const qvtest::TempDir t("interrupt");
    const fs::path dir = t.path();
    // The batch must still be running when the signal arrives, or the check that fewer than all
    // frames were written fails. Hence many frames of the large image.
    constexpr int frames = 400;
    link(corpusFile(largeTiff), dir / "shots/s_0001.tif");
    for (int i = 2; i <= frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s_%04d.tif", i);
        // These links point to the first link, not to the corpus file. The folder exists already,
        // made by link() above.
        fs::create_symlink(dir / "shots/s_0001.tif", dir / "shots" / name);
    }
    const fs::path out = dir / "out";
    const std::string errPath = (dir / "err.txt").string();
    // The test forks by itself because it needs the process id while the tool is running, to
    // signal it. The child must leave by execl or _exit: returning would run the rest of the test
    // a second time.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With stderr in a file, the tool cannot block on a full pipe while the parent is polling.
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        const std::string pattern = (dir / "shots/s_%04d.tif").string(), outDir = out.string();
        execl(QUORVANE_HOST_TOOL, QUORVANE_HOST_TOOL, "convert", "--format", "pam", "-j", "3",
              "--out-dir", outDir.c_str(), pattern.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupt once the first frames are written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        seen = 0;
        // The output folder may not exist yet. The error_code overloads then give an empty pass,
        // not an exception, and the next pass counts afresh.
        for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
            seen += it->path().extension() == ".pam";
        if (seen >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(seen, 2u) << "no output appeared";
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The tool must handle the signal and exit by itself. Death by SIGINT would fail here,
    // although a shell reports that as 130 too.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);

    const std::string err = qvtest::readFileBytes(errPath);
    const std::size_t at = err.find("interrupted: ");
    ASSERT_NE(at, std::string::npos) << err;
    // 13 is the length of "interrupted: "; stoul stops at the space after the number, so
    // "interrupted: 5 of 400 written" gives 5.
    const std::size_t written = std::stoul(err.substr(at + 13));
    EXPECT_NE(err.find(" of " + std::to_string(frames) + " written\n", at), std::string::npos)
        << err;
    EXPECT_LT(written, std::size_t(frames));
    const std::vector<std::string> names = namesIn(out);
    // The reported count must match the files on disk, so a leftover temporary or an unreported
    // output breaks it.
    EXPECT_EQ(names.size(), written);
    // PAM pixels are uncompressed, so the size of a complete file is known: 71 header bytes plus
    // 1419 x 1001 x 4 = 5681676, together 5681747. A file cut short differs. Only the size is
    // compared, not the pixels.
    const std::string header = "P7\nWIDTH 1419\nHEIGHT 1001\nDEPTH 4\nMAXVAL 255\n"
                               "TUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::path(name).extension(), ".pam"); // no temporary left
        EXPECT_EQ(fs::file_size(out / name), header.size() + 1419u * 1001u * 4u);
    }
}

TEST(CliConventions, StreamsQuietAndThePluginChoice) {
    const std::string good = corpusFile(smallTiff);
    const std::string bad = corpusFile("out/outarray.tif");
    const qvtest::TempDir t("conventions");

    // Not on a terminal: no progress bar; results on stdout, the rest on stderr.
    qvtest::ToolRun run = runTool({"convert", "--out-dir", t.path(), good, bad});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(qvtest::splitLines(run.out).size(), 1u) << run.out;
    // A carriage return would be the trace of a progress line redrawn in place.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_NE(run.err.find(": refused, resultUnsupportedEncoding (30): compression 8 (Deflate)"),
              std::string::npos)
        << run.err;

    // -q, before or after the command: only errors (the refusal) remain.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "convert", "--out-dir", t.path(), good, bad},
          std::vector<std::string>{"convert", "--out-dir", t.path(), good, bad, "-q"}}) {
        // Both runs write to the folder of the first one, so the good file's output exists already
        // and is replaced without a message.
        run = runTool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(qvtest::splitLines(run.err).size(), 1u) << run.err;
    }

    // What is not a file is refused at once and named.
    const std::string fifo = t.path() + "/pipe.tif";
    // Opening a FIFO for reading normally waits for a writer, and there is none here: a tool that
    // did not look at the file's type first could hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run = runTool({"info", fifo, t.path()});
    EXPECT_EQ(run.status, 1);
    // The whole of stderr is compared, so the refusals must come in argument order with nothing
    // around them.
    EXPECT_EQ(run.err, fifo + ": refused, resultOpenFailed (31): a FIFO\n" + t.path() +
                           ": refused, resultOpenFailed (31): a directory (--recursive reads the "
                           "files in it)\n");
    fs::remove(fifo);

    // The plug-in: --plugin anywhere, else QUORVANE_PLUGIN, else the one built beside the tool.
    EXPECT_EQ(runTool({"--plugin", qvtest::modulePath(), "info", good}).status, 0);
    EXPECT_EQ(runTool({"info", good}, {"QUORVANE_PLUGIN=" + qvtest::modulePath()}).status, 0);
    run = runTool({"info", good}, {"QUORVANE_PLUGIN=" + t.path() + "/none.so"});
    // Status 2 sets a plug-in that cannot be loaded apart from a refused file, which gives 1. The
    // bad path is reported, with no fallback to another plug-in.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("QUORVANE_PLUGIN"), std::string::npos) << run.err;
    // The variable names a missing module, so status 0 is possible only if the option wins over
    // it.
    EXPECT_EQ(runTool({"info", "--plugin", qvtest::modulePath(), good},
                      {"QUORVANE_PLUGIN=" + t.path() + "/none.so"})
                  .status,
              0);
}

} // namespace
