// The built DLLs as the Windows loader sees them: their export table, their imports and their
// resources, read through the Win32 API from the files the build produced.
#include "tests/support/test_env.h"
#include "win_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

struct ModuleCase {
    const char* label;
    std::string path;
};

std::vector<ModuleCase> modules() {
    return {{"shipped", qvtest::modulePath()}, {"probe", qvtest::probeModulePath()}};
}

// A DLL mapped as an image without running its code: the headers and sections sit at their
// virtual addresses, so RVAs can be followed directly.
class MappedImage {
public:
    explicit MappedImage(const std::string& path)
        : module(LoadLibraryExW(wintest::widen(path).c_str(), nullptr,
                                DONT_RESOLVE_DLL_REFERENCES)) {}
    ~MappedImage() {
        if (module) FreeLibrary(module);
    }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    bool ok() const { return module != nullptr; }
    const uint8_t* base() const { return reinterpret_cast<const uint8_t*>(module); }
    const IMAGE_NT_HEADERS64* headers() const {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base() + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY& directory(int index) const {
        return headers()->OptionalHeader.DataDirectory[index];
    }
    template <typename T> const T* at(DWORD rva) const {
        return reinterpret_cast<const T*>(base() + rva);
    }

private:
    HMODULE module;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(DllImage, IsA64BitDllThatExportsOnlyTheEntryPointByName) {
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        MappedImage image(m.path);
        ASSERT_TRUE(image.ok()) << m.path << " error " << GetLastError();
        EXPECT_EQ(image.headers()->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
        EXPECT_EQ(image.headers()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
        EXPECT_TRUE(image.headers()->FileHeader.Characteristics & IMAGE_FILE_DLL);

        const IMAGE_DATA_DIRECTORY& dir = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        ASSERT_NE(dir.VirtualAddress, 0u);
        const auto* exports = image.at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
        // One function, reachable by one undecorated name: nothing by ordinal alone.
        EXPECT_EQ(exports->NumberOfFunctions, 1u);
        ASSERT_EQ(exports->NumberOfNames, 1u);
        const DWORD nameRva = image.at<DWORD>(exports->AddressOfNames)[0];
        EXPECT_STREQ(image.at<char>(nameRva), "xImportEntry");
        // The name leads to code inside the image, not to a forwarder string.
        const WORD ordinal = image.at<WORD>(exports->AddressOfNameOrdinals)[0];
        const DWORD target = image.at<DWORD>(exports->AddressOfFunctions)[ordinal];
        EXPECT_FALSE(target >= dir.VirtualAddress && target < dir.VirtualAddress + dir.Size);
    }
}

TEST(DllImage, ImportsOnlyDllsOfTheSystemDirectory) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The compiler's own runtime must be linked in: these are absent where users run the host.
    const std::set<std::string> runtime = {"libgcc_s_seh-1.dll", "libstdc++-6.dll",
                                           "libwinpthread-1.dll"};
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        MappedImage image(m.path);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size, 0u);
        const IMAGE_DATA_DIRECTORY& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        ASSERT_NE(dir.VirtualAddress, 0u);
        std::set<std::string> names;
        for (const auto* d = image.at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0;
             ++d)
            names.insert(lower(image.at<char>(d->Name)));
        EXPECT_TRUE(names.count("kernel32.dll"));
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(runtime.count(name));
            const std::wstring inSystem = std::wstring(system, length) + L"\\" + wintest::widen(name);
            EXPECT_NE(GetFileAttributesW(inSystem.c_str()), INVALID_FILE_ATTRIBUTES);
        }
    }
}

// Resource enumeration callbacks collect into a vector of wide strings ("#n" for numbers).
std::wstring resourceName(const wchar_t* name) {
    return IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name))
                                : std::wstring(name);
}
BOOL CALLBACK collectType(HMODULE, LPWSTR type, LONG_PTR out) {
    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(resourceName(type));
    return TRUE;
}
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(resourceName(name));
    return TRUE;
}
BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
    return TRUE;
}

struct ResourceCase {
    const wchar_t* type;
    int id;
    std::vector<uint8_t> bytes;
};

const ResourceCase expectedResources[] = {
    {L"IMPT", 1000, {0x00, 0x00, 0x46, 0x46, 0x49, 0x54}},
    {L"TEXT", 10000, {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00}},
    {L"TYPE", 1000, {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
};

TEST(DllImage, CarriesExactlyTheThreeNeutralResourcesWithTheirBytes) {
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        HMODULE module = LoadLibraryExW(wintest::widen(m.path).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();

        std::vector<std::wstring> types;
        EnumResourceTypesW(module, collectType, reinterpret_cast<LONG_PTR>(&types));
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<std::wstring>{L"IMPT", L"TEXT", L"TYPE"}));

        for (const ResourceCase& r : expectedResources) {
            SCOPED_TRACE(wintest::narrow(r.type));
            std::vector<std::wstring> names;
            EnumResourceNamesW(module, r.type, collectName, reinterpret_cast<LONG_PTR>(&names));
            EXPECT_EQ(names, std::vector<std::wstring>{L"#" + std::to_wstring(r.id)});

            std::vector<WORD> languages;
            EnumResourceLanguagesW(module, r.type, MAKEINTRESOURCEW(r.id), collectLanguage,
                                   reinterpret_cast<LONG_PTR>(&languages));
            EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});

            HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(r.id), r.type);
            ASSERT_NE(info, nullptr);
            HGLOBAL loaded = LoadResource(module, info);
            ASSERT_NE(loaded, nullptr);
            const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
            ASSERT_NE(data, nullptr);
            // The size is exact: no padding to an even or aligned length.
            EXPECT_EQ(std::vector<uint8_t>(data, data + SizeofResource(module, info)), r.bytes);
        }
        FreeLibrary(module);
    }
}

} // namespace
