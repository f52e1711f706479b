// The loader's own GHCB page: prepared (shared with the hypervisor and, on
// SNP, registered) on its first need, retired (private, validated,
// unmapped) before the kernel core runs.
#include "base/console.h"
#include "base/cpu_features.h"
#include "base/identity_map.h"
#include "base/string.h"
#include "guest/ghcb.h"
#include "guest/insn_attr.h"
#include "guest/sev.h"

extern "C" {

ghcb loader_ghcb_page;
ghcb *loader_ghcb;

bool prepare_loader_ghcb(void) {
    uint64_t page = reinterpret_cast<uint64_t>(&loader_ghcb_page);
    // loader_ghcb is still null, so the page-state changes this makes use
    // the MSR protocol rather than the page being changed.
    if (mark_page_decrypted(page))
        return false;
    memset(&loader_ghcb_page, 0, sizeof(loader_ghcb_page));
    init_decoder_tables();
    loader_ghcb = &loader_ghcb_page;

    if (sev_status_bits & SEV_STATUS_SNP) {
        uint64_t answer = ghcb_msr_exchange(page | GHCB_REQ_REGISTER);
        if ((answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_REGISTER ||
            (answer & ~GHCB_MSR_CODE_MASK) != page)
            ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_GHCB_REGISTRATION);
    }
    return true;
}

void retire_loader_ghcb(void) {
    if (!loader_ghcb)
        return;
    // The kernel core seeds its randomness without the hypervisor's help.
    if (!cpu_feature_present(CPU_FEATURE_RDRAND))
        fatal_error(
            "RDRAND instruction not supported - no trusted source of randomness available\n");
    // From here on page validation uses the MSR protocol.
    loader_ghcb = nullptr;
    uint64_t page = reinterpret_cast<uint64_t>(&loader_ghcb_page);
    if (mark_page_encrypted(page))
        fatal_error("Can't map GHCB page encrypted");
    if (mark_page_absent(page))
        fatal_error("Can't unmap GHCB page");
}

bool is_loader_ghcb_page(uint64_t address) {
    return (address & ~0xfffull) == reinterpret_cast<uint64_t>(&loader_ghcb_page);
}
}
