/*
 * Converts text between UTF-8 and UTF-16, and makes and removes the scratch folders and files the
 * tests work on. Both conversions call the system twice, first for the length and then to fill a
 * string of that size. File failures come back as false or an empty vector, not as exceptions.
 */
#include "win_test_util.h"

#include <atomic>

namespace wintest {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int length = static_cast<int>(utf8.size());
    // The explicit length leaves the terminator out of the count and keeps embedded nulls; the
    // system call rejects a length of 0, hence the early return.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &out[0], n);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty())
        return {};
    const int length = static_cast<int>(utf16.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, &out[0], n, nullptr, nullptr);
    return out;
}

ScratchDir::ScratchDir() {
    static std::atomic<int> serial{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A result above MAX_PATH is the size needed, with no path stored, so the current folder
    // serves instead.
    std::wstring base = n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : L".\\";
    if (base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    // Process id and serial keep names apart: the second folder of process 1234 ends in
    // qv-test-1234-1.
    dir = base + L"qv-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(serial++);
    CreateDirectoryW(dir.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW(file(found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        // An open search handle can keep the folder from being removed.
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

bool writeFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // For no bytes, CREATE_ALWAYS has already left an empty file.
    const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
                                                &written, nullptr) &&
                                      written == bytes.size());
    return CloseHandle(h) && ok;
}

std::vector<uint8_t> readFile(const std::string& utf8Path) {
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(widen(utf8Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    LARGE_INTEGER size;
    // The 1 GiB bound keeps the size within a DWORD; an empty file and a failed read both give an
    // empty vector.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (int64_t{1} << 30)) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
            got != bytes.size())
            bytes.clear();
    }
    CloseHandle(h);
    return bytes;
}

} // namespace wintest
