// quorvane-host.exe as a Windows user runs it: names outside the ANSI code page and outside the
// Basic Multilingual Plane through info and convert to PNG, and a quoted wildcard, which the
// Windows shell leaves to the program.
#include "win_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

struct ToolRun {
    DWORD status = 0xFFFFFFFF;
    std::string out, err;
};

std::wstring toolPath() {
    wchar_t self[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring dir(self, n);
    dir = dir.substr(0, dir.find_last_of(L"\\/"));
    return dir + L"\\..\\..\\host\\cli\\quorvane-host.exe"; // beside the plug-in's build
}

std::string readAll(const std::wstring& path) {
    const std::vector<uint8_t> bytes = wintest::readFile(wintest::narrow(path));
    return std::string(bytes.begin(), bytes.end());
}

// The tool with a command line as the user types it (quotes and all). whileRunning, when given,
// is called with the started process (flags: CreateProcessW's creation flags).
ToolRun runTool(const wintest::ScratchDir& dir, const std::wstring& arguments, DWORD flags = 0,
                const std::function<void(const PROCESS_INFORMATION&)>& whileRunning = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring outPath = dir.file(L"stdout.txt"), errPath = dir.file(L"stderr.txt");
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" + toolPath() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    ToolRun run;
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                       &startup, &process)) {
        if (whileRunning)
            whileRunning(process);
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    DeleteFileW(outPath.c_str());
    DeleteFileW(errPath.c_str());
    return run;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The RGBA pixels of a PNG the tool wrote (8-bit gray, RGB or RGBA, filter "up" on every row).
bool pngPixels(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height,
               std::vector<uint8_t>& rgba) {
    if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8) != 0)
        return false;
    std::vector<uint8_t> packed;
    std::size_t channels = 0;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint32_t size = be32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (at + 12 + size > png.size())
            return false;
        const uint8_t* data = &png[at + 8];
        if (crc32(crc32(0, nullptr, 0), &png[at + 4], size + 4) != be32(data + size))
            return false;
        if (type == "IHDR") {
            width = be32(data);
            height = be32(data + 4);
            channels = data[9] == 0 ? 1 : data[9] == 2 ? 3 : data[9] == 6 ? 4 : 0;
        }
        if (type == "IDAT")
            packed.insert(packed.end(), data, data + size);
        at += 12 + size;
    }
    if (channels == 0)
        return false;
    const std::size_t rowBytes = std::size_t(width) * channels;
    std::vector<uint8_t> raw((rowBytes + 1) * height);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) !=
            Z_OK ||
        rawSize != raw.size())
        return false;
    std::vector<uint8_t> samples(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        if (raw[(rowBytes + 1) * y] != 2)
            return false;
        for (std::size_t i = 0; i < rowBytes; ++i)
            samples[rowBytes * y + i] = static_cast<uint8_t>(
                raw[(rowBytes + 1) * y + 1 + i] + (y ? samples[rowBytes * (y - 1) + i] : 0));
    }
    rgba.assign(std::size_t(width) * height * 4, 255);
    for (std::size_t p = 0; p < std::size_t(width) * height; ++p)
        for (std::size_t c = 0; c < 4; ++c)
            if (c < channels || (channels == 1 && c < 3))
                rgba[p * 4 + c] = samples[p * channels + (channels == 1 ? 0 : c)];
    return true;
}

TEST(WindowsCliTool, UnicodeNamesThroughInfoAndConvert) {
    const wintest::ScratchDir dir;
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    ASSERT_FALSE(tiff.empty());
    // Not in any ANSI code page, and U+1D11E, a surrogate pair in UTF-16.
    const std::wstring name = L"\u00F1and\u00FA \u0416\u5F71 \U0001D11E";
    const std::wstring in = dir.file(name + L".tif"), png = dir.file(name + L".png"),
                       pam = dir.file(name + L".pam");
    ASSERT_TRUE(wintest::writeFile(in, tiff));
    const std::string utf8In = wintest::narrow(in);

    ToolRun run = runTool(dir, L"info \"" + in + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out.rfind(utf8In + ": resultOk (0)", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("480 x 270"), std::string::npos) << run.out;

    run = runTool(dir, L"convert \"" + in + L"\" \"" + png + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out, utf8In + " -> " + wintest::narrow(png) + " (480 x 270)\n");
    run = runTool(dir, L"convert \"" + in + L"\" \"" + pam + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(pngPixels(wintest::readFile(wintest::narrow(png)), width, height, rgba));
    EXPECT_EQ(width, 480u);
    EXPECT_EQ(height, 270u);
    const std::vector<uint8_t> pamBytes = wintest::readFile(wintest::narrow(pam));
    ASSERT_GE(pamBytes.size(), rgba.size());
    EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), pamBytes.end() - std::ptrdiff_t(rgba.size())))
        << "the PNG and the PAM hold different pixels";
    DeleteFileW(in.c_str());
    DeleteFileW(png.c_str());
    DeleteFileW(pam.c_str());
}

// The longest name NTFS takes (255 units) as the output, a name after "--" that starts with a
// dash, and an existing output replaced.
TEST(WindowsCliTool, LongestNamesAndDashedNames) {
    const wintest::ScratchDir dir;
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    const std::wstring in = dir.file(L"-x.tif");
    ASSERT_TRUE(wintest::writeFile(in, tiff));
    const std::wstring longest = dir.file(std::wstring(251, L'n') + L".png");
    for (int round = 0; round < 2; ++round) { // the second replaces the first
        const ToolRun run = runTool(dir, L"convert -- \"" + in + L"\" \"" + longest + L"\"");
        EXPECT_EQ(run.status, 0u) << run.err;
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgba;
        EXPECT_TRUE(pngPixels(wintest::readFile(wintest::narrow(longest)), width, height, rgba));
        EXPECT_EQ(width, 480u);
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(dir.file(L".*.part").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary was left";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    DeleteFileW(longest.c_str());
    DeleteFileW(in.c_str());
}

TEST(WindowsCliTool, QuotedWildcardIsExpandedByTheTool) {
    const wintest::ScratchDir dir;
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    for (const wchar_t* name : {L"b \U0001D11E.tif", L"a.tif", L"c.txt"})
        ASSERT_TRUE(wintest::writeFile(dir.file(name), tiff));
    ToolRun run = runTool(dir, L"info --json \"" + dir.path() + L"\\*.tif\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    const std::string a = "\"file\":\"" + wintest::narrow(dir.file(L"a.tif"));
    const std::string b = "\"file\":\"" + wintest::narrow(dir.file(L"b \U0001D11E.tif"));
    std::string escapedA, escapedB; // JSON doubles the backslashes
    for (char c : a)
        escapedA += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (char c : b)
        escapedB += c == '\\' ? std::string("\\\\") : std::string(1, c);
    const std::size_t first = run.out.find(escapedA), second = run.out.find(escapedB);
    EXPECT_NE(first, std::string::npos) << run.out;
    EXPECT_NE(second, std::string::npos) << run.out;
    EXPECT_LT(first, second); // in name order
    EXPECT_EQ(run.out.find("c.txt"), std::string::npos);

    // A pattern that matches nothing stays as typed, and is refused by name.
    run = runTool(dir, L"info \"" + dir.path() + L"\\*.tiff\"");
    EXPECT_EQ(run.status, 1u);
    EXPECT_NE(run.err.find("*.tiff: refused, resultOpenFailed (31)"), std::string::npos) << run.err;
    for (const wchar_t* name : {L"b \U0001D11E.tif", L"a.tif", L"c.txt"})
        DeleteFileW(dir.file(name).c_str());
}

// Windows names ignore case: an output that is an input in another case, with slashes, or
// through .., is refused before any work and the input is kept; so are two outputs that differ
// in case only.
TEST(WindowsCliTool, AnOutputThatIsAnInputInAnySpellingIsRefused) {
    const wintest::ScratchDir dir;
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    const std::wstring in = dir.file(L"pic.png"); // a TIFF named .png
    ASSERT_TRUE(wintest::writeFile(in, tiff));
    std::wstring slashed = dir.path() + L"/Sub/../PIC.PNG";
    for (wchar_t& c : slashed)
        c = c == L'\\' ? L'/' : c;
    for (const std::wstring& out : {dir.file(L"PIC.PNG"), dir.file(L"Pic.Png"), slashed}) {
        SCOPED_TRACE(wintest::narrow(out));
        const ToolRun run = runTool(dir, L"convert \"" + in + L"\" \"" + out + L"\"");
        EXPECT_EQ(run.status, 2u) << run.err;
        EXPECT_NE(run.err.find("is its own input"), std::string::npos) << run.err;
        EXPECT_EQ(wintest::readFile(wintest::narrow(in)), tiff);
    }
    // Two outputs that differ in case only are one file.
    const ToolRun run =
        runTool(dir, L"convert --out-dir \"" + dir.file(L"o") + L"\" \"" + dir.file(L"a\\x.tif") +
                         L"\" \"" + dir.file(L"b\\X.tif") + L"\"");
    EXPECT_EQ(run.status, 2u) << run.err;
    EXPECT_NE(run.err.find("would both write"), std::string::npos) << run.err;
    DeleteFileW(in.c_str());
}

// Where the name of the tool's own device check comes from: the system's rule.
bool systemTakesAsDevice(const std::wstring& name) {
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    return n > 4 && n < MAX_PATH && std::wstring(full, 4) == L"\\\\.\\";
}

// Device names are named as devices, as inputs and as outputs; a missing file stays missing.
TEST(WindowsCliTool, DeviceNamesAreNamedAsDevices) {
    const wintest::ScratchDir dir;
    const std::vector<uint8_t> tiff = wintest::readFile(QUORVANE_SAMPLE_TIFF);
    const std::wstring in = dir.file(L"in.tif");
    ASSERT_TRUE(wintest::writeFile(in, tiff));
    const struct {
        std::wstring name;
        std::string said;
    } inputs[] = {
        {L"NUL", "a device (NUL), not a file"},
        {L"con", "a device (CON), not a file"},
        {dir.file(L"aux"), "a device (AUX), not a file"},
        {L"\\\\.\\COM1", "a device (COM1), not a file"},
        {dir.file(L"missing.tif"), "open failed: No such file or directory"},
    };
    for (const auto& c : inputs) {
        SCOPED_TRACE(wintest::narrow(c.name));
        const ToolRun run = runTool(dir, L"info \"" + c.name + L"\"");
        EXPECT_EQ(run.status, 1u);
        EXPECT_EQ(run.err,
                  wintest::narrow(c.name) + ": refused, resultOpenFailed (31): " + c.said + "\n");
    }
    // An output that only a device can take: refused by name, nothing left beside it.
    const std::wstring out = dir.file(L"nul.png");
    if (systemTakesAsDevice(out)) {
        const ToolRun run = runTool(dir, L"convert \"" + in + L"\" \"" + out + L"\"");
        EXPECT_EQ(run.status, 1u);
        EXPECT_NE(
            run.err.find("cannot write " + wintest::narrow(out) + ": a device (NUL) has that name"),
            std::string::npos)
            << run.err;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(dir.file(L".*.part").c_str(), &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary was left";
        if (search != INVALID_HANDLE_VALUE)
            FindClose(search);
    }
    DeleteFileW(in.c_str());
}

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// How the tool is started to be interrupted, and the interruption. On Windows: a process group
// of its own and Ctrl-Break to that group only, so that nothing else on the console (CTest
// among them) is hit. Wine's terminal console has no GenerateConsoleCtrlEvent; it takes Ctrl-C
// typed into its input, which reaches the test too (keepTheTest) and never a group of its own.
DWORD interruptibleFlags() { return underWine() ? 0 : CREATE_NEW_PROCESS_GROUP; }

void interruptTool(const PROCESS_INFORMATION& tool) {
    if (!underWine()) {
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, tool.dwProcessId);
        return;
    }
    INPUT_RECORD key{};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = 'C';
    key.Event.KeyEvent.uChar.UnicodeChar = 3;
    key.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
    HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    WriteConsoleInputW(input, &key, 1, &written);
    CloseHandle(input);
}

BOOL WINAPI keepTheTest(DWORD) { return TRUE; } // the test's Ctrl-C is the tool's

// The console's code page belongs to the shell the tool runs in: whatever way the tool ends, the
// console has the code page it had before (the tool shows text as UTF-8 meanwhile).
TEST(WindowsCliTool, PutsTheConsoleCodePageBackOnEveryWayOut) {
    // The tool shares the test's console; under Wine only a terminal gives a program one
    // (tests/windows/CMakeLists.txt runs this test once more on one, where it must not skip).
    if (GetConsoleOutputCP() == 0) {
        if (std::getenv("QUORVANE_REQUIRE_CONSOLE"))
            FAIL() << "no console";
        GTEST_SKIP() << "no console: run the test in a terminal";
    }
    const UINT before = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(437));
    SetConsoleCtrlHandler(keepTheTest, TRUE);
    const wintest::ScratchDir dir;
    const std::wstring in = dir.file(L"in.tif");
    ASSERT_TRUE(wintest::writeFile(in, wintest::readFile(QUORVANE_SAMPLE_TIFF)));
    const std::wstring quoted = L"\"" + in + L"\" ";
    // Ctrl-C (or Ctrl-Break), once or twice, once the tool has shown that it runs (the console
    // in UTF-8); the slow host keeps the import going meanwhile.
    auto interrupt = [](int times) {
        return [times](const PROCESS_INFORMATION& p) {
            for (int i = 0; i < 6000 && GetConsoleOutputCP() != CP_UTF8; ++i)
                if (WaitForSingleObject(p.hProcess, 10) == WAIT_OBJECT_0)
                    return;
            Sleep(300); // into the import, likely: either way the code page must come back
            for (int i = 0; i < times; ++i) {
                interruptTool(p);
                Sleep(100);
            }
        };
    };
    // The system's handler ended it: STATUS_CONTROL_C_EXIT, or 0 from Wine's.
    const DWORD systemStop = 0xC000013A, wineStop = 0;
    const struct {
        const char* name;
        std::wstring arguments;
        std::function<void(const PROCESS_INFORMATION&)> whileRunning;
        std::vector<DWORD> statuses;
    } cases[] = {
        {"converted", L"convert " + quoted + L"\"" + dir.file(L"a.png") + L"\"", {}, {0}},
        {"refused", L"info \"" + dir.file(L"missing.tif") + L"\"", {}, {1}},
        {"usage error", L"convert --png-level 12 " + quoted + L"x.png", {}, {2}},
        {"help", L"--help", {}, {0}},
        // A million missing frames: refused one by one, long enough for the Ctrl-C to come.
        {"Ctrl-C while info runs",
         L"info --frames 1-1000000 \"" + dir.file(L"m_%07d.tif") + L"\"",
         interrupt(1),
         {systemStop, wineStop, 130}},
        {"one Ctrl-C",
         L"convert --slow-suite-broker 1500 " + quoted + L"\"" + dir.file(L"b.png") + L"\"",
         interrupt(1),
         {130, systemStop, wineStop}},
        {"two Ctrl-Cs",
         L"convert --slow-suite-broker 3000 " + quoted + L"\"" + dir.file(L"c.png") + L"\"",
         interrupt(2),
         {130, systemStop, wineStop}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run =
            runTool(dir, c.arguments, c.whileRunning ? interruptibleFlags() : 0, c.whileRunning);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), run.status), c.statuses.end())
            << "exit status " << run.status << "\n"
            << run.err;
        EXPECT_EQ(GetConsoleOutputCP(), 437u);
    }
    SetConsoleCtrlHandler(keepTheTest, FALSE);
    SetConsoleOutputCP(before);
    for (const wchar_t* name : {L"in.tif", L"a.png", L"b.png", L"c.png"})
        DeleteFileW(dir.file(name).c_str());
}

// The version resource carries the project's version, and the manifest asks for long paths and
// UTF-8 as the process's code page.
TEST(WindowsCliTool, CarriesItsVersionAndManifest) {
    const std::wstring tool = toolPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(tool.c_str(), &ignored);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(tool.c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD high = (QUORVANE_VERSION_MAJOR << 16) | QUORVANE_VERSION_MINOR;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{QUORVANE_VERSION_PATCH} << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"ProductName", L"Quorvane"},
        {L"ProductVersion", wintest::widen(QUORVANE_VERSION)},
        {L"FileVersion", wintest::widen(QUORVANE_VERSION)},
        {L"OriginalFilename", L"quorvane-host.exe"},
    };
    for (const auto& [key, expected] : strings) {
        SCOPED_TRACE(wintest::narrow(key));
        const std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + key;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length));
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), expected);
    }

    HMODULE image = LoadLibraryExW(tool.c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const auto* text = static_cast<const char*>(LockResource(LoadResource(image, found)));
    std::string manifest(text, SizeofResource(image, found));
    FreeLibrary(image);
    manifest.erase(
        std::remove_if(manifest.begin(), manifest.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
        manifest.end());
    EXPECT_NE(manifest.find("<longPathAwarexmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">true</longPathAware>"),
              std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("<activeCodePagexmlns=\"http://schemas.microsoft.com/SMI/2019/"
                            "WindowsSettings\">UTF-8</activeCodePage>"),
              std::string::npos)
        << manifest;
}

// Names longer than MAX_PATH in and out: the tool keeps no name in a MAX_PATH buffer.
TEST(WindowsCliTool, PathsLongerThanMaxPath) {
    const wintest::ScratchDir dir;
    std::wstring deep = dir.path();
    std::vector<std::wstring> folders;
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(100, L'd');
        folders.push_back(deep);
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring in = deep + L"\\in.tif", out = deep + L"\\out.png", batch = deep + L"\\b";
    ASSERT_TRUE(wintest::writeFile(in, wintest::readFile(QUORVANE_SAMPLE_TIFF)));
    ToolRun run = runTool(dir, L"info \"" + in + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    run = runTool(dir, L"convert \"" + in + L"\" \"" + out + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    run = runTool(dir, L"convert --out-dir \"" + batch + L"\" \"" + in + L"\"");
    EXPECT_EQ(run.status, 0u) << run.err;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    for (const std::wstring& png : {out, batch + L"\\in.png"}) {
        EXPECT_TRUE(pngPixels(wintest::readFile(wintest::narrow(png)), width, height, rgba));
        EXPECT_EQ(width, 480u);
        DeleteFileW(png.c_str());
    }
    DeleteFileW(in.c_str());
    RemoveDirectoryW(batch.c_str());
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        RemoveDirectoryW(f->c_str());
}

// zlib is linked into the tool: a Windows machine has no zlib1.dll to load.
TEST(WindowsCliTool, CarriesZlibInsteadOfImportingIt) {
    std::string image = readAll(toolPath());
    ASSERT_GT(image.size(), 100000u);
    for (char& c : image)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(image.find("zlib1.dll"), std::string::npos);
}

} // namespace
