// Whether the processor reports SEV, the SEV status MSR, and the SNP
// features this system refuses.
#include "base/cpu_ops.h"
#include "guest/sev.h"

extern "C" {

bool cpuid_reports_sev(uint32_t *ebx) {
    // In an SEV-ES guest these trap into the #VC handler, which answers from
    // the SNP CPUID table or the hypervisor.
    cpuid_regs r;
    cpu_cpuid(CPUID_EXT_MAX_LEAF, 0, &r);
    if (r.eax < CPUID_SEV_LEAF)
        return false;
    cpu_cpuid(CPUID_SEV_LEAF, 0, &r);
    if (ebx)
        *ebx = r.ebx;
    return r.eax & CPUID_SEV_EAX_SEV;
}

uint64_t read_sev_status(void) {
    if (!cpuid_reports_sev(nullptr))
        return 0;
    return cpu_read_msr(MSR_SEV_STATUS);
}

uint64_t unsupported_sev_features(uint64_t status) {
    if (!(status & SEV_STATUS_SNP))
        return 0;
    return status & ~SNP_SUPPORTED_FEATURES;
}

bool snp_active(void) {
    return sev_status_bits & SEV_STATUS_SNP;
}

bool snp_detect_cached(void) {
    if (snp_detected)
        return true;
    if (!cpuid_reports_sev(nullptr) || !(cpu_read_msr(MSR_SEV_STATUS) & SEV_STATUS_SNP))
        return false;
    snp_detected = true;

    // Here the firmware's handlers serve CPUID and MSR reads; the SVSM, if
    // any, names its calling area in the MSR.
    cpuid_regs r;
    cpu_cpuid(CPUID_SEV_LEAF, 0, &r);
    if (guest_vmpl == 0 && (r.eax & CPUID_SEV_EAX_SVSM)) {
        guest_vmpl = 0xff;
        svsm_area_pa = cpu_read_msr(MSR_SVSM_CAA);
        svsm_area_va = reinterpret_cast<void *>(svsm_area_pa);
    }
    return true;
}
}
