#include "plugin_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

namespace qvhost {
namespace {

// Paths travel through the host library as UTF-8; the W functions take UTF-16.
bool widen(const std::string& utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > INT32_MAX)
        return false;
    const int length = static_cast<int>(utf8.size());
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &out[0], n) == n;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty() || utf16.size() > INT32_MAX)
        return {};
    const int length = static_cast<int>(utf16.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, &out[0], n, nullptr, nullptr);
    return out;
}

std::string describeError(const std::string& what, DWORD code) {
    return what + " (Windows error " + std::to_string(code) + ")";
}

} // namespace

PluginModule::~PluginModule() { unload(); }

bool PluginModule::load(const std::string& path) {
    unload();
    lastError.clear();
    std::wstring wide;
    if (!widen(path, wide) || wide.empty()) {
        lastError = "not a valid UTF-8 path: " + path;
        return false;
    }
    HMODULE handle = LoadLibraryW(wide.c_str());
    if (handle == nullptr) {
        lastError = describeError("cannot load " + path, GetLastError());
        return false;
    }
    FARPROC symbol = GetProcAddress(handle, QUORVANE_ENTRY_NAME);
    if (symbol == nullptr) {
        lastError = describeError(path + " has no " QUORVANE_ENTRY_NAME, GetLastError());
        FreeLibrary(handle);
        return false;
    }
    native = handle;
    // Through void* so the compiler does not take FARPROC's signature as the real one.
    entryPoint = reinterpret_cast<ImportEntryFn>(reinterpret_cast<void*>(symbol));
    return true;
}

void PluginModule::unload() {
    if (native)
        FreeLibrary(static_cast<HMODULE>(native));
    native = nullptr;
    entryPoint = nullptr;
}

void setProgramArgument(const std::string&) {} // the module's own path is always known

std::string defaultPluginPath(std::vector<std::string>* tried, PackagedModule which) {
    if (tried)
        tried->clear();
    wchar_t chosen[32768]; // the longest an environment value can be
    const DWORD chosenLength = which == PackagedModule::standard
                                   ? GetEnvironmentVariableW(L"QUORVANE_PLUGIN", chosen, 32768)
                                   : 0;
    if (chosenLength > 0 && chosenLength < 32768)
        return narrow(std::wstring(chosen, chosenLength));
    // Each module's file and its folder in the package, from the tool's bin\: the extended one
    // lies in a folder of its own, so that a host loading every module of one folder gets one.
    const bool standard = which == PackagedModule::standard;
    const std::wstring module = standard ? L"quorvane.dll" : L"quorvane-extended.dll";
    const std::wstring folder = standard ? L"\\" : L"\\extended\\";
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &exe[0], static_cast<DWORD>(exe.size()));
        if (n == 0)
            return narrow(module);
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2); // truncated: try a larger buffer
    }
    const std::size_t slash = exe.find_last_of(L"\\/");
    const std::wstring dir = slash == std::wstring::npos ? L"." : exe.substr(0, slash);
    // Side by side, or installed (the tool in bin\, the DLLs in the package root); in the build
    // tree the tool sits in host/cli or tests/<dir>, the modules in plugin\.
    const std::wstring candidates[] = {dir + folder + module, dir + L"\\.." + folder + module,
                                       dir + L"\\..\\..\\plugin\\" + module,
                                       dir + L"\\..\\plugin\\" + module};
    for (const std::wstring& candidate : candidates) {
        if (tried)
            tried->push_back(narrow(candidate));
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Without the ..\ steps: the path is shown to the user.
            wchar_t full[MAX_PATH];
            const DWORD n = GetFullPathNameW(candidate.c_str(), MAX_PATH, full, nullptr);
            return narrow(n > 0 && n < MAX_PATH ? std::wstring(full, n) : candidate);
        }
    }
    return narrow(candidates[0]);
}

} // namespace qvhost
