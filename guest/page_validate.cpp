// Validating or rescinding one 4 KiB page: PVALIDATE at VMPL0, the SVSM's
// PVALIDATE call below it.
#include "base/console.h"
#include "base/cpu_features.h"
#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"
#include "guest/sev_pages.h"

namespace {

[[noreturn]] void validation_failed() {
    ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_PAGE_VALIDATION);
}

bool svsm_asks_again(uint64_t result) {
    return result == SVSM_ERR_INCOMPLETE || result == SVSM_ERR_BUSY;
}

svsm_call_regs pvalidate_call_regs() {
    return {SVSM_CORE_PVALIDATE, svsm_area_pa + offsetof(svsm_ca, svsm_buffer), 0, 0, 0};
}

// One attempt through the loader's GHCB; returns the SVSM's result.
uint64_t svsm_call_through_ghcb(ghcb *g, svsm_ca *ca) {
    ghcb_begin_request(g);
    g->protocol_version = ghcb_protocol_level;
    g->ghcb_usage = 0;
    GHCB_SET(g, sw_exit_code, EXIT_RUN_AT_VMPL);
    GHCB_SET(g, sw_exit_info_1, 0);
    GHCB_SET(g, sw_exit_info_2, 0);
    sev_write_ghcb_msr(reinterpret_cast<uint64_t>(g));

    svsm_call_regs regs = pvalidate_call_regs();
    uint8_t pending;
    uint64_t result = sev_svsm_call(&ca->call_pending, &regs, &pending);
    if (pending)
        validation_failed();
    es_result hv = ghcb_exit_result(g, nullptr);
    if (hv == ES_EXCEPTION)
        fatal_error_fmt("SNP: Hypervisor requested exception\n");
    if (hv != ES_OK)
        validation_failed();
    return result;
}

// One attempt through the MSR protocol, which keeps the MSR's value.
uint64_t svsm_call_through_msr(svsm_ca *ca) {
    uint64_t saved = sev_read_ghcb_msr();
    sev_write_ghcb_msr(GHCB_REQ_RUN_AT_VMPL); // VMPL 0 in bits 32-39
    svsm_call_regs regs = pvalidate_call_regs();
    uint8_t pending;
    uint64_t result = sev_svsm_call(&ca->call_pending, &regs, &pending);
    uint64_t answer = sev_read_ghcb_msr();
    sev_write_ghcb_msr(saved);
    if (pending || (answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_RUN_AT_VMPL || (answer >> 32) != 0)
        validation_failed();
    return result;
}

void svsm_validate(uint64_t paddr, bool validate) {
    // Nothing else may use the calling area while the call is outstanding.
    uint64_t flags = cpu_read_flags();
    cpu_write_flags(flags & ~RFLAGS_IF);

    auto *ca = static_cast<svsm_ca *>(svsm_area_va);
    auto *call = reinterpret_cast<svsm_pvalidate_call *>(ca->svsm_buffer);
    *reinterpret_cast<volatile uint32_t *>(call) = 1; // one entry, index 0
    uint64_t old = call->entry[0];
    call->entry[0] =
        (paddr & SVSM_PVALIDATE_PFN) | (uint64_t)validate << 2 | (old & SVSM_PVALIDATE_RSVD);

    uint64_t result = SVSM_ERR_BUSY;
    for (unsigned attempt = 0; attempt < SVSM_CALL_ATTEMPTS && svsm_asks_again(result); attempt++)
        result = loader_ghcb ? svsm_call_through_ghcb(loader_ghcb, ca) : svsm_call_through_msr(ca);
    if (result != 0)
        validation_failed();

    if (flags & RFLAGS_IF)
        cpu_write_flags(cpu_read_flags() | RFLAGS_IF);
}

} // namespace

extern "C" {

void validate_page(uint64_t vaddr, uint64_t paddr, bool validate) {
    if (guest_vmpl == 0) {
        bool unchanged;
        if (sev_pvalidate(vaddr, false, validate, &unchanged) != 0 || unchanged)
            validation_failed();
    } else {
        svsm_validate(paddr, validate);
    }

    // Processors without cache coherency across encryption domains need
    // the newly validated page read at both ends.
    if (validate && !cpu_feature_present(CPU_FEATURE_COHERENT_ENCRYPTION)) {
        const volatile uint8_t *page = phys_as<const volatile uint8_t>(vaddr, 4096);
        if (page) {
            (void)page[0];
            (void)page[4095];
        }
    }
}
}
