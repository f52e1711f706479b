// SEV set-up, once per boot path: which of SEV, SEV-ES and SEV-SNP is
// active, the CC blob and its CPUID page, the VMPL and the SVSM, the GHCB
// protocol version, the hypervisor's SNP features and the encryption bit.
#include "base/console.h"
#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "base/string.h"
#include "guest/ghcb.h"
#include "guest/reachable.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"

namespace {

[[noreturn]] void terminate_snp(uint32_t code) {
    ghcb_msr_terminate(TERM_SET_SYSTEM, code);
}

// RMPADJUST succeeds only at VMPL0; any private 4 KiB page serves.
bool running_at_vmpl0() {
    return sev_rmpadjust(reinterpret_cast<uint64_t>(&loader_ghcb_page), false,
                         RMPADJUST_VMPL1_NO_PERMS) == 0;
}

// Below VMPL0 the guest needs the SVSM that the secrets page describes.
void set_up_svsm(const cc_blob_sev_info *blob, unsigned encryption_bit) {
    if (blob->secrets_phys == 0 || blob->secrets_len != SNP_SECRETS_PAGE_SIZE)
        terminate_snp(TERM_SECRETS_PAGE);
    const auto *secrets =
        reachable_as<uint8_t>(blob->secrets_phys, encryption_bit, SNP_SECRETS_PAGE_SIZE);
    if (!secrets)
        terminate_snp(TERM_SECRETS_PAGE);
    uint64_t size, caa;
    memcpy(&size, secrets + SECRETS_SVSM_SIZE, sizeof(size));
    memcpy(&caa, secrets + SECRETS_SVSM_CAA, sizeof(caa));
    uint8_t vmpl = secrets[SECRETS_SVSM_GUEST_VMPL];
    if (size == 0)
        terminate_snp(TERM_NO_SVSM);
    if (vmpl == 0)
        terminate_snp(TERM_SVSM_VMPL0);
    guest_vmpl = vmpl;
    if (caa & 0xfff)
        terminate_snp(TERM_SVSM_CAA);
    svsm_area_pa = caa;
    svsm_area_va = reinterpret_cast<void *>(caa);

    // Later CPUID 0x8000001f results show the SVSM.
    for (uint32_t i = 0; i < snp_cpuid_copy.count; i++)
        if (snp_cpuid_copy.fn[i].eax_in == CPUID_SEV_LEAF)
            snp_cpuid_copy.fn[i].eax |= CPUID_SEV_EAX_SVSM;
}

void negotiate_ghcb_protocol() {
    uint64_t answer = ghcb_msr_exchange(GHCB_REQ_SEV_INFO);
    uint16_t highest = (uint16_t)(answer >> 48);
    uint16_t lowest = (uint16_t)(answer >> 32);
    uint16_t level = highest < GHCB_PROTOCOL_MAX ? highest : GHCB_PROTOCOL_MAX;
    // The level must lie in both ranges; a hypervisor whose lowest version
    // is above its highest offers none.
    if ((answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_SEV_INFO || highest < GHCB_PROTOCOL_MIN ||
        lowest > GHCB_PROTOCOL_MAX || level < lowest)
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_PROTOCOL_UNSUPPORTED);
    ghcb_protocol_level = level;
}

void check_snp_requirements() {
    if (ghcb_protocol_level < 2)
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);
    uint64_t answer = ghcb_msr_exchange(GHCB_REQ_HV_FEATURES);
    if ((answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_HV_FEATURES)
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);
    uint64_t features = answer >> 12;
    if (!(features & HV_FEATURE_SNP))
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);
    if (!running_at_vmpl0() && (guest_vmpl == 0 || !(features & HV_FEATURE_BELOW_VMPL0)))
        terminate_snp(TERM_NOT_VMPL0);
}

} // namespace

extern "C" {

void sev_setup(boot_params *bp) {
    uint32_t sev_ebx = 0;
    if (bp)
        bp->cc_blob_address = 0;
    if (!cpuid_reports_sev(&sev_ebx))
        return;

    uint64_t blob_address = find_cc_blob(bp);
    if (!blob_address) {
        if (!cpuid_reports_sev(&sev_ebx))
            return;
    } else {
        // The firmware's pages are read through the tables live now, whose
        // entries carry the encryption bit that CPUID has just reported.
        unsigned encryption_bit = sev_ebx & CPUID_SEV_EBX_CBIT;
        // Read once: what is checked is what is used. A blob the tables do
        // not reach has no header, which is refused as a wrong one.
        const auto *p = reachable_as<cc_blob_sev_info>(blob_address, encryption_bit);
        cc_blob_sev_info blob = p ? *p : cc_blob_sev_info{};
        if (blob.magic != CC_BLOB_SEV_HDR_MAGIC)
            ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);
        // From here on the #VC handler answers CPUID from the copy.
        install_snp_cpuid_table(&blob, encryption_bit);
        // RMPADJUST exists only in an SNP guest (elsewhere it raises #UD),
        // so the status MSR, which CPUID has just reported, decides first.
        if ((cpu_read_msr(MSR_SEV_STATUS) & SEV_STATUS_SNP) && !running_at_vmpl0())
            set_up_svsm(&blob, encryption_bit);
        // The record holds 32 bits: a blob above 4 GiB is not published
        // rather than published at a wrong, truncated address.
        bp->cc_blob_address = blob_address >> 32 ? 0 : (uint32_t)blob_address;
        if (!cpuid_reports_sev(&sev_ebx))
            fatal_error("SEV-SNP support indicated by CC blob, but not CPUID.");
    }

    uint32_t cbit = sev_ebx & CPUID_SEV_EBX_CBIT;
    sev_status_bits = cpu_read_msr(MSR_SEV_STATUS);
    if (!(sev_status_bits & SEV_STATUS_SEV))
        return;
    if (cbit < CBIT_POSITION_MIN || cbit > CBIT_POSITION_MAX)
        encryption_check_failed();
    // The requests below leave protocol responses in the GHCB MSR; whoever
    // runs next (on the stub's road the kernel core) finds what it held.
    bool es = sev_status_bits & SEV_STATUS_ES;
    uint64_t ghcb_msr = es ? sev_read_ghcb_msr() : 0;
    if (es)
        negotiate_ghcb_protocol();
    if (sev_status_bits & SEV_STATUS_SNP)
        check_snp_requirements();
    else if (blob_address)
        fatal_error("SEV-SNP supported indicated by CC blob, but not SEV status MSR.");
    if (es)
        sev_write_ghcb_msr(ghcb_msr);
    memory_encryption_mask = 1ull << cbit;
}
}
