// The loader's calls into confidential-guest support that are not built yet,
// answering as on a plain machine: the #VC handlers.
#include "guest/loader_hooks.h"

#include "boot/boot_params.h"

extern "C" {

// #VC is raised only inside an SEV-ES guest.
void vc_handler_cpuid_only(pt_regs *, uint64_t) {}
void vc_handler_full(pt_regs *, uint64_t) {}
}
