// The loaded module's version: ProductVersion of its VERSIONINFO resource.
#include "plugin_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <vector>

namespace qvhost {

std::string PluginModule::version() const {
    HMODULE module = static_cast<HMODULE>(native);
    if (module == nullptr)
        return {};
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)); // RT_VERSION
    HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const auto* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr)
        return {};
    // VerQueryValueW may write into the block it searches: it gets a copy.
    std::vector<uint8_t> block(bytes, bytes + SizeofResource(module, info));
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\000004B0\\ProductVersion", &value,
                        &length) ||
        value == nullptr || length == 0)
        return {};
    const auto* text = static_cast<const wchar_t*>(value);
    std::string out;
    for (UINT i = 0; i < length && text[i] != 0; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?'; // versions are ASCII
    return out;
}

} // namespace qvhost
