// The Win32 file layer: UTF-16 paths as given, failures as negative statuses, 64-bit positions
// and sizes, and the two sharing modes as other programs see them.
#include "fileio/file_object.h"
#include "platform/platform.h"
#include "win_test_util.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t sharedValue = 1;    // the open selector's pair for openMode other than 1
constexpr int32_t exclusiveValue = 3; // the pair for openMode 1

int32_t openFile(FileObject& file, const std::wstring& path, int32_t value) {
    return file.open(wintest::asUtf16(path), value, value, 8, 1, false);
}

std::vector<uint8_t> pattern(std::size_t n) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(NativeFile, OpensNamesOutsideAsciiAndOutsideTheBasicPlane) {
    struct Case {
        const char* label;
        std::wstring name;
    };
    const Case cases[] = {
        {"ascii", L"plain.tif"},
        {"latin and euro sign", L"caf\u00e9-\u20ac.tif"},
        {"cjk", L"\u753b\u50cf.tif"},
        // U+1D11E as a surrogate pair: a name the UTF-16 path must carry unchanged.
        {"outside the basic plane", L"clef-\U0001D11E.tif"},
    };
    wintest::ScratchDir dir;
    const std::vector<uint8_t> bytes = pattern(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring path = dir.file(c.name);
        ASSERT_TRUE(wintest::writeFile(path, bytes));
        for (int32_t value : {sharedValue, exclusiveValue}) {
            SCOPED_TRACE(value);
            FileObject file;
            ASSERT_EQ(openFile(file, path, value), 0);
            EXPECT_EQ(file.fileSize(), bytes.size());
            // Consecutive reads continue where the previous one stopped.
            std::vector<uint8_t> got(bytes.size());
            uint32_t first = 0, second = 0;
            ASSERT_EQ(file.read(got.data(), 3, &first), 0);
            ASSERT_EQ(file.read(got.data() + 3, 997, &second), 0);
            EXPECT_EQ(first + second, 1000u);
            EXPECT_EQ(got, bytes);
            file.close();
            EXPECT_EQ(file.fileSize(), 0u);
        }
    }
}

TEST(NativeFile, RefusesPathsThatCannotBeOpened) {
    wintest::ScratchDir dir;
    ASSERT_TRUE(wintest::writeFile(dir.file(L"present.tif"), pattern(4)));
    struct Case {
        const char* label;
        std::wstring path;
    };
    const Case cases[] = {
        {"missing file", dir.file(L"absent.tif")},
        {"missing folder", dir.file(L"no-such-folder\\a.tif")},
        {"a folder", dir.path()},
        {"empty", L""},
        {"unpaired surrogate, no such file", dir.file(L"absent\xD834.tif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (int32_t value : {sharedValue, exclusiveValue}) {
            FileObject file;
            EXPECT_LT(openFile(file, c.path, value), 0);
            EXPECT_EQ(file.fileSize(), 0u);
            uint32_t delivered = 99;
            uint8_t byte = 0;
            EXPECT_LT(file.read(&byte, 1, &delivered), 0);
            EXPECT_EQ(delivered, 0u);
            EXPECT_LT(file.seek(0, 0), 0);
        }
    }
}

// The name the last open handed to CreateFileW, seen through the platform's seam.
std::wstring lastNativeName;
void recordNativeName(const wchar_t* name) { lastNativeName = name; }

// NTFS names are UTF-16 units that need not pair up; the plug-in hands them to CreateFileW as
// given. Where the file system takes such a name (Windows does; Wine may not), the file opens.
TEST(NativeFile, UnpairedSurrogatesGoToTheSystemAsGiven) {
    wintest::ScratchDir dir;
    platform::setOpenObserver(&recordNativeName);
    int created = 0;
    for (const wchar_t* name : {L"x\xD834.tif", L"x\xDD1E.tif", L"x\xD834", L"\xDC00\xD800.tif"}) {
        const std::wstring path = dir.file(name);
        SCOPED_TRACE(wintest::narrow(path));
        const bool exists = wintest::writeFile(path, pattern(4));
        created += exists;
        FileObject file;
        lastNativeName.clear();
        EXPECT_EQ(openFile(file, path, sharedValue) == 0, exists);
        EXPECT_TRUE(lastNativeName == path);
        if (exists) {
            uint8_t got[4];
            uint32_t delivered = 0;
            EXPECT_EQ(file.read(got, 4, &delivered), 0);
            EXPECT_EQ(std::vector<uint8_t>(got, got + 4), pattern(4));
        }
    }
    platform::setOpenObserver(nullptr);
    if (created == 0)
        GTEST_SKIP() << "this system makes no file with an unpaired surrogate in its name; "
                        "the open of such a file is left to a run on Windows";
}

// Only files on a disk: a named pipe (here one with a server waiting, which would deliver
// bytes), the null device and a folder are refused before anything is read.
TEST(NativeFile, RefusesPipesDevicesAndFolders) {
    wintest::ScratchDir dir;
    const std::wstring pipeName =
        L"\\\\.\\pipe\\quorvane-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server =
        CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct Case {
        const char* label;
        std::wstring path;
    };
    const Case cases[] = {
        {"a named pipe", pipeName},
        {"the null device", L"NUL"},
        {"the null device by its device name", L"\\\\.\\NUL"},
        {"a folder", dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileObject file;
        EXPECT_LT(openFile(file, c.path, sharedValue), 0);
        EXPECT_EQ(file.fileSize(), 0u);
    }
    CloseHandle(server);
}

// A sparse file a little over 5 GiB with markers on and beyond the 4 GiB line.
class LargeFile : public ::testing::Test {
  protected:
    static constexpr int64_t fourGiB = int64_t{1} << 32;
    static constexpr int64_t across = fourGiB - 4;  // "ACROSS!!" straddles 2^32
    static constexpr int64_t beyond = fourGiB + 17; // "MARKER!!" past it
    static constexpr int64_t size = 5 * (int64_t{1} << 30) + 5;

    void SetUp() override {
        path = dir.file(L"large.bin");
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD unused = 0;
        // Keeps the file from taking 5 GiB of disk; where it is refused the test still holds.
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
        const bool ok =
            writeAt(h, across, "ACROSS!!") && writeAt(h, beyond, "MARKER!!") && setEnd(h, size);
        CloseHandle(h);
        ASSERT_TRUE(ok);
    }

    static bool writeAt(HANDLE h, int64_t offset, const char* text) {
        LARGE_INTEGER at;
        at.QuadPart = offset;
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(std::strlen(text));
        return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
               WriteFile(h, text, n, &written, nullptr) && written == n;
    }
    static bool setEnd(HANDLE h, int64_t offset) {
        LARGE_INTEGER at;
        at.QuadPart = offset;
        return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    }

    wintest::ScratchDir dir;
    std::wstring path;
};

TEST_F(LargeFile, SizeAndPositionsUseAllSixtyFourBits) {
    FileObject file;
    ASSERT_EQ(openFile(file, path, sharedValue), 0);
    EXPECT_EQ(file.fileSize(), static_cast<uint64_t>(size));

    struct Case {
        const char* label;
        int64_t offset;
        uint32_t count;
        int32_t status;
        std::string bytes;
    };
    const Case cases[] = {
        {"straddling 4 GiB", across, 8, 0, "ACROSS!!"},
        {"beyond 4 GiB", beyond, 8, 0, "MARKER!!"},
        {"the low 32 bits alone", beyond - fourGiB, 8, 0, std::string(8, '\0')},
        {"short at the end", size - 3, 8, -1, std::string(3, '\0')},
        {"past the end", size + 100, 1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(file.seek(c.offset, 0), 0); // a seek past the end may succeed
        char got[16] = {};
        uint32_t delivered = 99;
        const int32_t status = file.read(got, c.count, &delivered);
        EXPECT_EQ(status < 0 ? -1 : 0, c.status);
        ASSERT_EQ(delivered, c.bytes.size());
        EXPECT_EQ(std::string(got, delivered), c.bytes);
    }
    EXPECT_LT(file.seek(-1, 0), 0);
    file.close();
}

// Other programs opening or holding the file while the plug-in has it open.
TEST(NativeFile, SharingModesAsOtherProgramsSeeThem) {
    wintest::ScratchDir dir;
    const std::wstring path = dir.file(L"shared.tif");
    ASSERT_TRUE(wintest::writeFile(path, pattern(16)));
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        const char* label;
        int32_t value;
        DWORD otherAccess;
        bool otherAllowed;
    };
    const Case cases[] = {
        {"shared, then a reader", sharedValue, GENERIC_READ, true},
        {"shared, then a writer", sharedValue, GENERIC_WRITE, true},
        {"shared, then a deleter", sharedValue, DELETE, true},
        {"exclusive, then a reader", exclusiveValue, GENERIC_READ, true},
        {"exclusive, then a writer", exclusiveValue, GENERIC_WRITE, false},
        {"exclusive, then a deleter", exclusiveValue, DELETE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The plug-in first, then the other program.
        {
            FileObject file;
            ASSERT_EQ(openFile(file, path, c.value), 0);
            HANDLE other = CreateFileW(path.c_str(), c.otherAccess, shareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(other != INVALID_HANDLE_VALUE, c.otherAllowed);
            if (other != INVALID_HANDLE_VALUE)
                CloseHandle(other);
            else
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            file.close();
        }
        // The other program first: an exclusive open refuses to join a writer or deleter.
        {
            HANDLE other = CreateFileW(path.c_str(), c.otherAccess, shareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
            FileObject file;
            EXPECT_EQ(openFile(file, path, c.value) == 0, c.otherAllowed);
            file.close();
            CloseHandle(other);
        }
    }
    // A reader that denies writing does not keep either mode out: both only read.
    HANDLE strict = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(strict, INVALID_HANDLE_VALUE);
    for (int32_t value : {sharedValue, exclusiveValue}) {
        FileObject file;
        EXPECT_EQ(openFile(file, path, value), 0) << value;
        file.close();
    }
    CloseHandle(strict);
}

} // namespace
