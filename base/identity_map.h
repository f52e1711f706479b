// What code outside the loader may do to the loader's identity map: map a
// physical range, and change one 4 KiB page's encryption or presence. The
// guest support calls these (the SEV tables it reads, the GHCB page it
// shares); the loader implements them (loader/ident_map.cpp).
#pragma once

#include <stdint.h>

extern "C" {
// Maps [start, end), widened to 2 MiB boundaries; a failure is fatal.
void map_identity_range(uint64_t start, uint64_t end);

// 0, or -12 when the page is not mapped or no table page is left for the
// split of its 2 MiB page.
int mark_page_decrypted(uint64_t address);
int mark_page_encrypted(uint64_t address);
int mark_page_absent(uint64_t address);
}
