// Page validation and page-state changes of an SEV-SNP guest, one 4 KiB page
// at a time: PVALIDATE at VMPL0, the SVSM's PVALIDATE call below it, and the
// hypervisor's page-state change through the GHCB MSR protocol.
#pragma once

#include <stddef.h>
#include <stdint.h>

// SVSM calling area, shared with the SVSM.
struct svsm_ca {
    uint8_t call_pending;
    uint8_t mem_available;
    uint8_t rsvd1[6];
    uint8_t svsm_buffer[4096 - 8];
};
static_assert(sizeof(svsm_ca) == 4096);
static_assert(offsetof(svsm_ca, svsm_buffer) == 0x8);

// One entry of the SVSM's PVALIDATE request.
constexpr uint64_t SVSM_PVALIDATE_PAGE_SIZE = 3ull << 0; // 0 = 4 KiB
constexpr uint64_t SVSM_PVALIDATE_ACTION = 1ull << 2;    // 1 validate, 0 rescind
constexpr uint64_t SVSM_PVALIDATE_IGNORE_CF = 1ull << 3;
constexpr uint64_t SVSM_PVALIDATE_RSVD = 0xffull << 4;
constexpr uint64_t SVSM_PVALIDATE_PFN = ~0xfffull;

struct svsm_pvalidate_call {
    uint16_t num_entries;
    uint16_t cur_index;
    uint32_t rsvd1;
    uint64_t entry[1];
};
static_assert(offsetof(svsm_pvalidate_call, cur_index) == 0x2);
static_assert(offsetof(svsm_pvalidate_call, entry) == 0x8);

// SVSM core protocol 0, call 1: PVALIDATE.
constexpr uint64_t SVSM_CORE_PVALIDATE = 1;
// SVSM results that ask for the same call again.
constexpr uint64_t SVSM_ERR_INCOMPLETE = 0x80000000;
constexpr uint64_t SVSM_ERR_BUSY = 0x80000007;
// Calls made for one page before an SVSM that keeps asking again counts as
// failed: the loader runs on one processor, so nothing else keeps the SVSM
// busy for long, and a boot must not wait on it for ever.
constexpr unsigned SVSM_CALL_ATTEMPTS = 64;

extern "C" {
// Validates (or rescinds) the page; returns only on success.
void validate_page(uint64_t vaddr, uint64_t paddr, bool validate);
// Accepts [start, end) page by page: private, then validated. Assumes SNP.
void accept_range_snp(uint64_t start, uint64_t end);
// make_page_shared and make_page_private: loader_hooks.h.
}
