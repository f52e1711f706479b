// SEV, SEV-ES and SEV-SNP detection and set-up, and the state it leaves for
// the GHCB protocol, page validation and CPUID emulation.
#pragma once

#include "boot/boot_params.h"
#include "guest/loader_hooks.h"
#include "guest/sev_tables.h"

#include <stdint.h>

// SEV status MSR; its bits are in loader_hooks.h.
constexpr uint32_t MSR_SEV_STATUS = 0xc0010131;
// Status bits this system supports with SNP active; any other is refused.
constexpr uint64_t SNP_SUPPORTED_FEATURES = 0x24387;
// MSR that names the SVSM calling area.
constexpr uint32_t MSR_SVSM_CAA = 0xc001f000;

constexpr uint32_t CPUID_EXT_MAX_LEAF = 0x80000000;
constexpr uint32_t CPUID_SEV_LEAF = 0x8000001f;
constexpr uint32_t CPUID_SEV_EAX_SEV = 1u << 1;
constexpr uint32_t CPUID_SEV_EAX_SVSM = 1u << 28;
constexpr uint32_t CPUID_SEV_EBX_CBIT = 0x3f;
// Encryption-bit positions a processor reports: in a page-table entry's
// high half (the 32-bit start-up tables put it there) and below bit 52,
// where the physical address ends.
constexpr uint32_t CBIT_POSITION_MIN = 32;
constexpr uint32_t CBIT_POSITION_MAX = 51;
// No encryption bit in page-table entries (reachable.h): the first bit past
// the physical address.
constexpr uint32_t CBIT_NONE = 52;
// RDRAND tries before the instruction counts as broken.
constexpr unsigned RDRAND_TRIES = 10;

// Hypervisor feature bits (GHCB MSR request 0x080).
constexpr uint64_t HV_FEATURE_SNP = 1ull << 0;
constexpr uint64_t HV_FEATURE_BELOW_VMPL0 = 1ull << 5;

// GHCB protocol versions this system speaks.
constexpr uint16_t GHCB_PROTOCOL_MIN = 1;
constexpr uint16_t GHCB_PROTOCOL_MAX = 2;

// RDX of the VMPL probe: target VMPL 1, no permissions.
constexpr uint64_t RMPADJUST_VMPL1_NO_PERMS = 1;

extern "C" {
// Module state; sev_status_bits and memory_encryption_mask are declared in
// loader_hooks.h. Everything that sev_setup writes lives in initialised
// data, so that it travels with the image when the image moves itself.
extern uint16_t ghcb_protocol_level;
extern snp_cpuid_table snp_cpuid_copy;
extern uint32_t snp_max_std_leaf;
extern uint32_t snp_max_hyp_leaf;
extern uint32_t snp_max_ext_leaf;
// 0 = VMPL0; otherwise the VMPL behind the SVSM, 0xff when not learnt.
extern uint8_t guest_vmpl;
extern void *svsm_area_va;
extern uint64_t svsm_area_pa;
// Zero-initialised cache of snp_detect_cached.
extern bool snp_detected;

// The SEV status MSR when the processor reports SEV, else 0. Touches no state.
uint64_t read_sev_status(void);
// With SNP in `status`, its bits outside the supported set; else 0.
uint64_t unsupported_sev_features(uint64_t status);
bool snp_active(void);
// SNP detection that also works before sev_setup has run.
bool snp_detect_cached(void);

// CPUID 0x80000000 reaches 0x8000001f and 0x8000001f reports SEV; the
// second leaf's EBX goes to *ebx.
bool cpuid_reports_sev(uint32_t *ebx);

// Address of the CC blob that the record's firmware tables or setup_data
// chain name; 0 when there is none.
uint64_t find_cc_blob(const boot_params *bp);
// Validates the CPUID page that the blob names and copies it into
// snp_cpuid_copy, then the three maxima; terminates (1, 4) on a bad page,
// among them one the page tables live now do not reach (reachable.h, with
// the encryption bit of their entries).
void install_snp_cpuid_table(const cc_blob_sev_info *blob, unsigned encryption_bit);

// Reads the encryption-bit probe back under `top_table`; halts for good when
// the table does not map the image encrypted. Returns the table.
uint64_t verify_cbit_mapping(uint64_t top_table);
// The encryption-bit check cannot be made (a position no processor reports,
// no RDRAND, RDRAND that keeps failing): terminates (1, 10) where the GHCB
// protocol exists (SEV-ES), then halts for good.
[[noreturn]] void encryption_check_failed(void);
// The probe word; the 32-bit start-up check uses it as two words.
extern uint64_t cbit_probe;
}
