// Turning one 4 KiB page private or shared: the hypervisor's page-state
// change through the GHCB MSR protocol and the guest's validation, in the
// order that keeps the guest from ever using a page it has not validated.
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"
#include "guest/sev_pages.h"

namespace {

// The MSR holds its earlier value again afterwards.
void change_page_state(uint64_t address, psc_op op) {
    uint64_t saved = sev_read_ghcb_msr();
    uint64_t answer = ghcb_msr_exchange(GHCB_REQ_PAGE_STATE | (address & PAGE_STATE_FRAME_MASK) |
                                        (uint64_t)op << PAGE_STATE_OP_SHIFT);
    if ((answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_PAGE_STATE || (answer >> 32) != 0)
        ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_PAGE_STATE);
    sev_write_ghcb_msr(saved);
}

void make_private(uint64_t address) {
    change_page_state(address, SNP_PAGE_STATE_PRIVATE);
    validate_page(address, address, true);
}

} // namespace

extern "C" {

void make_page_private(uint64_t page) {
    if (snp_active())
        make_private(page);
}

void make_page_shared(uint64_t page) {
    if (!snp_active())
        return;
    validate_page(page, page, false);
    change_page_state(page, SNP_PAGE_STATE_SHARED);
}

void accept_range_snp(uint64_t start, uint64_t end) {
    for (uint64_t a = start; a < end; a += 4096)
        make_private(a);
}
}
