// Byte-offset access to host-owned bytes (host records, host function tables, the private-data
// block). Fields sit at fixed offsets, often misaligned: they are never cast to structs, every
// access goes through memcpy, and only the named bytes are read or written.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

static_assert(sizeof(void*) == 8, "host records hold 8-byte pointers");

template <class T>
T loadAt(const void* base, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>, "host fields are plain bytes");
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

template <class T>
void storeAt(void* base, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>, "host fields are plain bytes");
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

template <class T, std::size_t Offset>
struct Field {
    using Type = T;
    static constexpr std::size_t offset = Offset;
    static constexpr std::size_t end = Offset + sizeof(T);
    static T get(const void* record) { return loadAt<T>(record, Offset); }
    static void set(void* record, T value) { storeAt(record, Offset, value); }
};
