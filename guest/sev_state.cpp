// State that SEV set-up leaves for the rest of the guest support. Written
// before the image moves itself (the status even by the 32-bit start-up
// code), so it lives in initialised data, which travels with the image,
// instead of the zero-filled storage that is cleared after the move.
#include "guest/sev.h"

#define SEV_DATA __attribute__((section(".data")))

extern "C" {
SEV_DATA uint64_t sev_status_bits = 0;
SEV_DATA uint64_t memory_encryption_mask = 0;
SEV_DATA uint16_t ghcb_protocol_level = 0;
SEV_DATA snp_cpuid_table snp_cpuid_copy = {};
SEV_DATA uint32_t snp_max_std_leaf = 0;
SEV_DATA uint32_t snp_max_hyp_leaf = 0;
SEV_DATA uint32_t snp_max_ext_leaf = 0;
SEV_DATA uint8_t guest_vmpl = 0;
SEV_DATA void *svsm_area_va = nullptr;
SEV_DATA uint64_t svsm_area_pa = 0;

bool snp_detected;
}
