// The kernel-scale core's check of its generated bulk: walks the description
// in bulk_layout.h and compares every relocation site with the virtual offset
// that the sample core's own sites imply. Reports the number of sites of each
// kind it checked, and the link-time address of the first wrong one.
#include "bulk_layout.h"
#include "core_layout.h"
#include "extra_checks.h"
#include "report.h"

#define HIDDEN __attribute__((visibility("hidden")))

extern "C" {
HIDDEN extern const uint8_t bulk_text[];
HIDDEN extern const uint8_t bulk_data[];
}

namespace {

uint64_t sign_extend32(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// Volatile reads: the values are the ones the loader patched.
uint32_t read32(const uint8_t *p) {
    const volatile uint8_t *q = p;
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
}
uint64_t read64(const uint8_t *p) {
    return read32(p) | uint64_t(read32(p + 4)) << 32;
}

struct check_sink {
    uint64_t load_phys;
    uint64_t delta;      // the virtual offset less the link-time one
    const uint8_t *base; // the region being walked, where it runs now
    uint64_t pos = 0;    // offset inside it
    uint64_t sites_64 = 0, sites_32s = 0, sites_inv = 0, bad = 0;
    uint64_t first_bad = 0;

    uint64_t link_vaddr(const uint8_t *p) const {
        return CORE_KERNEL_MAP + CORE_LINK_PHYS + (reinterpret_cast<uint64_t>(p) - load_phys);
    }
    uint64_t target(bulk::region r, uint32_t offset) const {
        return link_vaddr(r == bulk::TEXT ? bulk_text : bulk_data) + offset;
    }
    void verdict(bool ok) {
        if (!ok && bad++ == 0)
            first_bad = link_vaddr(base + pos);
    }

    void put(uint8_t) { pos++; }
    void site_32s(bulk::region r, uint32_t offset) {
        verdict(sign_extend32(read32(base + pos)) - target(r, offset) == delta);
        sites_32s++;
        pos += 4;
    }
    void site_64(bulk::region r, uint32_t offset) {
        verdict(read64(base + pos) - target(r, offset) == delta);
        sites_64++;
        pos += 8;
    }
    void site_inv(int32_t addend) {
        // Link-time value: the absolute address less the field's own.
        const uint32_t linked =
            static_cast<uint32_t>(CORE_ABS_MARK + addend - link_vaddr(base + pos));
        verdict(sign_extend32(linked - read32(base + pos)) == delta);
        sites_inv++;
        pos += 4;
    }
};

} // namespace

const char *core_extra_checks(const reloc_view &r) {
    check_sink s{r.load_phys, r.virt_offset_64 - CORE_LINK_PHYS, bulk_text};
    for (uint32_t i = 0; i < bulk::BULK_CHUNKS; i++)
        bulk::emit_function(i, s);
    s.base = bulk_data;
    s.pos = 0;
    for (uint32_t i = 0; i < bulk::BULK_RECORDS; i++)
        bulk::emit_record(i, s);
    report_dec("bulk_sites_64", s.sites_64);
    report_dec("bulk_sites_32s", s.sites_32s);
    report_dec("bulk_sites_inv", s.sites_inv);
    report_dec("bulk_sites_wrong", s.bad);
    if (s.bad) {
        report_hex("bulk_first_wrong", s.first_bad);
        return "bulk relocation site wrong";
    }
    return nullptr;
}
