// info and formats: what the plug-in says about files and about itself.
#include "commands.h"
#include "file_diagnosis.h"
#include "inputs.h"
#include "page_count.h"
#include "plugin_driver.h"
#include "strip_check.h"
#include "terminal_text.h"
#include "tool_path.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace qvcli {

namespace {

struct InfoOptions {
    bool json = false;
    std::string plugin;
    std::string frames;
    bool recursive = false;
    bool check = false;
    std::vector<std::string> files;
};

// What inspectFile learned about one file. A file counts as good only when opened is true and
// result is resultOk: opened stays true when a later step fails, and result then holds that
// failure.
struct FileReport {
    ImportResult result = resultOk;
    bool opened = false;
    qvhost::FileInfo info;
    bool described = false;
    std::string description;
    std::string reason;   // why the plug-in refused the file
    bool checked = false; // --check ran on the file
    StripCheck check;
    PageCount pages;
};

// The host's road for a query: open, file information, description, close, release.
// module: the loaded one, whose rules word a refusal.
FileReport inspectFile(qvhost::PluginDriver& driver, const std::filesystem::path& path,
                       ModuleKind module) {
    // The defaults matter, since steps that are skipped leave their fields as they are here, and
    // printInfo turns the unset ones into null or leaves them out.
    FileReport report;
    qvhost::FileSlots slots;
    report.result = openThroughPlugin(driver, path, slots);
    report.opened = report.result == resultOk;
    if (report.opened) {
        // The answer to the information query replaces that of the open, so a failure here makes
        // the file a refused one. A failed description does not: it only leaves described false.
        report.result = driver.fileInfo(slots, report.info);
        report.described = driver.describe(slots, report.description) == resultOk;
    }
    // The host makes no empty frame, so such a file imports nowhere: as convert says.
    if (report.opened && report.result == resultOk &&
        (report.info.width <= 0 || report.info.height <= 0)) {
        report.result = resultCannotCreateFrame;
        report.described = false; // a refusal carries its reason only
    }
    // Pages are counted from the file itself, not through the driver, and only for a file that
    // would import.
    if (report.opened && report.result == resultOk)
        report.pages = countPages(path);
    // Comes after the empty-frame test so that this case gets a reason too. The stage tells a file
    // that would not open from one that failed afterwards.
    if (report.result != resultOk)
        report.reason =
            refusalReason(path, report.result, report.opened ? Stage::import : Stage::open, module);
    // A refused open leaves the slots empty; release whatever it left all the same.
    if (report.opened || slots.privateData || slots.fileRef != qvhost::FileSlots{}.fileRef) {
        (void)driver.close(slots); // close and release answer resultOk by contract
        (void)driver.release(slots);
    }
    return report;
}

// Takes CR, LF and CR LF each as one line end. Empty lines inside the text are kept, but a final
// line end adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Two lower-case digits per byte, high half first: the byte E9 becomes "e9". Without the cast to
// unsigned char, a negative char would index outside the table.
std::string hexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += digits[static_cast<unsigned char>(c) >> 4];
        text += digits[static_cast<unsigned char>(c) & 15];
    }
    return text;
}

std::string dumpJson(const nlohmann::ordered_json& value) {
    // Text the plug-in wrote that is not UTF-8 still prints, with replacement characters.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Prints one file's report. With json a refusal goes to printResult as an object like any other;
// in the text form it goes to printError instead. The check flag matters only to the JSON form, as
// the text form looks at r.checked.
void printInfo(const std::string& name, const FileReport& r, bool json, bool check) {
    const bool ok = r.opened && r.result == resultOk;
    if (json) {
        // ordered_json prints the keys in the order they are set here, so moving a line changes
        // the output.
        nlohmann::ordered_json line;
        line["schema"] = jsonSchema;
        line["file"] = name;
        // A name that is not text also goes as its bytes, so two such names stay apart.
        line["fileBytes"] =
            isValidText(name) ? nlohmann::ordered_json() : nlohmann::ordered_json(hexBytes(name));
        line["result"] = r.result;
        line["resultName"] = resultName(r.result);
        // Keys without a value are written as null rather than dropped, so a reader finds the same
        // keys for opened and refused files.
        line["reason"] = ok ? nullptr : nlohmann::ordered_json(r.reason);
        line["width"] = ok ? nlohmann::ordered_json(r.info.width) : nullptr;
        line["height"] = ok ? nlohmann::ordered_json(r.info.height) : nullptr;
        line["depth"] = ok ? nlohmann::ordered_json(r.info.depth) : nullptr;
        line["alphaCode"] = ok ? nlohmann::ordered_json(r.info.alphaCode) : nullptr;
        line["description"] = r.described ? nlohmann::ordered_json(r.description) : nullptr;
        line["pages"] = r.pages.known ? nlohmann::ordered_json(r.pages.pages) : nullptr;
        // The key appears only when --check was given, and is null for a file the check did not
        // run on.
        if (check)
            line["check"] = r.checked ? checkJson(r.check) : nlohmann::ordered_json();
        printResult(dumpJson(line));
        return;
    }
    if (!ok) {
        printError(refusalLine(shownName(name), r.result, r.reason));
        return;
    }
    std::string text = shownName(name) + ": " + describeResult(r.result) + "\n  " +
                       std::to_string(r.info.width) + " x " + std::to_string(r.info.height) +
                       ", depth " + std::to_string(r.info.depth) + ", alpha code " +
                       std::to_string(unsigned(r.info.alphaCode));
    // A single page with an intact chain is the ordinary case and goes unmentioned. Three pages
    // add ", 3 pages (the first is imported)"; one page is mentioned only when brokenBy says what
    // cut the chain short.
    if (r.pages.known && (r.pages.pages != 1 || !r.pages.brokenBy.empty()))
        text += ", " + std::to_string(r.pages.pages) + (r.pages.pages == 1 ? " page" : " pages") +
                (r.pages.brokenBy.empty() ? "" : ", then " + r.pages.brokenBy) +
                " (the first is imported)";
    // The description may span several lines; each is indented so that it stays visibly under its
    // file's heading.
    for (const std::string& line : splitLines(r.description))
        text += "\n  " + line;
    if (r.checked) {
        text += "\n  check: " + checkSummary(r.check);
        for (const std::string& line : damageLines(r.check))
            text += "\n  " + line;
    }
    printResult(text);
}

int runInfo(InfoOptions o) {
    restoreLiterals(o.files);
    // Declared before the host and the driver, and so destroyed after them: the driver is built on
    // the module's entry point.
    qvhost::PluginModule module;
    ModuleIdentity identity;
    if (!loadPlugin(o.plugin, module, &identity))
        return exitUsage;
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    // The plug-in has to be loaded by now, because its own extensions decide which files a folder
    // contributes.
    InputOptions inputOptions{o.frames, o.recursive, pluginExtensions(driver)};
    std::vector<InputFile> files;
    std::string error;
    std::vector<std::string> notes;
    // All arguments are expanded before any file is opened, so a mistake in the last one ends the
    // command with no results printed.
    if (!expandInputs(o.files, inputOptions, files, error, &notes)) {
        printError("quorvane-host info: " + error);
        return exitUsage;
    }
    for (const std::string& note : notes)
        printDiagnostic("quorvane-host info: " + note);
    // Moves only from exitOk to exitRefused: one bad file marks the whole run, but the files after
    // it are still inspected.
    int status = exitOk;
    for (const InputFile& file : files) {
        FileReport report = inspectFile(driver, file.path, identity.kind);
        // Runs only on files that would import, and after inspectFile has closed its own hold on
        // the file.
        if (o.check && report.opened && report.result == resultOk) {
            report.check = checkStrips(file.path, CheckScope::all, identity.kind);
            // Asking for a check does not mean one took place; checkStrips says so itself, and the
            // report shows a check only then.
            report.checked = report.check.checked;
        }
        printInfo(file.name, report, o.json, o.check);
        // Damage found by the check sets the same status as a refusal, although the file is
        // printed as one that opened.
        if (!report.opened || report.result != resultOk || report.check.damaged())
            status = exitRefused;
    }
    (void)driver.shutdown(); // the module's fixed answer; nothing to act on
    return status;
}

struct FormatsOptions {
    bool json = false;
    std::string plugin;
};

// The extension list is a run of zero-terminated names ended by an empty one.
std::vector<std::string> extensionNames(const std::vector<uint8_t>& list) {
    std::vector<std::string> names;
    std::string name;
    // The bytes of "tif", 0, "tiff", 0, 0 give "tif" and "tiff".
    for (uint8_t byte : list) {
        if (byte != 0) {
            name += char(byte);
            continue;
        }
        // A zero with no name before it is the end mark; bytes after it are ignored.
        if (name.empty())
            break;
        names.push_back(name);
        name.clear();
    }
    // A list that stops without its closing zero still yields its last name.
    if (!name.empty())
        names.push_back(name);
    return names;
}

// Reads the code from its highest byte down, so 0x41424331 gives "ABC1". A byte outside printable
// ASCII becomes a dot, which keeps the text at four characters but loses the value; that is why
// callers print the number as well.
std::string fourCharCode(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return text;
}

std::string hex(uint32_t value) {
    // The longest text is "0x" with eight digits and the closing zero, 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

int runFormats(const FormatsOptions& o) {
    qvhost::PluginModule module;
    if (!loadPlugin(o.plugin, module))
        return exitUsage;
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    qvhost::FormatDescriptor d;
    // The result is held and tested only after shutdown, so the module is shut down whether or not
    // it gave a descriptor.
    const ImportResult result = driver.formatDescriptor(0, d);
    (void)driver.shutdown(); // the module's fixed answer; nothing to act on
    if (result != resultOk) {
        printError("quorvane-host: the plug-in gave no format descriptor: " +
                   describeResult(result));
        return exitRefused;
    }
    const std::vector<std::string> extensions = extensionNames(d.extensionList);
    if (o.json) {
        // fileType is for reading and fileTypeCode is the exact number, since the text form may
        // hold dots in place of bytes.
        nlohmann::ordered_json line;
        line["schema"] = jsonSchema;
        line["fileType"] = fourCharCode(d.fileType);
        line["fileTypeCode"] = d.fileType;
        line["formatFlags"] = d.formatFlags;
        line["displayName"] = d.displayName;
        line["shortName"] = d.shortName;
        line["extensions"] = extensions;
        printResult(dumpJson(line));
        return exitOk;
    }
    std::string list;
    for (const std::string& e : extensions)
        list += (list.empty() ? "" : ", ") + e;
    std::printf("file type     '%s' (%s)\n", fourCharCode(d.fileType).c_str(),
                hex(d.fileType).c_str());
    std::printf("flags         %s\n", hex(d.formatFlags).c_str());
    std::printf("display name  %s\n", d.displayName.c_str());
    std::printf("short name    %s\n", d.shortName.c_str());
    std::printf("extensions    %s\n", list.c_str());
    return exitOk;
}

} // namespace

Command addInfoCommand(CLI::App& program) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The returned lambda shares ownership, so the options live as long as the command
    // does.
    auto o = std::make_shared<InfoOptions>();
    CLI::App* app = program.add_subcommand(
        "info", "Open each file through the plug-in and print its result code, width, height, "
                "depth, alpha code and description text, and the page count when not 1; for a "
                "refused file, why (on standard error; with --json in its object).\n"
                "  info FILE...                       files, or sequences: shot_%04d.tif, "
                "shot_####.tif\n"
                "  info --frames 1-240 shot_%04d.tif  the frames of a sequence\n"
                "  info --recursive DIR               the TIFF files under DIR\n"
                "Exit status: 0 when every file opened (and, with --check, decodes whole), 1 when "
                "any was refused (or is damaged), 2 for a usage error.");
    app->add_flag("--json", o->json,
                  "One JSON object per file per line: schema, file, fileBytes (the name's bytes in "
                  "hex when it is not valid text), result, resultName, reason, width, height, "
                  "depth, alphaCode, description, pages (the images the file chains; the first is "
                  "imported) (null where there is no value); with --check, check");
    app->add_flag("--check", o->check,
                  "Decode every strip with the plug-in's decoders and name each one that does not "
                  "deliver all its rows, with the rows missing");
    // Kept as text here; parseFrameRange checks it once the command runs, so a bad range is
    // reported by runInfo and not by the parser.
    app->add_option("--frames", o->frames, "The frames A-B of each sequence pattern")
        ->type_name("A-B");
    app->add_flag("-r,--recursive", o->recursive, "Read the TIFF files under each folder given");
    addPluginOption(*app, o->plugin);
    app->add_option("FILE", o->files, "TIFF files, sequence patterns or folders")->required();
    // The options are read when the lambda is called, not now, as parsing has yet to fill them.
    // runInfo takes them by value and works on its own copy.
    return {app, [o] { return runInfo(*o); }};
}

Command addFormatsCommand(CLI::App& program) {
    // Shared with the returned lambda for the same reason as in addInfoCommand: the parser writes
    // to these fields later.
    auto o = std::make_shared<FormatsOptions>();
    CLI::App* app = program.add_subcommand(
        "formats", "Print the plug-in's format descriptor (index 0): file type code, flags, "
                   "display and short names, extensions.");
    app->add_flag("--json", o->json,
                  "One JSON object: schema, fileType, fileTypeCode, formatFlags, displayName, "
                  "shortName, extensions");
    addPluginOption(*app, o->plugin);
    return {app, [o] { return runFormats(*o); }};
}

} // namespace qvcli
