// No confidential guest: every call answers as on a plain machine.
#include "guest/loader_hooks.h"

#include "boot/boot_params.h"

extern "C" {

// Set before the image moves (the status even by the 32-bit start-up code),
// so both travel with the initialised data instead of being cleared.
__attribute__((section(".data"))) uint64_t sev_status_bits = 0;
__attribute__((section(".data"))) uint64_t memory_encryption_mask = 0;

uint64_t map_sev_tables_and_verify(uint64_t top_table) {
    return top_table;
}
void enforce_supported_sev_features(void) {}

void make_page_shared(uint64_t) {}
void make_page_private(uint64_t) {}

// #VC is raised only inside an SEV-ES guest.
void vc_handler_cpuid_only(pt_regs *, uint64_t) {}
void vc_handler_full(pt_regs *, uint64_t) {}

bool is_loader_ghcb_page(uint64_t) {
    return false;
}
void retire_loader_ghcb(void) {}

void sev_setup(boot_params *bp) {
    if (bp)
        bp->cc_blob_address = 0;
}
}
