// A site's link-time value is fixed by the link layout: the first byte at
// CORE_KERNEL_MAP + CORE_LINK_PHYS, every symbol at the same distance from it
// as at run time. After relocation for virtual offset V the site holds its
// link-time value moved by V - CORE_LINK_PHYS (inverse sites: the opposite).
#include "reloc_check.h"

#include "core_layout.h"

#define HIDDEN __attribute__((visibility("hidden")))

extern "C" {
HIDDEN extern char core_text_start[];
HIDDEN extern char core_reloc_anchor[];
HIDDEN extern const uint64_t core_site_64;
HIDDEN extern const uint32_t core_site_32s;
HIDDEN extern const int32_t core_site_inv;
HIDDEN uint64_t core_site_32s_insn();
}

namespace {
// Address, in the link-time virtual map, of a byte the core can see now.
uint64_t link_vaddr(uint64_t load_phys, const void *p) {
    return CORE_KERNEL_MAP + CORE_LINK_PHYS + (reinterpret_cast<uint64_t>(p) - load_phys);
}

uint64_t sign_extend32(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}
} // namespace

reloc_view inspect_relocations() {
    reloc_view r{};
    r.load_phys = reinterpret_cast<uint64_t>(core_text_start) - CORE_TEXT_OFFSET;
    const uint64_t anchor = link_vaddr(r.load_phys, core_reloc_anchor);
    // Volatile reads: the compiler must take the values the loader patched.
    const uint64_t v64 = *static_cast<const volatile uint64_t *>(&core_site_64);
    const uint32_t v32 = *static_cast<const volatile uint32_t *>(&core_site_32s);
    const int32_t vinv = *static_cast<const volatile int32_t *>(&core_site_inv);
    r.virt_offset_64 = v64 - anchor + CORE_LINK_PHYS;
    r.virt_offset_32s = sign_extend32(v32) - anchor + CORE_LINK_PHYS;
    r.virt_offset_32s_insn = core_site_32s_insn() - anchor + CORE_LINK_PHYS;
    // Link-time value: CORE_ABS_MARK - link address of the site.
    const uint64_t linked = CORE_ABS_MARK - link_vaddr(r.load_phys, &core_site_inv);
    r.virt_offset_inv = static_cast<uint32_t>(linked) - static_cast<uint32_t>(vinv);
    r.virt_offset_inv = sign_extend32(static_cast<uint32_t>(r.virt_offset_inv)) + CORE_LINK_PHYS;
    return r;
}
