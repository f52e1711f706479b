// The record in use (active_boot_params) and the scrub of a record a careless boot loader left
// dirty.
#include "boot/boot_params.h"
#include "base/string.h"

#define KEEP(field)                                                                                \
    { offsetof(boot_params, field), sizeof(boot_params::field) }
extern "C" constexpr boot_params_range boot_params_keep_list[BOOT_PARAMS_KEEP_COUNT] = {
    KEEP(screen_info),
    KEEP(apm_bios_info),
    KEEP(tboot_addr),
    KEEP(ist_info),
    KEEP(hd0_info),
    KEEP(hd1_info),
    KEEP(sys_desc_table),
    KEEP(olpc_ofw_header),
    KEEP(efi_info),
    KEEP(alt_mem_k),
    KEEP(scratch),
    KEEP(e820_entries),
    KEEP(eddbuf_entries),
    KEEP(edd_mbr_sig_buf_entries),
    KEEP(edd_mbr_sig_buffer),
    KEEP(secure_boot),
    KEEP(hdr),
    KEEP(e820_table),
    KEEP(eddbuf),
    KEEP(cc_blob_address),
};
#undef KEEP

namespace {

// The scrub copies the ranges one by one, so they must stay disjoint and
// inside the record.
constexpr bool keep_ranges_disjoint() {
    for (unsigned i = 0; i < BOOT_PARAMS_KEEP_COUNT; i++) {
        const boot_params_range &a = boot_params_keep_list[i];
        if (a.offset + a.length > sizeof(boot_params))
            return false;
        for (unsigned j = i + 1; j < BOOT_PARAMS_KEEP_COUNT; j++) {
            const boot_params_range &b = boot_params_keep_list[j];
            if (a.offset < b.offset + b.length && b.offset < a.offset + a.length)
                return false;
        }
    }
    return true;
}
static_assert(keep_ranges_disjoint());

// Zero-initialised data: 4 KiB is too much for the early stacks.
boot_params scrub_scratch;

} // namespace

extern "C" {

boot_params *active_boot_params;

void scrub_boot_params(boot_params *bp) {
    if (!bp->sentinel)
        return;
    auto *scratch = reinterpret_cast<unsigned char *>(&scrub_scratch);
    auto *record = reinterpret_cast<const unsigned char *>(bp);
    memset(scratch, 0, sizeof(boot_params));
    for (const boot_params_range &r : boot_params_keep_list)
        memcpy(scratch + r.offset, record + r.offset, r.length);
    memcpy(bp, scratch, sizeof(boot_params));
}
}
