// Refusing SNP features that this system does not support: the hypervisor
// is told which ones through a full termination exit.
#include "base/halt.h"
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"

extern "C" {

void enforce_supported_sev_features(void) {
    uint64_t unsupported = unsupported_sev_features(sev_status_bits);
    if (!unsupported)
        return;
    // Reporting the bits needs a GHCB and a protocol that carries them.
    if (ghcb_protocol_level <= 1)
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);
    if (!loader_ghcb && !prepare_loader_ghcb())
        ghcb_msr_terminate(TERM_SET_GENERAL, TERM_SNP_UNSUPPORTED);

    ghcb *g = loader_ghcb;
    ghcb_begin_request(g);
    GHCB_SET(g, sw_exit_code, EXIT_TERMINATION_REQUEST);
    GHCB_SET(g, sw_exit_info_1, (uint64_t)TERM_SNP_UNSUPPORTED << 4 | TERM_SET_GENERAL);
    GHCB_SET(g, sw_exit_info_2, unsupported);
    sev_write_ghcb_msr(reinterpret_cast<uint64_t>(g));
    sev_vmgexit();
    halt_forever();
}
}
