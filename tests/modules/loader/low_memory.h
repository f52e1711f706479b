// Memory for loaded modules in the low 2 GiB of the address space.
//
// Module code is built for the kernel code model: absolute addresses are
// 32-bit values sign-extended to 64 bits (R_X86_64_32S), and calls and data
// references are 32-bit displacements (R_X86_64_PC32, R_X86_64_PLT32). In the
// kernel core both land in the top 2 GiB; a user process cannot map there,
// but addresses below 2^31 are just as representable: sign extension leaves
// them unchanged, and any two of them lie within a 32-bit displacement. So
// the modules are mapped below 2 GiB (MAP_32BIT), and the fake core they
// link against lives there too: the test programs are non-PIE executables,
// loaded at 4 MiB, so its functions and its exported data (jiffies,
// this_cpu_off, pernet_ops_rwsem, ...) are referenced in place. Trampolines
// could carry calls to a core mapped high, but not data references, which
// the modules make directly.
#pragma once

#include <cstddef>
#include <cstdint>

struct low_mapping {
    uint8_t *base = nullptr;
    size_t size = 0;
};

// 0, or -ENOMEM when no memory below 2 GiB is left.
int map_low(size_t size, low_mapping &out);
void unmap_low(low_mapping &m);
// 0 or -errno; offset and size page-aligned within the mapping.
int protect_low(const low_mapping &m, size_t offset, size_t size, bool write, bool exec);
// Mappings made and not yet released.
int low_mappings_live();

constexpr uint64_t low_limit = 0x80000000ull;
constexpr size_t page_size = 4096;
