// The loader's calls into confidential-guest support that are not built yet,
// answering as on a plain machine: the #VC handlers, TDX port I/O and memory
// acceptance; and the stub's soft-reserve answer.
#include "guest/loader_hooks.h"

#include "boot/boot_params.h"

extern "C" {

bool soft_reserve_enabled(void) {
    return true;
}

// #VC is raised only inside an SEV-ES guest.
void vc_handler_cpuid_only(pt_regs *, uint64_t) {}
void vc_handler_full(pt_regs *, uint64_t) {}

void tdx_detect_hook_port_io(void) {}
bool find_unaccepted_table(void) {
    return false;
}
void accept_recorded_range(uint64_t, uint64_t) {}
}
