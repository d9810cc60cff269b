// quorvane-host's rules for what it writes and prints: outputs that would replace an input, the
// mode of a replaced file, names holding control characters, --print0, finding its plug-in
// without /proc, write errors on standard output, Ctrl-C, sequence gaps, page counts (against
// libtiff), 0 x 0 images and a capped --threads.
#include "page_count.h"
#include "terminal_text.h"
#include "tests/cli/tool_runner.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef QUORVANE_WITH_LIBTIFF
#include <tiffio.h>
#endif

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using qvtest::runTool;

const std::string smallTiff = "in/flower-minisblack-04.tif"; // 73 x 43
const std::string largeTiff = "in/marbles.tif";              // 1419 x 1001 RGB LZW

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif
#else
constexpr bool sanitizerBuild = false;
#endif

std::string corpusFile(const std::string& name) { return qvtest::corpusDir() + "/" + name; }

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line; its exit status (-1 for a signal), standard error in err.
int runShell(const std::string& command, const std::string& errPath, std::string& err) {
    const int status =
        std::system(("bash -c " + quoted(command + " 2>" + quoted(errPath))).c_str());
    err = qvtest::readFileBytes(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// Scoped change of the current folder.
struct InFolder {
    explicit InFolder(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(previous); }
    fs::path previous;
};

// Every way an output can name an input, or two outputs one file: refused with status 2
// before any import, nothing written or made; outputs that only look alike go through.
TEST(CliOutputRules, AnOutputNamingAnInputOrAnotherOutputIsRefusedFirst) {
    const qvtest::TempDir t("aliases");
    const InFolder here(t.path());
    const std::string tiff = qvtest::readFileBytes(corpusFile(smallTiff));
    std::ofstream("pic.png", std::ios::binary) << tiff; // a TIFF named .png
    fs::create_directories("in");
    fs::create_directories("in/sub");
    for (const char* name : {"in/shot_0001.tif", "in/shot_0002.tif", "in/a.png", "in/sub/a.tif"})
        std::ofstream(name, std::ios::binary) << tiff;
    fs::create_hard_link("pic.png", "hard.png");
    fs::create_symlink("pic.png", "link.png");
    const std::set<std::string> before = namesIn(".");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string says; // empty: converts
    } cases[] = {
        {"its own name", {"convert", "pic.png", "pic.png"}, "the output pic.png is its own input"},
        {"another spelling", {"convert", "pic.png", "in/../pic.png"}, "is its own input"},
        {"absolute",
         {"convert", "pic.png", (fs::path(t.path()) / "pic.png").string()},
         "is its own input"},
        {"a hard link", {"convert", "pic.png", "hard.png"}, "the output hard.png is its own input"},
        {"a symbolic link", {"convert", "pic.png", "link.png"}, "is its own input"},
        {"a batch output", {"convert", "--out-dir", "in", "in/a.png"}, "is its own input"},
        {"another file's input",
         {"convert", "--out-dir", "in", "in/sub/a.tif", "in/a.png"},
         "in/sub/a.tif: the output in/a.png is the input in/a.png"},
        {"a pattern through ..",
         {"convert", "in/shot_%04d.tif", "out/%04d/../o.png"},
         "in/shot_0001.tif and in/shot_0002.tif would both write out/0002/../o.png"},
        {"two spellings in a batch",
         {"convert", "--out-dir", "o", "in/shot_0001.tif", "in/../in/shot_0001.tif"},
         "would both write"},
        // Linux names are case-sensitive: these are two files.
        {"another case", {"convert", "pic.png", "PIC.png"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::ToolRun run = runTool(c.args);
        if (c.says.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            fs::remove("PIC.png");
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        EXPECT_EQ(qvtest::readFileBytes("pic.png"), tiff);
        EXPECT_EQ(qvtest::readFileBytes("in/a.png"), tiff);
        EXPECT_EQ(namesIn("."), before); // nothing written, no folder made
    }
}

// A file another user planted (world-writable) does not hand its mode to our output; our own
// file keeps its mode (the older test of modes).
TEST(CliOutputRules, AReplacedFileKeepsItsModeOnlyWhenWeOwnIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a file of another user needs root";
    const qvtest::TempDir t("planted-mode");
    const fs::path dir = fs::path(t.path()) / "shared";
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const mode_t mask = umask(022);
    umask(mask);
    const struct {
        const char* name;
        uid_t owner;
        mode_t planted, expected;
    } cases[] = {
        {"another user's, 0777", 65534, 0777, 0666 & ~mask},
        {"another user's, 0600", 65534, 0600, 0666 & ~mask},
        {"ours, 0604", 0, 0604, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out.png";
        std::ofstream(out) << "planted";
        ASSERT_EQ(chown(out.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(out.c_str(), c.planted), 0);
        const qvtest::ToolRun run = runTool({"convert", corpusFile(smallTiff), out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat info {};
        ASSERT_EQ(lstat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected);
        EXPECT_EQ(info.st_uid, 0u);
        fs::remove(out);
    }
}

TEST(CliNameRules, ControlCharactersAreShownQuotedAndEscaped) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain name.tif", "plain name.tif"},
        {"caf\xc3\xa9 \xe2\x82\xac.tif", "caf\xc3\xa9 \xe2\x82\xac.tif"}, // UTF-8 text
        {"caf\xe9.tif", "caf\xe9.tif"},                       // not UTF-8, but no control byte
        {"a\"b\\c.tif", "a\"b\\c.tif"},                       // quoted only where escapes are
        {"t\x1b]0;owned\x07.tif", "\"t\\e]0;owned\\a.tif\""}, // OSC: retitles a terminal
        {"\x1b[31mred.tif", "\"\\e[31mred.tif\""},
        {"two\nlines\r\t.tif", "\"two\\nlines\\r\\t.tif\""},
        {"\x01\x7f\b\f\v", "\"\\x01\\x7f\\b\\f\\v\""},
        {"csi\xc2\x9b"
         "1m\"\\.tif",
         "\"csi\\xc2\\x9b1m\\\"\\\\.tif\""}, // C1 CSI in UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(qvcli::shownName(c.name), c.shown);
        EXPECT_EQ(qvcli::holdsControlCharacters(c.name), c.shown != c.name);
    }

    // Through the tool: every line it prints is one file's, with no control byte in it;
    // --print0 gives the names as they are.
    const qvtest::TempDir t("control-names");
    const fs::path dir = t.path();
    const std::string evil = "t\x1b]0;owned\x07\nx";
    fs::copy_file(corpusFile(smallTiff), dir / (evil + ".tif"));
    std::ofstream(dir / (evil + "-bad.tif")) << "not a TIFF";
    const std::string shownDir = qvcli::shownName(dir.string() + "/" + evil);
    const auto clean = [](const std::string& text) {
        for (const char c : text)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
                return false;
        return true;
    };
    qvtest::ToolRun run = runTool({"info", (dir / (evil + ".tif")).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(clean(run.out)) << run.out;
    EXPECT_EQ(run.out.rfind("\"" + shownDir.substr(1, shownDir.size() - 2) + ".tif\": resultOk", 0),
              0u)
        << run.out;
    run = runTool({"convert", "--out-dir", (dir / "o").string(), (dir / (evil + ".tif")).string(),
                   (dir / (evil + "-bad.tif")).string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(clean(run.out) && clean(run.err)) << run.out << run.err;
    EXPECT_EQ(qvtest::splitLines(run.out).size(), 1u) << run.out;
    EXPECT_NE(run.err.find("\\e]0;owned\\a\\nx-bad.tif\": refused"), std::string::npos) << run.err;
    run = runTool({"convert", "-q", "--print0", "--out-dir", (dir / "p").string(),
                   (dir / (evil + ".tif")).string(), corpusFile(smallTiff)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, (dir / "p" / (evil + ".png")).string() + '\0' +
                           (dir / "p" / "flower-minisblack-04.png").string() + '\0');
    run = runTool({"convert", "--print0", "--discard", corpusFile(smallTiff)});
    EXPECT_EQ(run.status, 2); // nothing to list
    EXPECT_EQ(run.out, "");
}

// Without /proc the tool finds the plug-in beside it; where none is, it names the paths it
// looked at. A relative QUORVANE_PLUGIN is the current folder's file, never the loader's
// search path's.
TEST(CliPluginRules, FoundWithoutProcOrNamedWithThePathsTried) {
    const std::string tool = QUORVANE_HOST_TOOL;
    // An empty /proc in a mount namespace of its own. A sanitizer build cannot run there (its
    // runtime reads its options and stops threads through /proc): the rest still runs.
    const std::string hideProc = "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$0\" "
                                 "--version' ";
    const qvtest::TempDir t("plugin-search");
    const std::string errPath = t.path() + "/err.txt";
    std::string err;
    const bool canHideProc =
        !sanitizerBuild && geteuid() == 0 && runShell("unshare -m true", errPath, err) == 0;
    if (canHideProc) {
        EXPECT_EQ(
            runShell(hideProc + quoted(tool) + " >" + quoted(t.path() + "/out.txt"), errPath, err),
            0)
            << err;
        EXPECT_NE(qvtest::readFileBytes(t.path() + "/out.txt")
                      .find(" " + fs::canonical(qvtest::modulePath()).string() + "\n"),
                  std::string::npos);
    }

    // A copy of the tool with no plug-in near it.
    const fs::path copy = fs::path(t.path()) / "bin" / "quorvane-host";
    fs::create_directories(copy.parent_path());
    fs::copy_file(tool, copy);
    for (const bool withProc : {true, false}) {
        SCOPED_TRACE(withProc ? "with /proc" : "without /proc");
        if (!withProc && !canHideProc)
            continue;
        const int status = runShell(withProc ? quoted(copy.string()) + " --version"
                                             : hideProc + quoted(copy.string()),
                                    errPath, err);
        EXPECT_EQ(status, 2);
        EXPECT_NE(err.find("cannot find the plug-in: looked at " + t.path() +
                           "/bin/../lib/quorvane/libquorvane.so, " + t.path() +
                           "/bin/libquorvane.so"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("--plugin PATH or QUORVANE_PLUGIN=PATH"), std::string::npos) << err;
        EXPECT_EQ(err.find("build"), std::string::npos) << err;
    }

    // QUORVANE_PLUGIN=libquorvane.so: the file here, whatever LD_LIBRARY_PATH says.
    const std::string moduleDir = fs::path(qvtest::modulePath()).parent_path().string();
    const InFolder here(t.path());
    const std::vector<std::string> env = {"QUORVANE_PLUGIN=libquorvane.so",
                                          "LD_LIBRARY_PATH=" + moduleDir};
    qvtest::ToolRun run = runTool({"--version"}, env);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.err.find("cannot load plug-in " + t.path() + "/libquorvane.so"),
              std::string::npos)
        << run.err;
    fs::copy_file(qvtest::modulePath(), fs::path(t.path()) / "libquorvane.so");
    run = runTool({"--version"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(" " + t.path() + "/libquorvane.so\n"), std::string::npos) << run.out;
}

// Results that cannot be written are a failure, whatever the command.
TEST(CliOutputRules, AWriteErrorOnStandardOutputGivesStatusOne) {
    const qvtest::TempDir t("stdout-full");
    const std::string tool = quoted(QUORVANE_HOST_TOOL), in = quoted(corpusFile(smallTiff));
    const struct {
        const char* name;
        std::string command;
        int status;
    } cases[] = {
        {"info --json", tool + " info --json " + in + " >/dev/full", 1},
        {"info", tool + " info " + in + " >/dev/full", 1},
        {"formats", tool + " formats >/dev/full", 1},
        {"--version", tool + " --version >/dev/full", 1},
        {"convert's listing",
         tool + " convert " + in + " " + quoted(t.path() + "/o.png") + " >/dev/full", 1},
        {"closed", tool + " info " + in + " >&-", 1},
        {"a refusal keeps its status", tool + " info /nonexistent.tif >/dev/full", 1},
        {"a usage error keeps its status", tool + " info --frames x a.tif >/dev/full", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        EXPECT_EQ(runShell(c.command, t.path() + "/err.txt", err), c.status) << err;
        if (c.status == 1 && std::string(c.name).find("refusal") == std::string::npos) {
            EXPECT_NE(err.find("quorvane-host: cannot write to standard output: "),
                      std::string::npos)
                << err;
        }
    }
}

// Ctrl-C once: answered at once with the files being finished; twice: the second says what it
// removed, or that there was nothing to remove. Waits on what the tool prints, never on time.
TEST(CliInterruptRules, CtrlCIsAnsweredAndTheSecondSaysWhatItRemoved) {
    const qvtest::TempDir t("ctrl-c");
    const fs::path dir = t.path();
    fs::create_directories(dir / "shots");
    for (int i = 1; i <= 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s_%04d.tif", i);
        fs::create_symlink(corpusFile(largeTiff), dir / "shots" / name);
    }
    const struct {
        const char* name;
        int interrupts;
        const char* jobs;
        const char* ack;
    } cases[] = {
        {"once, one job", 1, "1", "quorvane-host: finishing 1 file; Ctrl-C again to stop now\n"},
        {"once, two jobs", 1, "2", "quorvane-host: finishing 2 files; Ctrl-C again to stop now\n"},
        {"twice", 2, "2", "quorvane-host: finishing 2 files; Ctrl-C again to stop now\n"},
    };
    const std::string errPath = (dir / "stderr.txt").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout) ||
                !std::freopen(errPath.c_str(), "w", stderr))
                _exit(127);
            const std::string pattern = (dir / "shots/s_%04d.tif").string(), o = out.string();
            execl(QUORVANE_HOST_TOOL, QUORVANE_HOST_TOOL, "convert", "--png-level", "9", "-j",
                  c.jobs, "--out-dir", o.c_str(), pattern.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Both jobs busy: the first output is written, and the batch is far from done.
        const auto waitFor = [&](auto ready) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!ready() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return ready();
        };
        ASSERT_TRUE(waitFor([&] {
            std::error_code ec;
            for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".png")
                    return true;
            return false;
        }));
        kill(pid, SIGINT);
        if (c.interrupts == 2) {
            ASSERT_TRUE(waitFor([&] {
                return qvtest::readFileBytes(errPath).find("Ctrl-C again") != std::string::npos;
            }));
            kill(pid, SIGINT);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        const std::string err = qvtest::readFileBytes(errPath);
        EXPECT_NE(err.find(c.ack), std::string::npos) << err;
        const bool removedSome =
            err.find("quorvane-host: stopped at once; removed ") != std::string::npos;
        const bool removedNone =
            err.find("quorvane-host: stopped at once; nothing to remove") != std::string::npos ||
            err.find("quorvane-host: the batch has ended; nothing to remove") != std::string::npos;
        // The files in flight may finish, the summary be printed and the tool be gone before
        // the second Ctrl-C lands; only a single Ctrl-C is sure to end in the summary, and a
        // second one that came while the tool ran says what it removed.
        const bool summary = err.find("interrupted: ") != std::string::npos;
        if (c.interrupts == 1) {
            EXPECT_TRUE(summary) << err;
            EXPECT_FALSE(removedSome || removedNone) << err;
        } else if (!summary) {
            EXPECT_TRUE(removedSome || removedNone) << err;
        }
        for (const std::string& name : namesIn(out))
            EXPECT_EQ(fs::path(name).extension(), ".png") << name; // no .part left
    }
}

TEST(CliSequenceRules, GapsAreNamedAndASingleInputIsNumbered) {
    const qvtest::TempDir t("gaps");
    const InFolder here(t.path());
    fs::create_directories("in");
    for (const char* name : {"in/s_0001.tif", "in/s_0002.tif", "in/s_0004.tif", "in/s_0009.tif",
                             "in/t_0042.tif", "in/plain.tif"})
        fs::copy_file(corpusFile(smallTiff), name);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string says;                // on standard error; empty: no word
        std::vector<std::string> writes; // outputs that must exist after
    } cases[] = {
        {"a sequence with gaps",
         {"convert", "in/s_%04d.tif", "o/s_%04d.png"},
         "quorvane-host convert: in/s_%04d.tif: frames 3, 5-8 are missing between 1 and 9; "
         "--frames FIRST-LAST names each missing frame",
         {"o/s_0001.png", "o/s_0009.png"}},
        {"info of it", {"info", "in/s_####.tif"}, "frames 3, 5-8 are missing between 1 and 9", {}},
        {"one missing", {"info", "in/s_%04d.tif", "--frames", "1-2"}, "", {}},
        {"a single input's own number",
         {"convert", "in/t_0042.tif", "p_%04d.png"},
         "",
         {"p_0042.png"}},
        {"a single input without one",
         {"convert", "in/plain.tif", "q_####.png"},
         "",
         {"q_0001.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.says.empty()) {
            EXPECT_EQ(run.err.find("missing"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        for (const std::string& file : c.writes)
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
    }
}

// A chain of minimal little-endian directories at the given offsets, each pointing at the next
// (next[i], 0 to end); the file is size bytes long at least.
std::vector<uint8_t> directoryChain(const std::vector<uint32_t>& at,
                                    const std::vector<uint32_t>& next, uint32_t size) {
    std::vector<uint8_t> bytes(size, 0);
    const auto put = [&](uint32_t offset, uint32_t value, int n) {
        for (int i = 0; i < n && offset + i < bytes.size(); ++i)
            bytes[offset + i] = uint8_t(value >> (8 * i));
    };
    bytes[0] = bytes[1] = 'I';
    put(2, 42, 2);
    put(4, at[0], 4);
    for (std::size_t i = 0; i < at.size(); ++i) {
        // One entry each (ImageWidth 1) so that libtiff reads the directory.
        put(at[i], 1, 2);
        put(at[i] + 2, 256, 2);
        put(at[i] + 4, 3, 2);
        put(at[i] + 6, 1, 4);
        put(at[i] + 10, 1, 2);
        put(at[i] + 14, next[i], 4);
    }
    return bytes;
}

#ifdef QUORVANE_WITH_LIBTIFF
int libtiffPages(const std::string& path) {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // The header only: the count follows the chain whatever the directories hold.
    TIFF* tif = TIFFOpen(path.c_str(), "rh");
    if (!tif)
        return -1;
    const int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}
#endif

TEST(CliInfoRules, PagesAreCountedSafelyAsLibtiffCountsThem) {
    const qvtest::TempDir t("pages");
    const struct {
        const char* name;
        std::vector<uint32_t> at, next;
        uint32_t size, pages;
        std::string brokenBy;
    } cases[] = {
        {"one", {8}, {0}, 64, 1, ""},
        {"three", {8, 40, 80}, {40, 80, 0}, 128, 3, ""},
        {"a loop to itself", {8}, {8}, 64, 1, "a directory offset that loops back"},
        {"a loop to the first", {8, 40}, {40, 8}, 64, 2, "a directory offset that loops back"},
        {"past the end", {8}, {4000}, 64, 1, "a directory offset past the end of the file"},
        {"cut short", {8, 40}, {40, 0}, 50, 1, "a directory cut short by the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fs::path(t.path()) / "chain.tif";
        const std::vector<uint8_t> bytes = directoryChain(c.at, c.next, c.size);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const qvcli::PageCount count = qvcli::countPages(file);
        EXPECT_TRUE(count.known);
        EXPECT_EQ(count.pages, c.pages);
        EXPECT_EQ(count.brokenBy, c.brokenBy);
#ifdef QUORVANE_WITH_LIBTIFF
        EXPECT_EQ(libtiffPages(file.string()), int(c.pages));
#endif
    }
    // 70000 directories in a chain: counting stops at its bound.
    {
        std::vector<uint32_t> at, next;
        for (uint32_t i = 0; i < 70000; ++i) {
            at.push_back(8 + 18 * i);
            next.push_back(i + 1 < 70000 ? 8 + 18 * (i + 1) : 0);
        }
        const fs::path file = fs::path(t.path()) / "long.tif";
        const std::vector<uint8_t> bytes = directoryChain(at, next, 8 + 18 * 70000);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const qvcli::PageCount count = qvcli::countPages(file);
        EXPECT_EQ(count.pages, qvcli::maxPages);
        EXPECT_EQ(count.brokenBy, "counting stopped at 65536");
    }

    // The corpus: every file that opens counts as libtiff counts it.
    std::vector<std::string> args = {"info", "--json"};
    for (const auto& row : qvtest::readManifest(qvtest::corpusDir()))
        args.push_back(corpusFile(row.at("file")));
    const qvtest::ToolRun run = runTool(args);
    std::size_t counted = 0;
    for (const std::string& line : qvtest::splitLines(run.out)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        SCOPED_TRACE(j.at("file").get<std::string>());
        if (j.at("result") != 0) {
            EXPECT_TRUE(j.at("pages").is_null());
            continue;
        }
        ASSERT_TRUE(j.at("pages").is_number_integer());
        ++counted;
#ifdef QUORVANE_WITH_LIBTIFF
        EXPECT_EQ(j.at("pages").get<int>(), libtiffPages(j.at("file").get<std::string>()));
#endif
    }
    EXPECT_GT(counted, 100u);
    const qvtest::ToolRun multipage = runTool({"info", corpusFile("in/multipage.tiff")});
    EXPECT_NE(multipage.out.find("  10 x 10, depth 1, alpha code 5, 3 pages (the first is "
                                 "imported)\n"),
              std::string::npos)
        << multipage.out;
}

// info and convert give one answer for a 0 x 0 image; a capped --threads is said once.
TEST(CliInfoRules, InfoAndConvertAgreeAndACappedThreadsIsSaid) {
    const std::string empty = corpusFile("out/0x0.tiff");
    const qvtest::TempDir t("agree");
    const qvtest::ToolRun info = runTool({"info", empty});
    const qvtest::ToolRun convert = runTool({"convert", empty, t.path() + "/o.pam"});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(info.err, convert.err);
    EXPECT_EQ(info.err, empty + ": refused, resultCannotCreateFrame (5): the host could not make "
                                "a frame of 0 x 0 pixels\n");
    const nlohmann::json j = nlohmann::json::parse(runTool({"info", "--json", empty}).out);
    EXPECT_EQ(j.at("result"), 5);

    const struct {
        const char* threads;
        bool said;
    } cases[] = {{"8", true}, {"1", false}, {"auto", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threads);
        std::string err;
        const int status =
            runShell("taskset -c 0 " + quoted(QUORVANE_HOST_TOOL) +
                         " convert --discard --threads " + c.threads + " " +
                         quoted(corpusFile(smallTiff)) + " " + quoted(corpusFile(smallTiff)),
                     t.path() + "/err.txt", err);
        EXPECT_EQ(status, 0) << err;
        const std::string line = "quorvane-host: --threads 8: this process may run on 1 CPU, so "
                                 "an import uses at most 1 thread\n";
        const std::size_t at = err.find(line);
        EXPECT_EQ(at != std::string::npos, c.said) << err;
        if (c.said) {
            EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "said twice: " << err;
        }
    }
}

} // namespace
