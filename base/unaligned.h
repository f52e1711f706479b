// Loads and stores of values at any byte address in image code (the loader
// and the stub), for fields that formats place without regard to alignment.
#pragma once

// A constant-size __builtin_memcpy compiles to plain moves: no call to the
// image's memcpy, and no alignment assumed.
template <typename T> inline T load_unaligned(const void *p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> inline void store_unaligned(void *p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}
