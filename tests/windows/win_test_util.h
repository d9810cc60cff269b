// Small Win32 helpers for the Windows-only tests: UTF-8/UTF-16 conversion, a scratch folder
// that removes itself, and files written through the W functions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wintest {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// char16_t views of wide strings for the plug-in's OS layer (same code units on Windows).
inline const char16_t* asUtf16(const std::wstring& s) {
    return reinterpret_cast<const char16_t*>(s.c_str());
}

// A fresh folder under the temporary directory; deleted with its files (not subfolders).
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& path() const { return dir; }
    std::wstring file(const std::wstring& name) const { return dir + L"\\" + name; }

  private:
    std::wstring dir;
};

// Creates (or replaces) the file with the bytes; false on any failure.
bool writeFile(const std::wstring& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::string& utf8Path);

} // namespace wintest
