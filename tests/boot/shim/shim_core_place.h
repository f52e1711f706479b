// Test mode of the shim: the module is an unpacked payload (the core ELF
// followed by its relocation lists, as the image's decompression yields it);
// the shim places and relocates it as the image's loader does and enters the
// core directly. This checks the sample core and its lists without an image.
#pragma once

#include <stdint.h>

// Places the payload at phys for virtual offset voff; returns the entry's
// address, or 0 with *why set when the payload is not usable.
uint32_t place_unpacked_core(const uint8_t *payload, uint32_t size, uint32_t phys, uint32_t voff,
                             const char **why);
