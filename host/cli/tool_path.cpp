/*
 * Converts names between the byte strings the tool holds, the system's native paths and the UTF-16
 * the plug-in takes, and asks the system about CPUs, devices and the terminal. The two platform
 * branches define the same functions, so callers need no conditions of their own. On Windows names
 * enter through toWtf8 and go back through fromWtf8; on the other branch the bytes stay as they
 * are until pluginPath turns them into UTF-16. setUpConsole and restoreConsole share one atomic
 * code page, which says whether there is anything to put back.
 */
#include "tool_path.h"

#include "plugin_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>
#endif

namespace qvcli {

namespace {

#ifdef _WIN32
// UTF-16 code units, paired surrogates as one code point, unpaired ones as themselves.
std::string toWtf8(const std::wstring& wide) {
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        uint32_t cp = static_cast<uint16_t>(wide[i]);
        // A high surrogate in last place, or without a low one after it, keeps its own value and
        // is encoded alone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment
                // skips the low half, which would otherwise be encoded a second time.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Unpaired surrogates come through here too: D800 becomes ED A0 80, which strict UTF-8
            // forbids but fromWtf8 reads back.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The inverse of toWtf8; a byte that starts no sequence becomes U+FFFD.
std::wstring fromWtf8(const std::string& text) {
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        // Length 0 marks a byte that cannot lead: a continuation byte (0x80 to 0xBF) or 0xF8 and
        // above.
        std::size_t len = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
        uint32_t cp = len == 1   ? lead
                      : len == 2 ? lead & 0x1Fu
                      : len == 3 ? lead & 0x0Fu
                                 : lead & 0x07u;
        // Checked before the loop reads ahead, so a sequence cut off by the end of the text is
        // refused, not read past it.
        bool ok = len != 0 && len <= n - i;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // Only one byte is consumed on failure, so the next one gets its own chance: E2 82 41
        // becomes U+FFFD, U+FFFD, A.
        if (!ok || cp > 0x10FFFF) {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // wchar_t is 16 bits here, so a larger code point needs a pair: 0x1F600 less 0x10000
            // is 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += len;
    }
    return out;
}

bool hasWildcard(const std::string& argument) {
    const std::size_t slash = argument.find_last_of("/\\:");
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return argument.find_first_of("*?", name) != std::string::npos;
}

#endif

} // namespace

void bytesToPluginPath(const std::string& bytes, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        // Length 0 means that no valid sequence starts at this byte. Just that byte is then
        // escaped and the scan resumes at the next, so each stray byte keeps a code unit of its
        // own: E9 becomes U+DCE9.
        const std::size_t len = qvhost::utf8Sequence(s, bytes.size(), i, cp);
        if (len == 0) {
            out.push_back(static_cast<char16_t>(0xDC00 + s[i])); // 0x80 to 0xFF
            ++i;
            continue;
        }
        qvhost::appendUtf16(out, cp);
        i += len;
    }
}

// Uses the same decoder as bytesToPluginPath, so a name is valid exactly when that function would
// escape none of its bytes. An empty name is valid.
bool isValidText(const std::string& name) {
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    for (std::size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const std::size_t len = qvhost::utf8Sequence(s, name.size(), i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

#ifdef _WIN32
unsigned availableCpus() {
    DWORD_PTR process = 0, system = 0;
    unsigned count = 0;
    // m &= m - 1 clears the lowest set bit, so each loop turn counts one CPU: 1011, 1010, 1000, 0
    // makes three.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (DWORD_PTR m = process; m; m &= m - 1)
            ++count;
    // A job object may narrow it further.
    JOBOBJECT_BASIC_LIMIT_INFORMATION limits{};
    // A null job handle asks about the job this process itself runs in; the call fails when there
    // is none, and the process's count stands.
    if (QueryInformationJobObject(nullptr, JobObjectBasicLimitInformation, &limits, sizeof limits,
                                  nullptr) &&
        (limits.LimitFlags & JOB_OBJECT_LIMIT_AFFINITY)) {
        unsigned inJob = 0;
        // With no process mask the job's mask is taken whole. An empty overlap leaves the earlier
        // count alone.
        for (DWORD_PTR m = limits.Affinity & (process ? process : ~DWORD_PTR{0}); m; m &= m - 1)
            ++inJob;
        if (inJob)
            count = inJob;
    }
    return count ? count : 1;
}

fs::path toPath(const std::string& argument) { return fs::path(fromWtf8(argument)); }
std::string fromPath(const fs::path& path) { return toWtf8(path.native()); }

// Copies the units one for one, without decoding. The output is filled even when the answer is
// false.
bool pluginPath(const fs::path& path, std::u16string& out) {
    const std::wstring& wide = path.native();
    out.assign(wide.begin(), wide.end());
    return out.find(u'\0') == std::u16string::npos;
}

// Ignores the parameters: main's argv has been converted to the ANSI code page, which loses
// characters outside it. Index 0, the program's name, is skipped, and a failed split gives an
// empty list.
std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(toWtf8(wide[i]));
    // The array and its strings are one block, released by a single LocalFree.
    if (wide)
        LocalFree(wide);
    return arguments;
}

namespace {

// The console's output code page before setUpConsole; 0 when there is nothing to put back.
std::atomic<UINT> consoleCodePage{0};

// Called after the program's own handlers (last registered, first called) and only when none
// of them kept the program alive: the system's handler then ends it.
BOOL WINAPI restoreOnConsoleEvent(DWORD) {
    restoreConsole();
    return FALSE;
}

} // namespace

void setUpConsole() {
    // Text goes out as UTF-8; a console shows it as such, a pipe gets the bytes.
    const UINT before = GetConsoleOutputCP(); // 0 without a console
    if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        // Stored before either way out is registered, so both find the old page when they run.
        consoleCodePage.store(before);
        std::atexit(restoreConsole);
        SetConsoleCtrlHandler(restoreOnConsoleEvent, TRUE);
    }
    // In text mode the C runtime would write each \n as \r\n, which changes binary output. This
    // applies to pipes and files too, so it does not depend on there being a console.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void restoreConsole() {
    // The exchange hands the old page to one caller only. The exit path and a control handler's
    // thread can therefore both come here, and the second finds 0 and does nothing.
    if (const UINT before = consoleCodePage.exchange(0))
        SetConsoleOutputCP(before);
}

std::string deviceName(const fs::path& path) {
    auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const std::wstring& name = path.native();
    if (name.empty() || name.find(L'\0') != std::wstring::npos)
        return std::string();
    // The system's own rule, which changed between versions of Windows: a device's full path is
    // \\.\NAME. \\?\ names and UNC shares mean what they spell.
    std::wstring full;
    // Either kind of slash is accepted and rewritten, so //./nul is compared below as \\.\nul and
    // gives NUL.
    if (name.size() > 4 && slash(name[0]) && slash(name[1]) && name[2] == L'.' && slash(name[3])) {
        full = L"\\\\.\\" + name.substr(4);
    } else if (!(name.size() >= 2 && slash(name[0]) && slash(name[1]))) {
        wchar_t buffer[MAX_PATH];
        const DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, nullptr);
        // When the buffer is too small the call returns the size it needs and no path. full then
        // stays empty, and the name counts as no device.
        if (n > 0 && n < MAX_PATH)
            full.assign(buffer, n);
    }
    // A device is a single component after the prefix: \\.\C:\x has a further separator and is
    // refused, as is the bare prefix.
    if (full.size() <= 4 || full.compare(0, 4, L"\\\\.\\") != 0 ||
        std::find_if(full.begin() + 4, full.end(), slash) != full.end())
        return std::string();
    std::string device = toWtf8(full.substr(4));
    // Only ASCII letters are raised, which leaves the bytes of multi-byte characters intact.
    for (char& c : device)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return device;
}

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Asks about standard error, so the width is known even when standard output is piped. The
    // window's edges are inclusive, hence the 1: columns 0 to 119 are 120.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return std::max(20, info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (const std::string& argument : arguments) {
        if (!hasWildcard(argument)) {
            out.push_back(argument);
            continue;
        }
        const std::wstring pattern = fromWtf8(argument);
        const std::size_t slash = pattern.find_last_of(L"/\\:");
        // The search returns bare names, so the directory part, separator included, is kept to be
        // put in front of each.
        const std::wstring dir = slash == std::wstring::npos ? L"" : pattern.substr(0, slash + 1);
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                // Hidden entries and . and .. are left out, as shells do.
                if (name == L"." || name == L".." ||
                    (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN))
                    continue;
                names.push_back(dir + name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        // Also the case when only hidden entries matched.
        if (names.empty()) {
            out.push_back(argument);
            continue;
        }
        // Sorted within one argument only: the arguments keep their order, and a file matched by
        // two patterns is listed twice.
        std::sort(names.begin(), names.end());
        for (const std::wstring& name : names)
            out.push_back(toWtf8(name));
    }
    return out;
}
#else
fs::path toPath(const std::string& argument) { return fs::path(argument); }
std::string fromPath(const fs::path& path) { return path.native(); }

bool pluginPath(const fs::path& path, std::u16string& out) {
    bytesToPluginPath(path.native(), out);
    return out.find(u'\0') == std::u16string::npos;
}

unsigned availableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the library's count is then
    // used, which may be 0 and is raised to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::string> programArguments(int argc, char** argv) {
    // With argc 0 both ends are argv, an empty range; a plain argv + 1 would start behind the end.
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void setUpConsole() {}
void restoreConsole() {}
std::string deviceName(const fs::path&) { return std::string(); }

bool stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }
bool stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

int terminalColumns() {
    winsize size{};
    // Fails when standard error is no terminal, and some terminals report 0 columns; COLUMNS is
    // asked next.
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::max(20, int(size.ws_col));
    // atoi gives 0 for text that is no number, which leads to the default of 80. A small value is
    // raised: 10 becomes 20.
    if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
        return std::max(20, std::atoi(columns));
    return 80;
}

std::vector<std::string> expandWildcards(const std::vector<std::string>& arguments) {
    return arguments;
}
#endif

} // namespace qvcli
