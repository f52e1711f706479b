// Little-endian field access in byte buffers, bounds-checked by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T> inline T load_le(const uint8_t *p) {
    T v;
    std::memcpy(&v, p, sizeof v); // the tools run on little-endian x86-64 only
    return v;
}

template <typename T> inline void store_le(uint8_t *p, T v) {
    std::memcpy(p, &v, sizeof v);
}
