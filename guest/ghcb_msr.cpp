// The GHCB MSR protocol: one request in the MSR, VMGEXIT, the answer back in
// the MSR; and the termination request every unrecoverable check ends in.
#include "base/halt.h"
#include "guest/ghcb.h"
#include "guest/sev_insn.h"

extern "C" {

uint64_t ghcb_msr_exchange(uint64_t request) {
    sev_write_ghcb_msr(request);
    sev_vmgexit();
    return sev_read_ghcb_msr();
}

void ghcb_msr_terminate(uint32_t set, uint32_t code) {
    sev_write_ghcb_msr(GHCB_REQ_TERMINATE | (uint64_t)set << 12 | (uint64_t)code << 16);
    sev_vmgexit();
    // A hypervisor that ignores the request still never sees the guest go on.
    halt_forever();
}
}
