// The loaded module's version: the build puts it in an ELF note ("Quorvane", type 1), so it is
// read from the mapped image without a symbol of its own.
#include "plugin_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace qvhost {
namespace {

// Carried through dl_iterate_phdr: base picks the module, version takes the result and stays empty
// when no note matches.
struct NoteSearch {
    ElfW(Addr) base;
    std::string version;
};

// Rounds up to the 4-byte step that name and descriptor are padded to: 9 becomes 12, and 12 stays
// 12.
ElfW(Word) padded(ElfW(Word) n) { return (n + 3) & ~ElfW(Word){3}; }

void readNotes(const unsigned char* at, std::size_t size, NoteSearch& search) {
    constexpr std::size_t header = 3 * sizeof(ElfW(Word));
    while (size >= header) {
        ElfW(Word) field[3];
        std::memcpy(field, at, sizeof field);
        const std::size_t nameRoom = padded(field[0]), descRoom = padded(field[1]);
        // A note whose padded name or descriptor would run past the segment ends the search.
        if (nameRoom > size - header || descRoom > size - header - nameRoom)
            return;
        const char* name = reinterpret_cast<const char*>(at + header);
        // Nine is the eight letters of the name and its zero, which a note's name size counts.
        if (field[0] == 9 && field[2] == 1 && std::memcmp(name, "Quorvane", 9) == 0) {
            const char* desc = name + nameRoom;
            search.version.assign(desc, strnlen(desc, field[1]));
            return;
        }
        at += header + nameRoom + descRoom;
        size -= header + nameRoom + descRoom;
    }
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
    auto& search = *static_cast<NoteSearch*>(data);
    // Returning 0 goes on to the next object; the 1 below ends the walk once the right module was
    // seen, with or without a note.
    if (info->dlpi_addr != search.base)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_NOTE)
            readNotes(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
                      segment.p_memsz, search);
        if (!search.version.empty())
            break;
    }
    return 1;
}

} // namespace

std::string PluginModule::version() const {
    link_map* map = nullptr;
    if (!native || dlinfo(native, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return {};
    // l_addr and dlpi_addr both hold the object's load offset, which ties this handle to one entry
    // of the walk.
    NoteSearch search{map->l_addr, {}};
    dl_iterate_phdr(visit, &search);
    return search.version;
}

} // namespace qvhost
