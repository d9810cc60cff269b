// The built DLLs as the Windows loader sees them: their export table, their imports and their
// resources, read through the Win32 API from the files the build produced.
#include "tests/helpers/test_env.h"
#include "win_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Inspects the two built DLLs without calling their entry point. The export and import tests map
// each DLL as an image and follow RVAs from its headers, while the resource tests open it as data
// and enumerate what it holds, turning to the version functions, which take a path, for the
// version block. The last test parses raw file bytes instead, because long section names sit in
// the COFF string table, and it covers just the shipped DLL and its debug companion.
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
    // The flag also keeps the loader from bringing in the DLLs this one imports, so a missing
    // dependency cannot stop the mapping.
    explicit MappedImage(const std::string& path)
        : module(
              LoadLibraryExW(wintest::widen(path).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)) {}
    ~MappedImage() {
        if (module)
            FreeLibrary(module);
    }
    // A copy would free the same module handle a second time.
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    // Must be true before the accessors below are used, as they all start from the module's
    // address.
    bool ok() const { return module != nullptr; }
    // With this kind of load the handle is the image's base address, so it can serve as a pointer.
    const uint8_t* base() const { return reinterpret_cast<const uint8_t*>(module); }
    // The file header and the Magic field have the same offsets in 32-bit and 64-bit images, so
    // both can be read to find out which kind this is.
    const IMAGE_NT_HEADERS64* headers() const {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base() + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY& directory(int index) const {
        return headers()->OptionalHeader.DataDirectory[index];
    }
    // Adds the RVA to the base and nothing more: 0x3000 gives base + 0x3000. There is no range
    // check, and an RVA of 0 gives the DOS header, so callers first rule out absent directories.
    template <typename T>
    const T* at(DWORD rva) const {
        return reinterpret_cast<const T*>(base() + rva);
    }

  private:
    HMODULE module;
};

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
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
        // Zero means the directory is absent.
        ASSERT_NE(dir.VirtualAddress, 0u);
        const auto* exports = image.at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
        // One function, reachable by one undecorated name: nothing by ordinal alone.
        EXPECT_EQ(exports->NumberOfFunctions, 1u);
        // Fatal, because the lines below read element 0 of the name tables.
        ASSERT_EQ(exports->NumberOfNames, 1u);
        // Two steps: AddressOfNames leads to an array of RVAs, and its first element leads to the
        // text.
        const DWORD nameRva = image.at<DWORD>(exports->AddressOfNames)[0];
        EXPECT_STREQ(image.at<char>(nameRva), "xImportEntry");
        // The name leads to code inside the image, not to a forwarder string.
        const WORD ordinal = image.at<WORD>(exports->AddressOfNameOrdinals)[0];
        // The value from the name ordinal table is a zero-based index into this array, without the
        // directory's Base added.
        const DWORD target = image.at<DWORD>(exports->AddressOfFunctions)[ordinal];
        // A forwarder is recognised by its RVA lying inside the export directory. With a directory
        // at 0x5000 of size 0x60, 0x5040 would be a forwarder and 0x1200 code.
        EXPECT_FALSE(target >= dir.VirtualAddress && target < dir.VirtualAddress + dir.Size);
    }
}

TEST(DllImage, ImportsOnlyDllsOfTheSystemDirectory) {
    wchar_t system[MAX_PATH];
    // The returned length leaves out the terminator, so it can delimit the string built below; 0
    // means failure.
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The compiler's own runtime must be linked in: these are absent where users run the host.
    const std::set<std::string> runtime = {"libgcc_s_seh-1.dll", "libstdc++-6.dll",
                                           "libwinpthread-1.dll"};
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        MappedImage image(m.path);
        ASSERT_TRUE(image.ok());
        // Delay-loaded DLLs are listed in a table of their own, which the walk below would not
        // see.
        EXPECT_EQ(image.directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size, 0u);
        const IMAGE_DATA_DIRECTORY& dir = image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        ASSERT_NE(dir.VirtualAddress, 0u);
        std::set<std::string> names;
        // The table has no count; a descriptor with a zero Name ends it. Lowering the case makes
        // KERNEL32.dll and kernel32.dll one entry.
        for (const auto* d = image.at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0;
             ++d)
            names.insert(lower(image.at<char>(d->Name)));
        EXPECT_TRUE(names.count("kernel32.dll"));
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            // Checked apart from the directory lookup, since a runtime DLL copied into the system
            // directory would pass that one.
            EXPECT_FALSE(runtime.count(name));
            const std::wstring inSystem =
                std::wstring(system, length) + L"\\" + wintest::widen(name);
            EXPECT_NE(GetFileAttributesW(inSystem.c_str()), INVALID_FILE_ATTRIBUTES);
        }
    }
}

// Resource enumeration callbacks collect into a vector of wide strings ("#n" for numbers).
std::wstring resourceName(const wchar_t* name) {
    // A numeric name is passed as a small integer in place of a pointer, so this test must come
    // before any read through it. The integer 1000 becomes "#1000".
    return IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(name))
                                : std::wstring(name);
}
// The enumeration hands the address of the caller's vector through out, and TRUE asks for the next
// item. The name is copied into a string, so nothing depends on the pointer after the callback
// returns.
BOOL CALLBACK collectType(HMODULE, LPWSTR type, LONG_PTR out) {
    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(resourceName(type));
    return TRUE;
}
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(resourceName(name));
    return TRUE;
}
// Languages are plain numbers, so out must point to a vector of WORD here, not of strings.
BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
    return TRUE;
}

struct ResourceCase {
    const wchar_t* type;
    int id;
    std::vector<uint8_t> bytes;
};

// Each entry is expected to be the sole resource of its type, in one language.
const ResourceCase expectedResources[] = {
    {L"IMPT", 1000, {0x00, 0x00, 0x46, 0x46, 0x49, 0x54}},
    {L"TEXT", 10000, {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00}},
    {L"TYPE", 1000, {0x00, 0x00, 0x54, 0x50, 0x4D, 0x49}},
};

TEST(DllImage, CarriesExactlyTheThreeNeutralResourcesWithTheirBytes) {
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        // This handle carries flag bits and is not a plain base address, unlike the one in
        // MappedImage; it goes only to resource functions.
        HMODULE module = LoadLibraryExW(wintest::widen(m.path).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();

        std::vector<std::wstring> types;
        EnumResourceTypesW(module, collectType, reinterpret_cast<LONG_PTR>(&types));
        // Makes the comparison independent of enumeration order; '#' sorts before the letters.
        std::sort(types.begin(), types.end());
        // #16: the version resource, checked below.
        EXPECT_EQ(types, (std::vector<std::wstring>{L"#16", L"IMPT", L"TEXT", L"TYPE"}));

        for (const ResourceCase& r : expectedResources) {
            SCOPED_TRACE(wintest::narrow(r.type));
            std::vector<std::wstring> names;
            // The result needs no check of its own: if nothing is enumerated the list stays empty
            // and the comparison fails.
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
            // Points into the mapped file, so the bytes are compared before FreeLibrary.
            const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
            ASSERT_NE(data, nullptr);
            // The size is exact: no padding to an even or aligned length.
            EXPECT_EQ(std::vector<uint8_t>(data, data + SizeofResource(module, info)), r.bytes);
        }
        FreeLibrary(module);
    }
}

// The version resource as Windows shows it in a file's properties: the numbers and texts the
// build was configured with, under the neutral language and the Unicode code page.
TEST(DllImage, CarriesTheProjectVersionAsANeutralVersionResource) {
    for (const ModuleCase& m : modules()) {
        SCOPED_TRACE(m.label);
        HMODULE module = LoadLibraryExW(wintest::widen(m.path).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << GetLastError();
        std::vector<std::wstring> names;
        // Type 16 is RT_VERSION. Names and languages are counted through the handle, because the
        // version functions used below do not tell how many there are.
        EnumResourceNamesW(module, MAKEINTRESOURCEW(16), collectName,
                           reinterpret_cast<LONG_PTR>(&names));
        EXPECT_EQ(names, std::vector<std::wstring>{L"#1"});
        std::vector<WORD> languages;
        EnumResourceLanguagesW(module, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1), collectLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});
        FreeLibrary(module);

        const std::wstring path = wintest::widen(m.path);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        ASSERT_GT(size, 0u) << GetLastError();
        std::vector<uint8_t> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

        void* value = nullptr;
        UINT length = 0;
        // The query returns a pointer into block, which must therefore outlive value. The root
        // path "\\" selects the fixed numeric part.
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
        ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Two 16-bit numbers share each DWORD: version 2.5.3 gives 0x00020005 here and 0x00030000
        // below, with the fourth number zero.
        const DWORD high = (QUORVANE_VERSION_MAJOR << 16) | QUORVANE_VERSION_MINOR;
        const DWORD low = QUORVANE_VERSION_PATCH << 16;
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
        // Four bytes make exactly one pair of WORDs, language then code page.
        ASSERT_EQ(length, 4u);
        const auto* translation = static_cast<const WORD*>(value);
        EXPECT_EQ(translation[0], MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
        EXPECT_EQ(translation[1], 1200); // UTF-16

        const std::wstring version = wintest::widen(QUORVANE_VERSION);
        const std::pair<const wchar_t*, std::wstring> strings[] = {
            {L"ProductName", L"Quorvane"},
            {L"ProductVersion", version},
            {L"FileVersion", version},
            {L"FileDescription", wintest::widen(QUORVANE_DESCRIPTION)},
            {L"OriginalFilename", L"quorvane.dll"},
            {L"LegalCopyright", wintest::widen(QUORVANE_COPYRIGHT)},
        };
        for (const auto& [key, expected] : strings) {
            SCOPED_TRACE(wintest::narrow(key));
            // The table name is the translation pair in hex: language 0000 and code page 04B0,
            // which is 1200.
            const std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + key;
            ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length));
            EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), expected);
        }
        // Looks at the configured text itself; the loop has already matched it to the DLL.
        EXPECT_NE(wintest::widen(QUORVANE_COPYRIGHT).find(L"SPDX-License-Identifier: MIT"),
                  std::wstring::npos);
    }
}

// Section names of a PE file as its COFF string table spells them (/n names the offset n).
std::vector<std::string> sectionNames(const std::vector<uint8_t>& file) {
    IMAGE_DOS_HEADER dos;
    // Copied out rather than cast, because structures at arbitrary file offsets need not be
    // aligned.
    std::memcpy(&dos, file.data(), sizeof dos);
    IMAGE_FILE_HEADER header;
    // The 4 skips the PE signature in front of the file header.
    std::memcpy(&header, file.data() + dos.e_lfanew + 4, sizeof header);
    const std::size_t sections =
        static_cast<std::size_t>(dos.e_lfanew) + 4 + sizeof header + header.SizeOfOptionalHeader;
    // The string table follows the symbols, which take 18 bytes each: a symbol table at 1000 with
    // 10 symbols puts it at 1180.
    const std::size_t strings = header.PointerToSymbolTable + header.NumberOfSymbols * 18u;
    std::vector<std::string> names;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, file.data() + sections + i * sizeof section, sizeof section);
        // A name of exactly eight characters has no terminator, hence the bound.
        std::string name(reinterpret_cast<const char*>(section.Name),
                         strnlen(reinterpret_cast<const char*>(section.Name), 8));
        // Names over eight characters are stored as "/n". Offsets count from the table's start,
        // including its 4-byte size field, so "/4" is the first string.
        if (name.size() > 1 && name[0] == '/' && header.PointerToSymbolTable != 0) {
            const std::size_t at = strings + std::stoul(name.substr(1));
            // An offset past the end of the file leaves the "/n" form in place.
            if (at < file.size())
                name.assign(
                    reinterpret_cast<const char*>(file.data() + at),
                    strnlen(reinterpret_cast<const char*>(file.data() + at), file.size() - at));
        }
        names.push_back(name);
    }
    return names;
}

// The shipped DLL leaves the build stripped, its debug information in quorvane.dll.debug
// beside it, named by a debug link.
TEST(DllImage, ShippedDllCarriesNoDebugInformationButALinkToIt) {
    const std::vector<uint8_t> file = wintest::readFile(qvtest::modulePath());
    // Fatal, because sectionNames reads the headers straight from this buffer.
    ASSERT_GT(file.size(), 1024u);
    // Stripped it is about 180 KiB; with its debug information about 950 KiB.
    EXPECT_LT(file.size(), 400u * 1024u);
    const std::vector<std::string> names = sectionNames(file);
    // rfind with position 0 tests the beginning only: ".debug_info" gives 0 and fails, while
    // ".gnu_debuglink" gives npos and passes.
    for (const std::string& name : names)
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name;
    EXPECT_EQ(std::count(names.begin(), names.end(), ".gnu_debuglink"), 1);

    const std::string debugFile = qvtest::modulePath() + ".debug";
    const std::vector<uint8_t> debug = wintest::readFile(debugFile);
    EXPECT_GT(debug.size(), file.size()) << debugFile;
    const std::vector<std::string> debugNames = sectionNames(debug);
    // At eleven characters this name is found only if the string table lookup works.
    EXPECT_EQ(std::count(debugNames.begin(), debugNames.end(), ".debug_info"), 1);
}

} // namespace
