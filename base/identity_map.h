// Identity page tables as code outside the loader sees them: the entry
// bits and page sizes of the processor's tables, and what that code may do to
// the loader's identity map: map a physical range, and change one 4 KiB
// page's encryption or presence. The guest support calls these (the SEV
// tables it reads, the GHCB page it shares); the loader implements them
// (loader/ident_map.cpp).
#pragma once

#include <stdint.h>

constexpr uint64_t PTE_PRESENT = 1ull << 0;
constexpr uint64_t PTE_WRITABLE = 1ull << 1;
constexpr uint64_t PTE_USER = 1ull << 2;
constexpr uint64_t PTE_ACCESSED = 1ull << 5;
constexpr uint64_t PTE_DIRTY = 1ull << 6;
constexpr uint64_t PTE_LARGE = 1ull << 7;
constexpr uint64_t PTE_GLOBAL = 1ull << 8;

constexpr uint64_t PAGE_SIZE_4K = 0x1000;
constexpr uint64_t PAGE_SIZE_2M = 0x200000;
constexpr uint64_t PAGE_SIZE_1G = 0x40000000;

extern "C" {
// Maps [start, end), widened to 2 MiB boundaries; a failure is fatal.
void map_identity_range(uint64_t start, uint64_t end);

// 0, or -12 when the page is not mapped or no table page is left for the
// split of its 2 MiB page.
int mark_page_decrypted(uint64_t address);
int mark_page_encrypted(uint64_t address);
int mark_page_absent(uint64_t address);
}
