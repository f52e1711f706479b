// A full-protocol exit through a GHCB page, and the one reading of the
// hypervisor's verdict on an exit.
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"

extern "C" {

// Only a valid event of type exception with vector 13 or 6 counts. 0x80000b0d has the valid bit,
// type 3, the error-code bit and vector 0x0d, so it is a #GP whose error code sits in bits 32 and
// up.
bool ghcb_exception_requested(uint64_t event, es_fault_info *fi) {
    uint64_t vector = event & EVENT_VECTOR_MASK;
    if (!(event & EVENT_VALID) || (event & EVENT_TYPE_MASK) != EVENT_TYPE_EXCEPTION ||
        (vector != EXCEPTION_GP && vector != EXCEPTION_UD))
        return false;
    if (fi) {
        fi->vector = vector;
        // Without this bit, fi->error_code keeps whatever the caller had there.
        if (event & EVENT_ERROR_CODE_VALID)
            fi->error_code = event >> 32;
    }
    return true;
}

es_result ghcb_hypervisor_call(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code, uint64_t info1,
                               uint64_t info2) {
    g->ghcb_usage = 0;
    g->protocol_version = ghcb_protocol_level;
    GHCB_SET(g, sw_exit_code, exit_code);
    GHCB_SET(g, sw_exit_info_1, info1);
    GHCB_SET(g, sw_exit_info_2, info2);

    // The MSR protocol uses the same register, so the page address is written again for each exit,
    // and before VMGEXIT.
    sev_write_ghcb_msr(reinterpret_cast<uint64_t>(g));
    sev_vmgexit();
    return ghcb_exit_result(g, ctxt ? &ctxt->fi : nullptr);
}

es_result ghcb_exit_result(const ghcb *g, es_fault_info *fi) {
    // The page is shared: read each answer once.
    uint32_t result = (uint32_t) * (const volatile uint64_t *)&g->save.sw_exit_info_1;
    // Only the low 32 bits of sw_exit_info_1 decide.
    if (result == 0)
        return ES_OK;
    if (result != 1)
        return ES_VMM_ERROR;
    uint64_t event = *(const volatile uint64_t *)&g->save.sw_exit_info_2;
    return ghcb_exception_requested(event, fi) ? ES_EXCEPTION : ES_VMM_ERROR;
}
}
