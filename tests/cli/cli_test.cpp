// quorvane-host run as a user runs it: info, formats, convert and worker on the shared corpus.
#include "tests/cli/tool_runner.h"
#include "tests/helpers/corpus_changes.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef QUORVANE_WITH_LIBTIFF
#include "tests/helpers/libtiff_oracle.h"

#include <tiffio.h>
#endif
#ifdef QUORVANE_TEST_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using qvtest::runTool;
using Row = std::map<std::string, std::string>;

// One manifest entry as the tests use it. The row keeps every column as text, so numbers such as
// width go through std::stoi before they are compared.
struct CorpusFile {
    std::string path; // absolute
    std::string name; // as in the manifest: in/x.tif
    Row row;
};

// Reads the manifest afresh on each call and keeps its order, which the tests rely on when they
// match the n-th output line to the n-th file. A row without a "file" column makes at() throw.
std::vector<CorpusFile> corpusFiles(const std::string& folder) {
    std::vector<CorpusFile> files;
    // The row is taken by value because the overrides below write into it.
    for (Row row : qvtest::readManifest(qvtest::corpusDir())) {
        // A null pointer means the manifest's own expectations stand. Otherwise both expected
        // columns are replaced before the row is stored, so expectedRefusal and the import filter
        // see the changed values.
        if (const qvtest::CorpusChange* c = qvtest::corpusChange(row.at("file"))) {
            row["expected_open"] = c->expectedOpen;
            row["expected_import"] = c->expectedImport;
        }
        // The slash is part of the prefix, so "in" picks "in/x.tif" but not a file in a folder
        // whose name merely begins with "in".
        if (row.at("file").rfind(folder + "/", 0) == 0)
            files.push_back({qvtest::corpusDir() + "/" + row.at("file"), row.at("file"), row});
    }
    return files;
}

std::vector<std::string> pathsOf(const std::vector<CorpusFile>& files) {
    std::vector<std::string> paths;
    for (const CorpusFile& f : files)
        paths.push_back(f.path);
    return paths;
}

// Files whose strip data libtiff itself cannot decode in full (truncated or corrupt strips).
bool libtiffFailsToDecode(const Row& row) {
    // The comparison with 2 accepts the word at position 0 or 1, so one leading character is
    // allowed. When the word is absent, find gives npos, the largest size_t, and the result is
    // false.
    const std::string& v = row.at("libtiff_decode");
    return v.find("decode-error") < 2;
}

// The refusal the manifest names for opening a file ("resultBadFile (why)"), or "".
std::string expectedRefusal(const Row& row) {
    // Only text that begins with "result" names a refusal. The name ends at the first space:
    // "resultBadFile (why)" gives "resultBadFile", and a value without a space is returned whole
    // because substr cuts npos to the end.
    const std::string& v = row.at("expected_open");
    return v.rfind("result", 0) == 0 ? v.substr(0, v.find(' ')) : "";
}

// Works on its own copy of the text. The search string must not be empty, since an empty one is
// found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Moving on by the length of the replacement keeps inserted text from being searched again, so
    // a replacement that contains the search string is not replaced a second time.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Parses each line of output as a JSON document of its own.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : qvtest::splitLines(out)) {
        // With exceptions switched off, a bad line gives a discarded value instead of a throw. It
        // is reported and still stored, so the remaining lines keep their index and the failure
        // names the line.
        nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
        lines.push_back(value);
    }
    return lines;
}

// All files go to a single run of the tool, and the output is then read by position: line i must
// belong to file i. Exit status 0 means that not one of them was refused.
TEST(CliInfo, EverySupportedCorpusFileOpensWithTheManifestSize) {
    const std::vector<CorpusFile> files = corpusFiles("in");
    // A floor on the corpus size. With an empty or badly read manifest the loop below would run
    // zero times and the test would pass without checking a file.
    ASSERT_GT(files.size(), 200u);
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& p : pathsOf(files))
        args.push_back(p);
    const qvtest::ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> lines = jsonLines(run.out);
    // Must stop the test on a mismatch, because the loop indexes lines with positions taken from
    // files.
    ASSERT_EQ(lines.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const nlohmann::json& j = lines[i];
        EXPECT_EQ(j["file"], files[i].path);
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["resultName"], "resultOk");
        // The manifest holds text and the JSON holds numbers, so the text is converted first. A
        // string would not compare equal to a JSON number.
        EXPECT_EQ(j["width"], std::stoi(files[i].row.at("width")));
        EXPECT_EQ(j["height"], std::stoi(files[i].row.at("height")));
        EXPECT_TRUE(j["depth"].is_number_integer());
        EXPECT_TRUE(j["alphaCode"].is_number_integer());
        ASSERT_TRUE(j["description"].is_string());
        EXPECT_NE(j["description"].get<std::string>().find("Compression"), std::string::npos);
    }
}

// Files in "out" may open or be refused. What is fixed is the shape of the answer: every key is
// present in both cases, and which of them carry a value depends on the result.
TEST(CliInfo, EveryOtherCorpusFileIsRefusedByNameOrOpens) {
    const std::vector<CorpusFile> files = corpusFiles("out");
    ASSERT_GT(files.size(), 20u);
    std::vector<std::string> args = {"info", "--json"};
    for (const std::string& p : pathsOf(files))
        args.push_back(p);
    const qvtest::ToolRun run = runTool(args);
    const std::vector<nlohmann::json> lines = jsonLines(run.out);
    // The exit status is left to the end of the test, since refusals are expected here. The line
    // count is checked first because a refused file must still yield its JSON line on standard
    // output.
    ASSERT_EQ(lines.size(), files.size()) << run.err;
    bool anyRefused = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const nlohmann::json& j = lines[i];
        for (const char* key : {"schema", "file", "result", "resultName", "reason", "width",
                                "height", "depth", "alphaCode", "description"})
            EXPECT_TRUE(j.contains(key)) << key;
        EXPECT_EQ(j["schema"], 1);
        const bool opened = j["result"] == 0;
        // A reason is given exactly when the file did not open. The width and the description
        // follow the opposite rule.
        EXPECT_EQ(j["reason"].is_string(), !opened);
        anyRefused = anyRefused || !opened;
        EXPECT_EQ(j["width"].is_number_integer(), opened);
        EXPECT_EQ(j["description"].is_string(), opened);
        if (!opened) {
            EXPECT_NE(j["resultName"], "");
        }
        // Where the manifest names no refusal, either outcome is accepted and only the shape
        // checks above apply.
        if (const std::string refusal = expectedRefusal(files[i].row); !refusal.empty()) {
            EXPECT_EQ(j["resultName"], refusal);
        }
    }
    EXPECT_TRUE(anyRefused);
    // One refused file is enough to turn the exit status of the whole run to 1, however many
    // others opened.
    EXPECT_EQ(run.status, anyRefused ? 1 : 0);
}

// The JSON answer for the same file supplies the depth, alpha code and description expected in the
// text, so the two modes are held to each other and no values are written into the test.
TEST(CliInfo, TextModeGivesSizeDescriptionAndRefusal) {
    // The entry is copied out, as the vector it comes from is gone at the end of this statement.
    const CorpusFile file = corpusFiles("in").front();
    const qvtest::ToolRun json = runTool({"info", "--json", file.path});
    ASSERT_EQ(json.status, 0) << json.err;
    // With a single file the whole output is one document, so it is parsed directly and not line
    // by line.
    const nlohmann::json j = nlohmann::json::parse(json.out);

    const std::string missing = qvtest::corpusDir() + "/no-such-file.tif";
    // The good file comes first and the missing one second, which shows that both are handled in
    // one run and that the failure alone decides the status.
    const qvtest::ToolRun run = runTool({"info", file.path, missing});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = qvtest::splitLines(run.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], file.path + ": resultOk (0)");
    EXPECT_EQ(lines[1], "  " + file.row.at("width") + " x " + file.row.at("height") + ", depth " +
                            std::to_string(j["depth"].get<int>()) + ", alpha code " +
                            std::to_string(j["alphaCode"].get<int>()));
    const std::vector<std::string> description =
        qvtest::splitLines(j["description"].get<std::string>());
    // Two fixed lines, then the description. The exact count also proves that the missing file put
    // nothing on standard output: a description of 5 lines must give 7 lines in all.
    ASSERT_EQ(lines.size(), 2 + description.size());
    for (std::size_t i = 0; i < description.size(); ++i)
        EXPECT_EQ(lines[2 + i], "  " + description[i]);
    // The refusal and its reason are a diagnostic: standard error.
    EXPECT_EQ(run.err, missing + ": refused, resultOpenFailed (31): open failed: No such file or "
                                 "directory\n");
}

TEST(CliFormats, DescriptorAsJsonAndText) {
    const qvtest::ToolRun json = runTool({"formats", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["schema"], 1);
    EXPECT_EQ(j["fileType"], "TIFF");
    EXPECT_EQ(j["fileTypeCode"], 0x54494646u);
    EXPECT_EQ(j["formatFlags"], 0x6010u);
    EXPECT_EQ(j["displayName"], "TIFF image file");
    EXPECT_EQ(j["shortName"], "TIFF");
    EXPECT_EQ(j["extensions"], nlohmann::json::array({"tif", "tiff"}));

    const qvtest::ToolRun text = runTool({"formats"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "file type     'TIFF' (0x54494646)\n"
                        "flags         0x6010\n"
                        "display name  TIFF image file\n"
                        "short name    TIFF\n"
                        "extensions    tif, tiff\n");
}

// Status 2 is kept for mistakes in the command line, apart from status 1, which the other tests
// expect for refused files. Each case runs the tool once and looks for a fragment of its message.
TEST(CliUsage, MistakesExitWithTwoAndSayWhatToDo) {
    const qvtest::TempDir dir("usage");
    // A file that does open, so a case that passes it can only fail over its options or the shape
    // of the command.
    const std::string tif = corpusFiles("in").front().path;
    struct Case {
        std::vector<std::string> args;
        std::string hint; // in the error text
    } cases[] = {
        {{}, "a command is needed"},
        {{"bogus"}, "unknown command 'bogus'"},
        {{"info", "--bogus", tif}, "unknown option '--bogus' for info"},
        {{"--bogus", "info", tif}, "unknown option '--bogus'"},
        {{"formats", "extra"}, "unexpected argument 'extra' for formats"},
        {{"info"}, "no FILE given: TIFF files"},
        {{"convert"}, "no FILE given: IN.tif OUT.png"},
        {{"info", "--frames", "1-3", tif}, "has none"},
        {{"info", "--frames", "3-1", dir.path() + "/s_%04d.tif"}, "FIRST-LAST"},
        {{"info", dir.path() + "/s_%04d.tif"}, "no file matches"},
        {{"info", "--plugin", dir.path() + "/missing.so", tif}, "--plugin"},
        {{"--plugin", dir.path() + "/missing.so", "info", tif}, "--plugin"},
        {{"convert", tif}, "OUT.png"},
        {{"convert", tif, dir.path() + "/x.jpg"}, ".pam"},
        {{"convert", "-j", "2", tif, dir.path() + "/x.pam"}, "--out-dir"},
        {{"convert", "--out-dir", dir.path(), "--format", "gif", tif}, "png or pam"},
        {{"convert", "--out-dir", dir.path(), "-j", "0", tif}, "-j"},
        {{"convert", "--out-dir", dir.path(), tif, tif}, "separate runs"},
        {{"convert", "--discard", "--out-dir", dir.path(), tif}, "--discard"},
        {{"convert", "--frames", "1-2", dir.path() + "/s_%04d.tif", dir.path() + "/x.png"},
         "output pattern"},
        {{"info", "-x"}, "unknown option '-x' for info"},
        {{"info", "-x", tif}, "unknown option '-x' for info"},
        {{"convert", "--out-dir", dir.path(), "--threads", "0", tif}, "--threads"},
        {{"convert", "--out-dir", dir.path(), "--threads", "1025", tif}, "--threads"},
        {{"convert", "--out-dir", dir.path(), "--threads", "some", tif}, "--threads"},
        {{"convert", "--out-dir", dir.path(), "--png-level", "10", tif},
         "--png-level '10': use a number from 0 to 9"},
        {{"convert", "--out-dir", dir.path(), "--max-frame-mib", "0", tif}, "--max-frame-mib '0'"},
        {{"convert", "--out-dir", dir.path(), "-j", "x", tif}, "--jobs 'x': use a number"},
        {{"convert", "--out-dir", dir.path(), "-j", "1", "-j", "2", tif}, "more than once"},
        {{"convert", tif, "--out-dir"}, "--out-dir needs a value (DIR)"},
        {{"--plugin"}, "--plugin needs a value (PATH)"},
        {{"--quiet=maybe", "info", tif}, "--quiet takes no value ('maybe' given)"},
        {{"bench", tif}, "unknown command 'bench'"},
    };
    // The joined arguments serve only as the trace text, which tells the cases apart when one
    // fails. For the case without arguments it is empty.
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const qvtest::ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.err.empty());
        EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
        // Every line in the tool's voice: its name first, none of the option parser's words.
        for (const std::string& line : qvtest::splitLines(run.err))
            EXPECT_EQ(line.rfind("quorvane-host", 0), 0u) << line;
        // Wording that would show through if a message of the option parser reached the user
        // unchanged. A new option or check has to keep clear of it too.
        for (const char* parser : {"is required", "not in range", "Run with --help", "required but",
                                   "Could not convert", "At Most", "TEXT", "UINT"})
            EXPECT_EQ(run.err.find(parser), std::string::npos) << run.err;
    }
    // Several cases name outputs or an output directory here, so an empty directory at the end
    // shows that bad usage is caught before anything is written.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Help that was asked for is a success: status 0 and text on standard output, unlike the usage
// errors above, which use standard error and status 2.
TEST(CliUsage, HelpForTheProgramAndEachCommand) {
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"--help"}, "convert"},
        {{"info", "--help"}, "--json"},
        {{"formats", "--help"}, "--json"},
        {{"convert", "--help"}, "--out-dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const qvtest::ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(c.mentions), std::string::npos) << run.out;
        // Values by what they are (PATH, DIR, N), no type or check of the parser's, and no
        // option that only the tests use.
        for (const char* hidden : {"TEXT", "UINT", "INT:", " in [", "REQUIRED", "SUBCOMMAND",
                                   "Positionals", "--slow-suite-broker"})
            EXPECT_EQ(run.out.find(hidden), std::string::npos) << hidden << " in\n" << run.out;
    }
    // The hidden option is still taken.
    const qvtest::ToolRun slow = runTool(
        {"convert", "--discard", "--slow-suite-broker", "1", corpusFiles("in").front().path});
    EXPECT_EQ(slow.status, 0) << slow.err;
    // The benchmarks are the unpackaged program's.
    const qvtest::ToolRun bench = qvtest::runProgram(QUORVANE_BENCH_TOOL, {"bench", "--help"});
    EXPECT_EQ(bench.status, 0);
    EXPECT_NE(bench.out.find("libtiff"), std::string::npos) << bench.out;
    const qvtest::ToolRun worker = qvtest::runProgram(QUORVANE_BENCH_TOOL, {"worker", "--help"});
    EXPECT_EQ(worker.status, 0);
    EXPECT_NE(worker.out.find("--threads"), std::string::npos) << worker.out;
}

// The options a help text lists: "-j,--jobs N   text" gives -j and --jobs.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> names;
    for (const std::string& line : qvtest::splitLines(help)) {
        // An option line has exactly two spaces before its dash. Headings and lines indented
        // further do not match and are passed over.
        if (line.rfind("  -", 0) != 0)
            continue;
        // Takes the text from the first dash up to the next space. If no space follows, the length
        // is still huge after subtracting 2 and substr stops at the end of the line.
        const std::string spelled = line.substr(2, line.find(' ', 2) - 2);
        for (std::size_t at = 0; at < spelled.size();) {
            // The min turns a missing comma into the end of the text, which ends the loop after
            // the last name. For "-j,--jobs" the commas are found at 2 and then at 9, the length,
            // giving "-j" and "--jobs".
            const std::size_t comma = std::min(spelled.find(',', at), spelled.size());
            names.insert(spelled.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return names;
}

// The manual page has an entry (a .TP paragraph's tag) for every option of every command.
TEST(CliDocs, ManualPageHasAnEntryForEveryOptionOfEveryCommand) {
    const std::string page =
        qvtest::readFileBytes(std::string(QUORVANE_SOURCE_DIR) + "/docs/quorvane-host.1");
    ASSERT_FALSE(page.empty());
    std::vector<std::string> tags;
    const std::vector<std::string> lines = qvtest::splitLines(page);
    // Starts at 1 because each line is judged by the one before it: the tag is the line right
    // after ".TP".
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i - 1] == ".TP") {
            // The page writes a dash as a backslash and a dash, while the help prints a plain one.
            // Without this step no option would be found in a tag.
            std::string tag = replaceAll(lines[i], "\\-", "-");
            for (const char* font : {"\\fR", "\\fP", "\\fB", "\\fI"})
                tag = replaceAll(tag, font, " ");
            tags.push_back(tag);
        }
    std::size_t options = 0;
    for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                                 {"info", "--help"},
                                                 {"formats", "--help"},
                                                 {"convert", "--help"}}) {
        const qvtest::ToolRun run = runTool(help);
        ASSERT_EQ(run.status, 0);
        for (const std::string& option : helpOptions(run.out)) {
            SCOPED_TRACE(help.front() + " " + option);
            ++options;
            // Looks for the option as a whole word in any tag. A hit inside a longer name does not
            // count, so the search goes on through the same tag: "-j" is not found in "--jobs",
            // where the character before it is another dash.
            const bool entry = std::any_of(tags.begin(), tags.end(), [&](const std::string& tag) {
                for (std::size_t at = tag.find(option); at != std::string::npos;
                     at = tag.find(option, at + 1)) {
                    const std::size_t end = at + option.size();
                    // A word may begin at the start of the tag, after a space or after a quote,
                    // which covers tags written as a quoted macro argument.
                    const bool starts = at == 0 || tag[at - 1] == ' ' || tag[at - 1] == '"';
                    if (starts &&
                        (end == tag.size() ||
                         !(std::isalnum(static_cast<unsigned char>(tag[end])) || tag[end] == '-')))
                        return true;
                }
                return false;
            });
            EXPECT_TRUE(entry) << "docs/quorvane-host.1 has no entry for " << option;
        }
    }
    // Options shared by several commands count once per command. The floor catches a change in the
    // help layout that would leave helpOptions with nothing to return and the loop with nothing to
    // check.
    EXPECT_GT(options, 20u);
}

// The result of readPam. The pixels may be used only when ok is true.
struct Pam {
    bool ok = false;
    int width = 0, height = 0;
    // Four bytes per pixel in the order R, G, B, A, with no padding between rows.
    std::string rgba;
};

// Only the header the tool writes is accepted.
Pam readPam(const std::string& bytes, int width, int height) {
    Pam pam;
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                               std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // These two expectations report what differs, and pam.ok below repeats the same conditions so
    // that the caller can stop. A 2 x 3 frame needs the header plus 24 bytes.
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.size(), header.size() + std::size_t(width) * height * 4);
    pam.ok = bytes.compare(0, header.size(), header) == 0 &&
             bytes.size() == header.size() + std::size_t(width) * height * 4;
    pam.rgba = bytes.substr(header.size());
    return pam;
}

// The PAM is checked against libtiff's pixels where that library is built in, and then serves as
// the reference for the PNG at the default level and at levels 0 and 9.
TEST(CliConvert, WritesTheFrameAsPamAndPng) {
    const qvtest::TempDir dir("convert");
    // One of each kind: 4-bit gray (MM), modified Huffman, 8-bit gray LZW with prediction,
    // RGBA LZW with prediction, min-is-white PackBits.
    const std::set<std::string> names = {"in/flower-minisblack-04.tif", "in/ccitt_rle.tiff",
                                         "in/histogram_cumulative.tif", "in/Transparency-lzw.tif",
                                         "in/bw-packbits.tiff"};
    std::size_t seen = 0;
    for (const CorpusFile& f : corpusFiles("in")) {
        if (!names.count(f.name))
            continue;
        ++seen;
        SCOPED_TRACE(f.name);
        const int width = std::stoi(f.row.at("width")), height = std::stoi(f.row.at("height"));
        const std::string pamPath = dir.path() + "/frame.pam";
        const qvtest::ToolRun run = runTool({"convert", f.path, pamPath});
        ASSERT_EQ(run.status, 0) << run.err;
        const Pam pam = readPam(qvtest::readFileBytes(pamPath), width, height);
        ASSERT_TRUE(pam.ok);
#ifdef QUORVANE_WITH_LIBTIFF
        const qvtest::OracleImage oracle = qvtest::decodeStripsByRules(f.path);
        ASSERT_TRUE(oracle.ok) << oracle.error;
        std::string expected(oracle.bgra.size(), '\0');
        // The oracle stores B,G,R,A and the PAM holds R,G,B,A, so bytes 0 and 2 change places.
        // Writing the bound as i + 3 keeps an empty buffer from wrapping below zero.
        for (std::size_t i = 0; i + 3 < oracle.bgra.size(); i += 4) {
            expected[i] = char(oracle.bgra[i + 2]);
            expected[i + 1] = char(oracle.bgra[i + 1]);
            expected[i + 2] = char(oracle.bgra[i]);
            expected[i + 3] = char(oracle.bgra[i + 3]);
        }
        // Compared inside EXPECT_TRUE so that a mismatch prints this message and not two whole
        // frames of binary data.
        EXPECT_TRUE(pam.rgba == expected) << "pixels differ from libtiff's strips";
#endif
#ifdef QUORVANE_TEST_PNG
        const std::string pngPath = dir.path() + "/frame.png";
        ASSERT_EQ(runTool({"convert", f.path, pngPath}).status, 0);
        const std::string png = qvtest::readFileBytes(pngPath);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
        EXPECT_EQ(int(image.width), width);
        EXPECT_EQ(int(image.height), height);
        // Set between the two read calls: the first fills in the image's own format, and the
        // buffer size and the second call both follow this field. Asking for RGBA makes libpng
        // expand gray and RGB files, so one comparison fits them all.
        image.format = PNG_FORMAT_RGBA;
        std::string rgba(PNG_IMAGE_SIZE(image), '\0');
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
        EXPECT_TRUE(rgba == pam.rgba) << "PNG and PAM hold different pixels";
        // The fewest channels that keep every pixel: gray, RGB, or RGBA.
        bool opaque = true, gray = true;
        for (std::size_t i = 0; i + 3 < pam.rgba.size(); i += 4) {
            opaque = opaque && uint8_t(pam.rgba[i + 3]) == 255;
            gray = gray && pam.rgba[i] == pam.rgba[i + 1] && pam.rgba[i] == pam.rgba[i + 2];
        }
        // Byte 25 is the colour type in the PNG header: 8 bytes of signature, 4 of length, 4 of
        // chunk name, 4 each for width and height, 1 for bit depth. The values are 0 for gray, 2
        // for RGB and 6 for RGBA. Gray pixels with some transparency also need 6, so opacity is
        // asked first.
        EXPECT_EQ(int(uint8_t(png.at(25))), !opaque ? 6 : gray ? 0 : 2);
        // Every level gives the same pixels.
        for (const char* level : {"0", "9"}) {
            ASSERT_EQ(runTool({"convert", "--png-level", level, f.path, pngPath}).status, 0);
            const std::string other = qvtest::readFileBytes(pngPath);
            png_image again{};
            again.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_memory(&again, other.data(), other.size()));
            again.format = PNG_FORMAT_RGBA;
            std::string pixels(PNG_IMAGE_SIZE(again), '\0');
            ASSERT_TRUE(png_image_finish_read(&again, nullptr, pixels.data(), 0, nullptr));
            EXPECT_TRUE(pixels == pam.rgba) << "level " << level;
        }
#endif
    }
    // Fails when one of the named files is gone from the manifest, which the loop alone would skip
    // silently.
    EXPECT_EQ(seen, names.size());
}

#ifdef QUORVANE_WITH_LIBTIFF
// ExtraSamples as libtiff reads it: 1 when the first extra sample is associated alpha.
int firstExtraSample(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return -1;
    uint16_t count = 0;
    uint16_t* values = nullptr;
    // The array belongs to the open TIFF handle, so its first value is copied out before
    // TIFFClose.
    const int kind =
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &values) && count > 0 ? int(values[0]) : -1;
    TIFFClose(tif);
    return kind;
}

// Every 8-bit RGBA file of the corpus the plug-in converts: stored colour where the alpha is
// not associated, and where it is, libtiff's stored values made straight (and stored values
// with --keep-premultiplied), in PNG and PAM alike.
TEST(CliConvert, AssociatedAlphaIsWrittenStraight) {
    const qvtest::TempDir dir("alpha");
    std::size_t associated = 0, changed = 0;
    for (const CorpusFile& f : corpusFiles("in")) {
        // Left out are files the manifest does not expect to import and files whose strips libtiff
        // cannot decode in full, since the oracle would have no reliable pixels for them.
        if (f.row.at("spp") != "4" || f.row.at("bps") != "8" ||
            f.row.at("expected_import") != "ok" || libtiffFailsToDecode(f.row))
            continue;
        SCOPED_TRACE(f.name);
        const qvtest::OracleImage oracle = qvtest::decodeStripsByRules(f.path);
        if (!oracle.ok)
            continue;
        std::string stored(oracle.bgra.size(), '\0');
        for (std::size_t i = 0; i + 3 < oracle.bgra.size(); i += 4) {
            stored[i] = char(oracle.bgra[i + 2]);
            stored[i + 1] = char(oracle.bgra[i + 1]);
            stored[i + 2] = char(oracle.bgra[i]);
            stored[i + 3] = char(oracle.bgra[i + 3]);
        }
        // Only the value 1 marks colour already multiplied by alpha. For every other file,
        // straight stays equal to stored and both runs below must give the same pixels.
        const bool premultiplied = firstExtraSample(f.path) == 1;
        associated += premultiplied;
        std::string straight = stored;
        if (premultiplied) {
            for (std::size_t i = 0; i + 3 < straight.size(); i += 4) {
                const unsigned a = uint8_t(straight[i + 3]);
                // Alpha 255 leaves colour as it is, so the loop is not entered for opaque pixels.
                for (std::size_t c = 0; c < 3 && a != 255; ++c) {
                    const unsigned v = uint8_t(straight[i + c]);
                    // Divides by alpha with rounding to nearest. With v 64 and alpha 128 it is
                    // (16320 + 64) / 128 = 128. Colour larger than its alpha would pass 255, as v
                    // 200 with alpha 100 gives 510, and is capped. Alpha 0 gives black and avoids
                    // a division by zero.
                    straight[i + c] = char(a == 0 ? 0 : std::min(255u, (255 * v + a / 2) / a));
                }
            }
        }
        changed += straight != stored;
        const int width = std::stoi(f.row.at("width")), height = std::stoi(f.row.at("height"));
        const std::string pam = dir.path() + "/frame.pam";
        ASSERT_EQ(runTool({"convert", f.path, pam}).status, 0);
        EXPECT_TRUE(readPam(qvtest::readFileBytes(pam), width, height).rgba == straight);
        // The same output path is written again, so this read also relies on convert replacing an
        // existing file.
        ASSERT_EQ(runTool({"convert", "--keep-premultiplied", f.path, pam}).status, 0);
        EXPECT_TRUE(readPam(qvtest::readFileBytes(pam), width, height).rgba == stored);
#ifdef QUORVANE_TEST_PNG
        const std::string pngPath = dir.path() + "/frame.png";
        ASSERT_EQ(runTool({"convert", f.path, pngPath}).status, 0);
        const std::string png = qvtest::readFileBytes(pngPath);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
        image.format = PNG_FORMAT_RGBA;
        std::string rgba(PNG_IMAGE_SIZE(image), '\0');
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
        EXPECT_TRUE(rgba == straight);
#endif
    }
    // Guards against a corpus that no longer holds such files, in which case the loop would prove
    // nothing about associated alpha.
    EXPECT_GE(associated, 5u);
    EXPECT_GE(changed, 1u); // some associated file has colour that straightening changes
}
#endif

// Tries only the first file whose refusal the manifest names, then returns. The failure at the end
// is reached when there is no such file.
TEST(CliConvert, RefusedFileNamesTheResultAndWritesNothing) {
    const qvtest::TempDir dir("refused");
    for (const CorpusFile& f : corpusFiles("out")) {
        const std::string refusal = expectedRefusal(f.row);
        if (refusal.empty())
            continue;
        const qvtest::ToolRun run = runTool({"convert", f.path, dir.path() + "/x.pam"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
        // A refused file must not leave an empty or partial output behind.
        EXPECT_TRUE(fs::is_empty(dir.path()));
        return;
    }
    FAIL() << "no refused file in the corpus";
}

// --discard imports the batch (a file may repeat) and writes nothing; refusals still count.
TEST(CliConvert, DiscardingBatchImportsAndWritesNothing) {
    const std::string good = corpusFiles("in").front().path;
    const std::string bad = corpusFiles("out").front().path;
    // The same file twice is accepted here because nothing is written. With --out-dir the usage
    // test expects it to be turned down, as both would go to one output name.
    const qvtest::ToolRun run = runTool({"convert", "--discard", "-j", "2", good, good, bad});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, good + ": imported\n" + good + ": imported\n");
    const std::vector<std::string> lines = qvtest::splitLines(run.err);
    // At least three lines on standard error: the refusal, the summary, and what follows the
    // summary.
    ASSERT_GE(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0].rfind(bad + ": refused, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("converted 2 of 3 files", 0), 0u) << run.err;
}

// Converts the whole corpus twice and requires the same messages in the same order and the same
// bytes in every output, so neither may depend on which thread finishes first.
TEST(CliConvert, BatchOnFourThreadsEqualsOneThread) {
    const std::vector<CorpusFile> in = corpusFiles("in"), out = corpusFiles("out");
    std::vector<CorpusFile> all = in;
    all.insert(all.end(), out.begin(), out.end());
    const qvtest::TempDir four("batch4"), one("batch1");
    const auto batch = [&](const std::string& dir, const std::string& threads) {
        std::vector<std::string> args = {"convert", "--out-dir", dir, "-j", threads};
        for (const CorpusFile& f : all)
            args.push_back(f.path);
        return runTool(args);
    };
    const qvtest::ToolRun runFour = batch(four.path(), "4");
    const qvtest::ToolRun runOne = batch(one.path(), "1");
    // Status 1 and not 0, because the batch includes files from "out" that are refused. The good
    // files must be written all the same.
    EXPECT_EQ(runFour.status, 1) << runFour.err;
    EXPECT_EQ(runOne.status, 1) << runOne.err;

    // One line per file, in the order given, whatever the threads did: converted files on
    // standard output, refusals on standard error, then the summary there.
    EXPECT_EQ(runFour.out, replaceAll(runOne.out, one.path(), four.path()));
    const std::vector<std::string> outLines = qvtest::splitLines(runFour.out);
    // The damaged-strip warnings of converted files (strip_check_test.cpp checks them) alike in
    // both, then set aside.
    const auto withoutWarnings = [](const std::string& err) {
        std::vector<std::string> lines;
        for (const std::string& line : qvtest::splitLines(err))
            if (line.find(": warning: ") == std::string::npos && line.rfind("  strip ", 0) != 0 &&
                line.rfind("damaged ", 0) != 0)
                lines.push_back(line);
        return lines;
    };
    EXPECT_NE(runFour.err.find(": warning: "), std::string::npos);
    EXPECT_EQ(qvtest::splitLines(runFour.err).size(), qvtest::splitLines(runOne.err).size());
    const std::vector<std::string> errLines = withoutWarnings(runFour.err);
    const std::vector<std::string> errOne = withoutWarnings(runOne.err);
    ASSERT_EQ(errLines.size(), errOne.size());
    std::size_t written = 0, refusedLines = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CorpusFile& f = all[i];
        SCOPED_TRACE(f.name);
        // The name is built from the file's stem alone, with its folder dropped, and ends in .png
        // because the batch gives no --format.
        const std::string output = four.path() + "/" + fs::path(f.path).stem().string() + ".png";
        const bool converted =
            written < outLines.size() && outLines[written] == f.path + " -> " + output + " (" +
                                                                  f.row.at("width") + " x " +
                                                                  f.row.at("height") + ")";
        // Ties the message to the disk: an output exists exactly when its line was printed.
        EXPECT_EQ(fs::exists(output), converted);
        const std::string line = converted ? outLines[written] : errLines[refusedLines];
        if (!converted) {
            EXPECT_EQ(line, errOne[refusedLines]);
            ++refusedLines;
        }
        written += converted;
        if (f.name.rfind("in/", 0) == 0) {
            // A file with strips that libtiff cannot decode in full may go either way: converted,
            // or refused with resultGeneralError. Every other file in "in" has to convert.
            if (libtiffFailsToDecode(f.row) && !converted)
                EXPECT_EQ(line.rfind(f.path + ": refused, resultGeneralError (1): ", 0), 0u)
                    << line;
            else
                EXPECT_TRUE(converted) << line;
        } else if (const std::string refusal = expectedRefusal(f.row); !refusal.empty()) {
            EXPECT_EQ(line.rfind(f.path + ": refused, " + refusal + " (", 0), 0u) << line;
        }
    }
    // No output line may be left over. An unexpected or misplaced line stops the cursor and shows
    // up here.
    EXPECT_EQ(written, outLines.size());
    // The two extra lines are the summary of converted files and the line that starts with
    // "refused". This stops the test before they are indexed.
    ASSERT_EQ(errLines.size(), refusedLines + 2);
    EXPECT_EQ(errLines[refusedLines].rfind("converted " + std::to_string(written) + " of " +
                                               std::to_string(all.size()) + " files",
                                           0),
              0u)
        << errLines[refusedLines];
    EXPECT_EQ(errLines[refusedLines + 1].rfind("refused ", 0), 0u);

    std::size_t compared = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(four.path())) {
        const fs::path twin = fs::path(one.path()) / e.path().filename();
        ASSERT_TRUE(fs::exists(twin)) << twin;
        EXPECT_TRUE(qvtest::readFileBytes(e.path().string()) ==
                    qvtest::readFileBytes(twin.string()))
            << e.path().filename();
        ++compared;
    }
    EXPECT_EQ(compared, written);
    // The loop above walks only the four-thread directory. Equal counts make sure that the
    // one-thread run has no additional files.
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(one.path()), {})), written);
}

// CRC-32 as zlib computes it, one bit at a time.
uint32_t bitwiseCrc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // The cast stops a negative char from being sign-extended, which would flip the upper 24
        // bits as well.
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The benchmark protocol: one reply line per request; a check's CRC is that of the frame convert
// writes (R,G,B,A turned into B,G,R,A); a refused file and an unknown request answer, and
// quit ends the program.
TEST(CliWorker, AnswersEachRequestWithOneLine) {
    const qvtest::TempDir dir("worker");
    const std::string sample = qvtest::corpusDir() + "/in/ccitt_rle.tiff";
    const std::string refused = qvtest::corpusDir() + "/out/cielab.tif";
    const std::string pamPath = dir.path() + "/frame.pam";
    const qvtest::ToolRun convert = runTool({"convert", sample, pamPath});
    ASSERT_EQ(convert.status, 0) << convert.err;
    const std::string pamBytes = qvtest::readFileBytes(pamPath);
    // Skips the 7 characters of "ENDHDR" and its newline, which leaves the pixels alone.
    std::string bgra = pamBytes.substr(pamBytes.find("ENDHDR\n") + 7);
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    char crc[16];
    // Padded to eight digits, so a checksum with leading zeros still matches the reply. The text
    // takes 13 bytes with its terminator.
    std::snprintf(crc, sizeof crc, "crc=%08x", unsigned(bitwiseCrc32(bgra)));

    const std::string requests = dir.path() + "/requests.txt";
    {
        std::FILE* f = std::fopen(requests.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Seven requests, five replies: quit gives no line, and the hello after it must stay
        // unanswered because the program has ended.
        std::fprintf(f, "hello\ncheck %s\ndecode %s\ncheck %s\nfrobnicate\nquit\nhello\n",
                     sample.c_str(), sample.c_str(), refused.c_str());
        // Closing writes the buffered text to disk, so it has to happen before the worker is
        // started on this file.
        std::fclose(f);
    }
    const qvtest::ToolRun run = qvtest::runProgram(QUORVANE_BENCH_TOOL, {"worker"}, {}, requests);
    // A refused file and an unknown request are answered in the output and do not change the exit
    // status.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = qvtest::splitLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0].rfind("ok ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("ok ", 0), 0u);
    EXPECT_NE(lines[1].find(crc), std::string::npos) << lines[1] << " want " << crc;
    EXPECT_EQ(lines[2].rfind("ok ", 0), 0u);
    EXPECT_NE(lines[2].find(" plugin_ms="), std::string::npos);
    // Only check reports a checksum. A decode reply carries the time and no crc.
    EXPECT_EQ(lines[2].find("crc="), std::string::npos);
    EXPECT_EQ(lines[3], "unsupported");
    EXPECT_EQ(lines[4].rfind("err ", 0), 0u);
}

} // namespace
