// The guest's private copy of the SNP CPUID page and the highest standard,
// hypervisor and extended leaves that it describes.
#include "base/phys_mem.h"
#include "base/string.h"
#include "guest/ghcb.h"
#include "guest/reachable.h"
#include "guest/sev.h"

extern "C" {

void install_snp_cpuid_table(const cc_blob_sev_info *blob, unsigned encryption_bit) {
    if (blob->cpuid_phys == 0 || blob->cpuid_len < SNP_CPUID_PAGE_MIN)
        ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_CPUID_PAGE);
    // Only the table (its first 0xc10 bytes) is read. The length is 32 bits,
    // so a page that starts below the canonical limit cannot wrap either.
    const auto *page = reachable_as<snp_cpuid_table>(blob->cpuid_phys, encryption_bit);
    if (!page)
        ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_CPUID_PAGE);

    // The count is judged on the copy, so that what was checked is what the
    // #VC handler walks later; a bad copy is emptied before stopping.
    memcpy(&snp_cpuid_copy, page, sizeof(snp_cpuid_copy));
    if (snp_cpuid_copy.count == 0 || snp_cpuid_copy.count > SNP_CPUID_COUNT_MAX) {
        snp_cpuid_copy.count = 0;
        ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_CPUID_PAGE);
    }

    bool have_std = false, have_hyp = false, have_ext = false;
    uint32_t std_max = 0, hyp_max = 0, ext_max = 0;
    for (uint32_t i = 0; i < snp_cpuid_copy.count; i++) {
        const snp_cpuid_fn &fn = snp_cpuid_copy.fn[i];
        if (fn.eax_in == 0) {
            std_max = fn.eax;
            have_std = true;
        } else if (fn.eax_in == 0x40000000) {
            hyp_max = fn.eax;
            have_hyp = true;
        } else if (fn.eax_in == 0x80000000) {
            ext_max = fn.eax;
            have_ext = true;
        }
    }
    if (have_std)
        snp_max_std_leaf = std_max;
    if (have_hyp)
        snp_max_hyp_leaf = hyp_max;
    if (have_ext)
        snp_max_ext_leaf = ext_max;
}
}
