// The package's two modules through the tool: --extended finds the extended module where a
// package puts it, --version names the module by what its descriptor registers, a usage error
// for --extended with --plugin, and a standard refusal that the extended module would read says
// so (the other refusals keep their reasons).
#include "file_diagnosis.h"
#include "tests/cli/tool_runner.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using qvtest::runProgram;
using qvtest::runTool;

std::string corpusFile(const std::string& name) { return qvtest::corpusDir() + "/" + name; }

// The line of the output that starts with start ("" when none does).
std::string lineStarting(const std::string& text, const std::string& start) {
    for (const std::string& line : qvtest::splitLines(text))
        if (line.rfind(start, 0) == 0)
            return line;
    return std::string();
}

// A package as the packages lay it out: bin/quorvane-host (a copy: the tool finds the modules
// from where it runs), lib/quorvane/libquorvane.so and
// lib/quorvane/extended/libquorvane-extended.so (the extended floors' trial module standing in).
TEST(CliModules, ExtendedLoadsThePackagesExtendedModule) {
    const qvtest::TempDir t("package");
    const fs::path root = t.path();
    const fs::path tool = root / "bin/quorvane-host";
    const fs::path standard = root / "lib/quorvane/libquorvane.so";
    const fs::path extended = root / "lib/quorvane/extended/libquorvane-extended.so";
    fs::create_directories(extended.parent_path());
    fs::create_directories(tool.parent_path());
    fs::copy_file(QUORVANE_HOST_TOOL, tool);
    fs::copy_file(qvtest::modulePath(), standard);
    fs::copy_file(qvtest::extendedModulePath(), extended);
    // --extended asks for the package's module, whatever QUORVANE_PLUGIN names.
    const std::vector<std::string> env = {"QUORVANE_PLUGIN=" + qvtest::modulePath()};
    const std::string sixteenBit = corpusFile("out/minisblack-1c-16b.tiff");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        fs::path loaded;
    } cases[] = {
        {"default", {"--version"}, {}, standard},
        {"QUORVANE_PLUGIN", {"--version"}, env, qvtest::modulePath()},
        {"--extended", {"--extended", "--version"}, env, extended},
        {"--version --extended", {"--version", "--extended"}, {}, extended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::ToolRun run = runProgram(tool.string(), c.args, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string line = lineStarting(run.out, "plug-in ");
        EXPECT_EQ(line.substr(line.rfind(' ') + 1), c.loaded.string()) << run.out;
    }
    // Every command takes it, before or after the command's name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--extended", "info", sixteenBit},
          {"info", "--extended", sixteenBit},
          {"convert", "--extended", "--discard", corpusFile("in/flower-minisblack-04.tif")}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const qvtest::ToolRun run = runProgram(tool.string(), args, env);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // The standard module refuses that file and says which one reads it.
    qvtest::ToolRun run = runProgram(tool.string(), {"info", sixteenBit});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(std::string(qvcli::extendedModuleNote) + "\n"), std::string::npos)
        << run.err;

    // Without it, the paths looked at and what to do instead.
    fs::remove(extended);
    run = runProgram(tool.string(), {"--extended", "info", sixteenBit});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot find the extended module: looked at " + t.path() +
                           "/bin/../lib/quorvane/extended/libquorvane-extended.so, " + t.path() +
                           "/bin/extended/libquorvane-extended.so"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("name it with --plugin PATH in place of --extended"), std::string::npos)
        << run.err;
}

// --extended and --plugin both choose the module: given together, wherever each stands, a usage
// error before anything runs.
TEST(CliModules, ExtendedWithPluginIsAUsageError) {
    const std::string module = qvtest::modulePath();
    const std::string file = corpusFile("in/flower-minisblack-04.tif");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--extended", "--plugin", module, "--version"},
          {"--plugin", module, "info", "--extended", file},
          {"info", "--extended", "--plugin", module, file},
          {"--extended", "formats", "--plugin", module},
          {"convert", "--plugin", module, "--extended", "--discard", file}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const qvtest::ToolRun run = runTool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("quorvane-host: --extended and --plugin both choose the module: "
                               "give one of them\n"),
                  std::string::npos)
            << run.err;
    }
}

// --version names the module by what it registers with a host; only a module that gives no
// format descriptor is told by its file name.
TEST(CliModules, VersionNamesTheModuleByItsDescriptor) {
    const qvtest::TempDir t("named");
    const struct {
        const char* name;
        std::string module;    // the module to copy
        const char* fileName;  // its name in the folder
        const char* registers; // QUORVANE_TEST_MODULE_NAME; null: no descriptor
        const char* line;
    } cases[] = {
        {"the standard module", qvtest::modulePath(), "libquorvane.so", nullptr,
         "module standard: TIFF image file"},
        {"a descriptor naming the extended module", QUORVANE_NAMED_MODULE, "libquorvane.so",
         "TIFF image file (extended)", "module extended: TIFF image file (extended)"},
        {"the descriptor over the file name", QUORVANE_NAMED_MODULE, "libquorvane-extended.so",
         "TIFF image file", "module standard: TIFF image file"},
        {"no descriptor, an extended file name", QUORVANE_NAMED_MODULE, "libquorvane-extended.so",
         nullptr, "module extended (it gives no format descriptor: told by its file name)"},
        {"no descriptor, another file name", QUORVANE_NAMED_MODULE, "libother.so", nullptr,
         "module standard (it gives no format descriptor: told by its file name)"},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::path(t.path()) / std::to_string(++folder);
        fs::create_directories(dir);
        const fs::path module = dir / c.fileName;
        fs::copy_file(c.module, module);
        std::vector<std::string> env;
        if (c.registers)
            env.push_back(std::string("QUORVANE_TEST_MODULE_NAME=") + c.registers);
        const qvtest::ToolRun run = runTool({"--version", "--plugin", module.string()}, env);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = qvtest::splitLines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[1].substr(lines[1].rfind(' ') + 1), module.string());
        EXPECT_EQ(lines[2], c.line);
    }
}

// The standard module's refusals through the tool, on the corpus: where the extended module
// reads the file (Deflate, Group 4, 16-bit, tiled, separate planes, BigTIFF) the reason says so,
// in the text and the JSON and for convert; the others keep their reasons as they were.
TEST(CliModules, AStandardRefusalSaysWhenTheExtendedModuleReadsTheFile) {
    const std::string note = qvcli::extendedModuleNote;
    const struct {
        const char* file;
        const char* reason; // the standard reason, before any note
        bool extendedReads;
    } cases[] = {
        {"out/outarray.tif",
         "compression 8 (Deflate) is not supported: none, CCITT modified Huffman, LZW, PackBits",
         true},
        {"out/testfax4.tiff",
         "compression 4 (CCITT Group 4) is not supported: none, CCITT modified Huffman, LZW, "
         "PackBits",
         true},
        {"out/minisblack-1c-16b.tiff",
         "1 sample of 16 bits is not supported (samples x bits: 1 x 1, 1 x 4, 1 x 8, 3 x 1, 3 x 8, "
         "4 x 1, 4 x 8)",
         true},
        {"out/seq-1c-8b-tiled-20f3db0c.tiff",
         "tiled image (TileWidth): only images in strips are supported", true},
        {"out/oxford.tif",
         "planar configuration 2 (separate planes) is not supported: 1 (contiguous)", true},
        {"out/seq-1c-8b-bigtiff-20f3db0c.tiff", "BigTIFF is not supported: classic TIFF only",
         true},
        {"out/cielab.tif",
         "photometric 8 (CIE L*a*b*) is not supported: min-is-white, min-is-black, RGB, palette",
         false},
        {"out/predictor-3-rgb-f32.tif",
         "predictor 3 (floating point) is not supported: 1 (none), 2 (horizontal)", false},
        {"out/seq-1c-i8-f8446bbe.tiff", "signed samples are not supported", false},
        {"out/empty1bit.tif", "the first strip's offset is 0: the file holds no image data", false},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(corpusFile(c.file));
    std::vector<std::string> info = {"info", "--plugin", qvtest::modulePath()};
    info.insert(info.end(), files.begin(), files.end());
    const qvtest::ToolRun text = runTool(info);
    EXPECT_EQ(text.status, 1);
    info.push_back("--json");
    const qvtest::ToolRun json = runTool(info);
    const std::vector<std::string> objects = qvtest::splitLines(json.out);
    ASSERT_EQ(objects.size(), files.size()) << json.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        const std::string reason = c.reason + (c.extendedReads ? note : "");
        EXPECT_NE(text.err.find(files[i] + ": refused, "), std::string::npos) << text.err;
        EXPECT_NE(text.err.find("): " + reason + "\n"), std::string::npos) << text.err;
        EXPECT_EQ(nlohmann::json::parse(objects[i]).at("reason"), reason);
    }
    const qvtest::ToolRun convert =
        runTool({"convert", "--plugin", qvtest::modulePath(), "--discard", files[0], files[6]});
    EXPECT_EQ(convert.status, 1);
    EXPECT_NE(convert.err.find(std::string(cases[0].reason) + note + "\n"), std::string::npos)
        << convert.err;
    EXPECT_NE(convert.err.find(std::string(cases[6].reason) + "\n"), std::string::npos)
        << convert.err;
}

} // namespace
