// Places an unpacked payload's core at its physical address and applies its relocation lists, as
// the loader does.
#include "shim_core_place.h"

#include "boot/core_link.h"

#include <stddef.h>

namespace {
// Low half of the first byte's link address.
constexpr uint32_t CORE_LINK_VIRT_LOW = static_cast<uint32_t>(CORE_KERNEL_MAP + CORE_LINK_PHYS);

template <typename T> T get(uint32_t at) {
    return *reinterpret_cast<const volatile T *>(at);
}
template <typename T> void set(uint32_t at, T v) {
    *reinterpret_cast<volatile T *>(at) = v;
}

// Handles overlapping ranges: when moving down, the low bytes go first, and when moving up, the
// high bytes do, so no source byte is overwritten before it is read.
void move(uint32_t dst, uint32_t src, uint32_t n) {
    auto *d = reinterpret_cast<volatile uint8_t *>(dst);
    const auto *s = reinterpret_cast<const volatile uint8_t *>(src);
    if (dst < src) {
        for (uint32_t i = 0; i < n; i++)
            d[i] = s[i];
    } else {
        for (uint32_t i = n; i-- > 0;)
            d[i] = s[i];
    }
}
} // namespace

uint32_t place_unpacked_core(const uint8_t *payload, uint32_t size, uint32_t phys, uint32_t voff,
                             const char **why) {
    const uint32_t out = phys;
    // All later steps work inside this copy, so a failure return leaves phys already overwritten.
    move(out, reinterpret_cast<uint32_t>(payload), size);
    if (size < 64 || get<uint32_t>(out) != 0x464c457f) {
        *why = "core payload is not an ELF file";
        return 0;
    }
    const uint32_t phoff = static_cast<uint32_t>(get<uint64_t>(out + 0x20));
    const uint32_t phnum = get<uint16_t>(out + 0x38);
    // Testing phoff first keeps size - phoff from wrapping; phnum is 16 bits wide, so the product
    // cannot overflow.
    if (phoff > size || phnum * 56 > size - phoff) {
        *why = "core program headers lie outside the payload";
        return 0;
    }
    for (uint32_t i = 0; i < phnum; i++) {
        const uint32_t ph = out + phoff + 56 * i;
        if (get<uint32_t>(ph) != 1)
            continue;
        const auto offset = static_cast<uint32_t>(get<uint64_t>(ph + 8));
        const auto paddr = static_cast<uint32_t>(get<uint64_t>(ph + 0x18));
        const auto filesz = static_cast<uint32_t>(get<uint64_t>(ph + 0x20));
        // A segment linked at CORE_LINK_PHYS + 0x2000 lands at out + 0x2000, whatever its file
        // offset. Later program headers and the entry field are still read from this copy, so no
        // move may change them.
        move(out + paddr - CORE_LINK_PHYS, out + offset, filesz);
    }
    // Depends on voff alone: phys moves the bytes but not the virtual addresses stored in them.
    const uint32_t delta = voff - CORE_LINK_PHYS;
    if (delta) {
        // Backwards from the end: 32-bit list, inverse list, 64-bit list.
        uint32_t at = out + size - 4;
        // A zero word ends each list, and the outer step skips it to reach the next one.
        for (int list = 0; list < 3; list++, at -= 4) {
            for (uint32_t e; at >= out && (e = get<uint32_t>(at)) != 0; at -= 4) {
                // An entry is the low half of a link address: CORE_LINK_VIRT_LOW + 0x1234 patches
                // out + 0x1234.
                const uint32_t p = out + (e - CORE_LINK_VIRT_LOW);
                if (p < out || p + 8 > out + size) {
                    *why = "relocation outside the core";
                    return 0;
                }
                if (list == 0)
                    set<uint32_t>(p, get<uint32_t>(p) + delta);
                else if (list == 1)
                    set<uint32_t>(p, get<uint32_t>(p) - delta);
                else // the offset change is below 4 GiB and positive
                    set<uint64_t>(p, get<uint64_t>(p) + delta);
            }
        }
    }
    // The ELF entry is a physical link address, so it is rebased like the segments.
    return out + static_cast<uint32_t>(get<uint64_t>(out + 0x18)) - CORE_LINK_PHYS;
}
