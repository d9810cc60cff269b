// quorvane-host as its users meet it: outputs in a folder that others can write to (planted
// links at the temporary and the final names), modes of outputs, long names, names that are not
// UTF-8, "--", the plug-in --version names, the CPUs a batch may use, the file-size limit,
// frames over 1 GiB, and the listing of a batch that is interrupted once or twice.
#include "image_writer.h"
#include "interrupt.h"
#include "tests/cli/tool_runner.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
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

std::string corpusFile(const std::string& name) { return qvtest::corpusDir() + "/" + name; }

// Lists the entries themselves, so links count even when their target is missing. Returning a set
// makes two listings comparable whatever order the file system gives.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// lstat describes a link itself rather than its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool isPng(const fs::path& path) {
    // The PNG signature has these letters after its first byte. On an empty or unreadable file
    // substr throws, which fails the test as well.
    return qvtest::readFileBytes(path.string()).substr(1, 3) == "PNG";
}

// A folder that everyone may write to, as /tmp is, owned by another user when we are root.
fs::path sharedFolder(const qvtest::TempDir& t) {
    const fs::path dir = fs::path(t.path()) / "shared";
    fs::create_directories(dir);
    EXPECT_EQ(chmod(dir.c_str(), 01777), 0);
    // Only root can give a folder away; for other users it stays their own and the test still
    // runs.
    if (geteuid() == 0) {
        EXPECT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    }
    return dir;
}

// Every planted link points to the victim, so a write through any of them would change its text.
// The listings taken before and after show whether a temporary was left behind.
TEST(CliOutputs, LinksPlantedAtTheTemporaryAndFinalNamesAreNeverFollowed) {
    const qvtest::TempDir t("planted");
    const fs::path dir = sharedFolder(t);
    const fs::path victim = fs::path(t.path()) / "victim";
    std::ofstream(victim) << "precious";
    const std::string in = corpusFile(smallTiff);

    // The names the tool once used (PID and a counter from 1), for the next few hundred PIDs.
    int lastPid = 0;
    // Linux keeps the last PID it assigned here. If the file cannot be opened, lastPid stays 0 and
    // the links cover PIDs 1 to 400.
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid;
    // With a last PID of 5000 this plants 800 links, from .out.png.5001-1.part to
    // .out.png.5400-2.part.
    for (int pid = lastPid + 1; pid <= lastPid + 400; ++pid)
        for (int n = 1; n <= 2; ++n)
            fs::create_symlink(victim, dir / (".out.png." + std::to_string(pid) + "-" +
                                              std::to_string(n) + ".part"));
    const std::set<std::string> planted = namesIn(dir);
    qvtest::ToolRun run = runTool({"convert", in, (dir / "out.png").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(qvtest::readFileBytes(victim.string()), "precious");
    // symlink_status looks at the name itself; plain status would follow a link and accept one
    // that leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out.png")));
    EXPECT_TRUE(isPng(dir / "out.png"));
    std::set<std::string> after = namesIn(dir);
    after.erase("out.png");
    EXPECT_EQ(after, planted) << "a temporary was left or a link replaced";

    // A link at the output's name, to a file or to nothing, is neither followed nor replaced.
    const struct {
        const char* name;
        fs::path target;
    } links[] = {{"to-file.png", victim}, {"dangling.png", fs::path(t.path()) / "nothing"}};
    for (const auto& l : links) {
        SCOPED_TRACE(l.name);
        fs::create_symlink(l.target, dir / l.name);
        // Both runs use the same link, so the first must leave it in place for the second to meet
        // it.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", in, (dir / l.name).string()},
              std::vector<std::string>{"convert", "-n", in, (dir / l.name).string()}}) {
            run = runTool(args);
            if (args[1] == "-n") {
                EXPECT_EQ(run.status, 0) << run.err; // kept, as any existing output
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_NE(run.err.find("a symbolic link has that name; it is not followed or "
                                       "replaced"),
                          std::string::npos)
                    << run.err;
            }
            // Reads the link's own text, which works for the dangling one too.
            EXPECT_EQ(fs::read_symlink(dir / l.name), l.target);
        }
        // A write through the dangling link would have created this file.
        EXPECT_FALSE(fs::exists(fs::path(t.path()) / "nothing"));
        EXPECT_EQ(qvtest::readFileBytes(victim.string()), "precious");
        // Removes the link and not its target, so the folder's names match the planted set again
        // after the loop.
        fs::remove(dir / l.name);
    }
    after = namesIn(dir);
    after.erase("out.png");
    EXPECT_EQ(after, planted);
}

TEST(CliOutputs, TemporariesAreUnpredictablePrivateAndFitAnyName) {
    const qvtest::TempDir t("temporaries");
    const fs::path target = fs::path(t.path()) / "out.png";
    // Two temporaries for one target exist at the same time, so their names must differ by more
    // than the target and the process.
    qvcli::TemporaryFile a(target), b(target);
    std::string error;
    ASSERT_TRUE(a.create(error)) << error;
    ASSERT_TRUE(b.create(error)) << error;
    EXPECT_NE(a.path(), b.path());
    const std::string name = a.path().filename().string();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(name.rfind(".out.png.", 0), 0u) << name;
    EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
    EXPECT_EQ(modeOf(a.path()), 0600u); // nobody else reads a frame before it is complete

    // Any name the file system takes: the temporary's is cut to fit, on a character.
    for (const std::string& base :
         {std::string(251, 'x'), std::string(83, 'x') + "\xe2\x82\xac" + std::string(84, '\xc3')})
        EXPECT_LE(qvcli::temporaryName(fs::path("d") / base, "0123456789abcdef")
                      .filename()
                      .string()
                      .size(),
                  qvcli::maxNameUnits);
    // This is already the longest name common Linux file systems take, so a temporary that adds
    // anything to it has to shorten it.
    const std::string longest = std::string(251, 'n') + ".png"; // 255 bytes
    const qvtest::ToolRun run =
        runTool({"convert", corpusFile(smallTiff), (fs::path(t.path()) / longest).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(isPng(fs::path(t.path()) / longest));
}

TEST(CliOutputs, AnExistingOutputKeepsItsModeAndANewOneGetsTheUmasks) {
    const qvtest::TempDir t("modes");
    const fs::path out = fs::path(t.path()) / "out.png";
    const std::string in = corpusFile(smallTiff);
    // The umask can be read only by setting it, so the old value is put back at once. The tool
    // inherits it.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(runTool({"convert", in, out.string()}).status, 0);
    EXPECT_EQ(modeOf(out), 0666u & ~mask);
    // With a umask of 022 a new file gets 0644, so finding 0640 after the second run shows that
    // the mode was carried over from the existing output.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    ASSERT_EQ(runTool({"convert", in, out.string()}).status, 0);
    EXPECT_EQ(modeOf(out), 0640u);
    EXPECT_TRUE(isPng(out));
}

TEST(CliOutputs, AWriteBeyondTheFileSizeLimitRefusesThatOutputOnly) {
    const qvtest::TempDir t("ulimit");
    const std::string out = t.path() + "/big.pam";
    // 64 KiB allowed; the frame of 1419 x 1001 needs 5.7 MB.
    const std::string command = "ulimit -f 64; exec '" + std::string(QUORVANE_HOST_TOOL) +
                                "' convert '" + corpusFile(largeTiff) + "' '" + out + "' 2>'" +
                                t.path() + "/err.txt'";
    const int status = std::system(("bash -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "killed by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Passing the limit raises SIGXFSZ, which kills a process by default. The write fails with
    // this error text only where the signal is ignored or handled, so the message and the normal
    // exit belong together.
    EXPECT_NE(qvtest::readFileBytes(t.path() + "/err.txt").find("File too large"),
              std::string::npos);
    EXPECT_EQ(namesIn(t.path()), (std::set<std::string>{"err.txt"})); // no .part left
}

TEST(CliNames, NamesThatAreNotUtf8ReachThePlugin) {
    const qvtest::TempDir t("bytes");
    const fs::path dir = t.path();
    // Latin-1 names, and a lone continuation byte: two names that print alike.
    const std::string names[] = {"caf\xe9.tif", "caf\xea.tif", "\x80.tif"};
    for (const std::string& name : names)
        fs::copy_file(corpusFile(smallTiff), dir / name);
    // All the names go into one run, which must print one JSON object per line.
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& name : names)
        args.push_back((dir / name).string());
    const qvtest::ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> raw;
    for (const std::string& line : qvtest::splitLines(run.out)) {
        // The parser throws on invalid UTF-8, so a name copied raw into the line would fail here.
        const nlohmann::json j = nlohmann::json::parse(line); // valid JSON for every name
        EXPECT_EQ(j.at("result"), 0) << line;
        EXPECT_EQ(j.at("width"), 73);
        ASSERT_TRUE(j.at("fileBytes").is_string()) << line;
        raw.insert(j.at("fileBytes").get<std::string>());
    }
    // Three different values show that names which print alike can still be told apart.
    EXPECT_EQ(raw.size(), 3u);
    // Builds the expected value: two lower-case hex digits for each byte of the whole path, so "/"
    // gives 2f and the Latin-1 letter e9. The loop variable is unsigned because a negative char
    // would be widened and print as ffffffe9, cut to ff by the buffer.
    EXPECT_EQ(raw.count([&] {
        std::string hex;
        char two[3];
        for (const unsigned char c : (dir / names[0]).string()) {
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        return hex;
    }()),
              1u);
    // A name that is text has no bytes key.
    const qvtest::ToolRun plain = runTool({"info", "--json", corpusFile(smallTiff)});
    // at() throws on a missing key, so the key has to be there with a null value.
    EXPECT_TRUE(nlohmann::json::parse(plain.out).at("fileBytes").is_null()) << plain.out;
    // And the frame converts to a name that is not UTF-8 either.
    EXPECT_EQ(runTool({"convert", (dir / names[2]).string(), (dir / "\xff.png").string()}).status,
              0);
    EXPECT_TRUE(isPng(dir / "\xff.png"));
}

TEST(CliNames, DoubleDashEndsTheOptionsAndVersionNamesThePluginLoaded) {
    const qvtest::TempDir t("dashes");
    const fs::path dir = t.path();
    fs::copy_file(corpusFile(smallTiff), dir / "-x.tif");
    const std::string previous = fs::current_path().string();
    // The tool inherits this directory, so the file can be named with the dash first. A path in
    // front would hide the dash and test nothing.
    fs::current_path(dir);
    qvtest::ToolRun run = runTool({"info", "--", "-x.tif"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("-x.tif: resultOk (0)", 0), 0u) << run.out;
    run = runTool({"convert", "-q", "--", "-x.tif", "-y.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(isPng(dir / "-y.png"));
    // The first "--" ends the options and the second is taken as an input. No such file exists, so
    // the run reports it and ends with 1.
    run = runTool({"convert", "--out-dir", "o", "--", "-x.tif", "--"});
    EXPECT_EQ(run.status, 1); // "--" the second time is a name
    EXPECT_NE(run.err.find("--: refused, resultOpenFailed"), std::string::npos) << run.err;
    // Later tests would otherwise start in a folder that is removed when this one ends.
    fs::current_path(previous);

    // --version: the plug-in the commands would load, wherever it was named.
    const fs::path copy = dir / "copy-of-plugin.so";
    fs::copy_file(qvtest::modulePath(), copy);
    // The plug-in is named after --version, before it, and by the environment. The copy has a path
    // of its own, so the output shows that this file was chosen and not a default.
    for (const auto& [args, env] : {std::pair<std::vector<std::string>, std::vector<std::string>>{
                                        {"--version", "--plugin", copy.string()}, {}},
                                    {{"--plugin", copy.string(), "--version"}, {}},
                                    {{"--version"}, {"QUORVANE_PLUGIN=" + copy.string()}}}) {
        run = runTool(args, env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(" " + copy.string() + "\n"), std::string::npos) << run.out;
    }
    run = runTool({"--version", "--plugin", (dir / "none.so").string()});
    // A plug-in that cannot be loaded gives 2, apart from the 1 of a refused file.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("none.so"), std::string::npos);
}

TEST(CliBatch, DefaultJobsAreTheCpusOfTheAffinityMask) {
    const qvtest::TempDir t("affinity");
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    // Picks up to two CPUs from this process's own mask, since a container or batch system may
    // forbid the others. With CPUs 4 and 5 allowed, the rounds use "4" and then "4,5"; with a
    // single one there is just one round.
    for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    std::vector<std::string> files;
    // Four files are more than the CPUs of either round, so the number of files cannot be what
    // sets the thread count.
    for (int i = 0; i < 4; ++i) {
        files.push_back(t.path() + "/f" + std::to_string(i) + ".tif");
        fs::copy_file(corpusFile(smallTiff), files.back());
    }
    for (std::size_t n = 1; n <= cpus.size(); ++n) {
        std::string list = std::to_string(cpus[0]) + (n > 1 ? "," + std::to_string(cpus[1]) : "");
        std::string command =
            "taskset -c " + list + " '" + QUORVANE_HOST_TOOL + "' convert --discard";
        for (const std::string& f : files)
            command += " '" + f + "'";
        // Joins the streams, so the summary is found on whichever one it is printed.
        command += " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (std::size_t k; (k = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, k);
        ASSERT_EQ(pclose(pipe), 0) << out;
        EXPECT_NE(out.find(" on " + std::to_string(n) + (n == 1 ? " thread\n" : " threads\n")),
                  std::string::npos)
            << out;
    }
}

// A bilevel image of width x height, uncompressed in one strip, its zero bytes left sparse.
void writeSparseBilevel(const fs::path& path, uint32_t width, uint32_t height) {
    // Rows are padded to whole bytes: 16385 pixels need (16385 + 7) / 8 = 2049 bytes.
    const uint32_t rowBytes = (width + 7) / 8;
    // Widened before multiplying, so that the product is not cut to 32 bits.
    const uint64_t dataSize = uint64_t{rowBytes} * height;
    std::vector<uint8_t> head(8);
    // The TIFF header: "II" for little-endian, the number 42, then the offset of the directory.
    // The two lambdas below append the low byte first to match.
    head[0] = head[1] = 'I';
    head[2] = 42;
    head[4] = 8; // directory at 8
    auto u16 = [&](uint16_t v) {
        head.push_back(uint8_t(v));
        head.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        for (int s = 0; s < 32; s += 8)
            head.push_back(uint8_t(v >> s));
    };
    const uint16_t entries = 8;
    // Header, entry count, eight entries of 12 bytes and the link to the next directory: 8 + 2 +
    // 96 + 4 = 110. The count must agree with the entry calls below, or the pixel data would be
    // looked for in the wrong place.
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    u16(entries);
    // Appends one 12-byte entry holding a single value. A 16-bit value (type 3) fills the first
    // half of the value field and is padded; a 32-bit one (type 4) fills it all. TIFF wants the
    // entries in ascending order of tag.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(uint16_t(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 1);
    entry(259, 3, 1);
    entry(262, 3, 0); // min-is-white: zero bytes are white
    entry(273, 4, dataOffset);
    entry(278, 4, height);
    entry(279, 4, uint32_t(dataSize));
    // No further directory follows.
    u32(0);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    // Growing the file adds zero bytes that need no disk blocks where sparse files are supported.
    // For 16385 x 16385 the size becomes 110 + 33572865 bytes.
    fs::resize_file(path, dataOffset + dataSize);
}

TEST(CliFrames, FramesOverOneGibibyteConvertAndTheLimitIsNamed) {
    const qvtest::TempDir t("large");
    const fs::path file = fs::path(t.path()) / "page.tif";
    writeSparseBilevel(file, 16385, 16385); // 1.0001 GiB as B,G,R,A
    qvtest::ToolRun run = runTool({"convert", "--discard", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The frame needs 16385 x 16385 x 4 = 1073872900 bytes, 131076 more than 1024 MiB, so this
    // limit is just too small. The message rounds 1024.125 to 1024.1.
    run = runTool({"convert", "--discard", "--max-frame-mib", "1024", file.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the host could not make a frame of 16385 x 16385 pixels (1024.1 "
                           "MiB): over its limit of 1024 MiB (--max-frame-mib)"),
              std::string::npos)
        << run.err;
}

// Ctrl-C once or twice in a batch, many times over: every file written is listed on standard
// output, nothing else is left, and the second Ctrl-C says what it removed.
TEST(CliBatch, InterruptedBatchesListEveryFileWritten) {
    const qvtest::TempDir t("listing");
    const fs::path dir = t.path();
    fs::create_directories(dir / "shots");
    for (int i = 1; i <= 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s_%04d.tif", i);
        // Links give 200 large inputs without 200 copies, enough work for the signal to arrive
        // while the batch is running.
        fs::create_symlink(corpusFile(largeTiff), dir / "shots" / name);
    }
    for (int round = 0; round < 10; ++round) {
        const bool twice = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (twice ? ", two interrupts" : ""));
        // Each round has its own output folder, since files of an earlier round would count as
        // written but not listed.
        const fs::path out = dir / ("out" + std::to_string(round));
        const std::string outPath = (dir / "stdout.txt").string(),
                          errPath = (dir / "stderr.txt").string();
        // Forks directly because runTool waits for the end of the run and gives no PID to signal.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves by _exit when something fails, so it neither runs the test program's
        // exit handlers nor goes on with the tests.
        if (pid == 0) {
            if (!std::freopen(outPath.c_str(), "w", stdout) ||
                !std::freopen(errPath.c_str(), "w", stderr))
                _exit(127);
            const std::string pattern = (dir / "shots/s_%04d.tif").string(), o = out.string();
            // No shell is involved, so the tool receives the %04d pattern as it stands.
            execl(QUORVANE_HOST_TOOL, QUORVANE_HOST_TOOL, "convert", "--format", "pam", "-j", "4",
                  "--out-dir", o.c_str(), pattern.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool started = false;
        // Waits for the first finished file, so the interrupt comes after some output exists. A
        // temporary ends in .part and does not count.
        while (!started && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            // The folder may not exist yet and changes while it is read. With an error code a
            // failed scan simply ends, and the next pass tries again.
            for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
                started = started || it->path().extension() == ".pam";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(started);
        kill(pid, SIGINT);
        if (twice) {
            // The pause is 1, 3, 5, 7 or 9 ms depending on the round, so the second signal meets
            // the shutdown at different points.
            std::this_thread::sleep_for(std::chrono::milliseconds(round));
            // If the tool has already ended, its PID stays reserved until waitpid, so the signal
            // cannot reach another process.
            kill(pid, SIGINT);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // 128 plus 2, the number of SIGINT. The tool has to exit with it by itself, as the check
        // above rejects death by signal.
        EXPECT_EQ(WEXITSTATUS(status), 130);
        std::set<std::string> listed;
        for (const std::string& line : qvtest::splitLines(qvtest::readFileBytes(outPath))) {
            const std::size_t arrow = line.find(" -> ");
            ASSERT_NE(arrow, std::string::npos) << line;
            // Takes the text between the arrow and the last " (". In "a.tif -> o/a.pam (x)" the
            // arrow is at 5 and the bracket at 16, so 7 characters from 9 give o/a.pam.
            listed.insert(
                fs::path(line.substr(arrow + 4, line.rfind(" (") - arrow - 4)).filename().string());
        }
        const std::set<std::string> written = namesIn(out);
        // Fails both for a file that was not listed and for a listed one that is not there.
        EXPECT_EQ(listed, written);
        for (const std::string& name : written)
            EXPECT_EQ(fs::path(name).extension(), ".pam") << name;
        const std::string err = qvtest::readFileBytes(errPath);
        // Whether the second signal arrives in time varies, so the message is not required; where
        // it appears it must name a .part file.
        for (const std::string& line : qvtest::splitLines(err))
            if (line.rfind("quorvane-host: stopped at once; removed ", 0) == 0) {
                EXPECT_NE(line.find(".part"), std::string::npos) << line;
            }
    }
}

// Traced for alpha 100: 64 gives (16320 + 50) / 100 = 163, 1 gives 305 / 100 = 3, and 200 gives
// 510, clamped to 255. For alpha 3 the value 2 gives 511 / 3 = 170.
TEST(CliAlpha, AssociatedColourBecomesStraight) {
    // c' = min(255, (255 c + a / 2) / a); 0 where a is 0; opaque pixels unchanged.
    const struct {
        uint8_t in[4], out[4];
    } cases[] = {
        {{0, 0, 128, 128}, {0, 0, 255, 128}}, // B, G, R, A: a 50 % red
        {{10, 20, 30, 255}, {10, 20, 30, 255}},  {{9, 9, 9, 0}, {0, 0, 0, 0}},
        {{64, 1, 200, 100}, {163, 3, 255, 100}}, // 200 > 100: clamped
        {{1, 2, 3, 3}, {85, 170, 255, 3}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixel(c.in, c.in + 4);
        // Changes the pixel in place, so the case's own input stays intact for the failure
        // message.
        qvcli::unpremultiply(pixel);
        EXPECT_EQ(pixel, std::vector<uint8_t>(c.out, c.out + 4))
            << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << "," << int(c.in[3]);
    }
}

} // namespace
