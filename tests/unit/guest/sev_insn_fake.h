// Host side of the SEV instruction seam: a scripted hypervisor, processor
// and SVSM. Each test sets the answers it needs; what the guest asked for is
// recorded in order.
#pragma once

#include "guest/ghcb.h"
#include "guest/sev_insn.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct pvalidate_record {
    uint64_t vaddr;
    bool huge_page;
    bool validate;
};

struct rmpadjust_record {
    uint64_t vaddr;
    bool huge_page;
    uint64_t attributes;
};

struct sev_fake_state {
    uint64_t ghcb_msr = 0;
    // The GHCB MSR at every VMGEXIT, in order.
    std::vector<uint64_t> exits;
    // Called first at every VMGEXIT, with the MSR value; for observing.
    std::function<void(uint64_t)> on_exit;
    // MSR-protocol answers by request code (low 12 bits): each gets the
    // request and returns the MSR's new value. A request without an answer
    // leaves the MSR as the guest wrote it.
    std::map<uint64_t, std::function<uint64_t(uint64_t)>> msr_protocol;
    // The hypervisor's side of a full exit through the GHCB that the MSR
    // names; without it the page is left as it is.
    std::function<void(ghcb *)> ghcb_exit;

    std::vector<pvalidate_record> pvalidates;
    // Returns EAX and sets the carry flag; the default succeeds.
    std::function<uint32_t(const pvalidate_record &, bool *unchanged)> pvalidate;
    std::vector<rmpadjust_record> rmpadjusts;
    uint32_t rmpadjust_result = 0; // 0 on an SNP guest at VMPL0
    std::function<void(const rmpadjust_record &)> on_rmpadjust;

    // The SVSM: sees the registers and the calling area's pending byte and
    // returns RAX. The default takes the call (clears the byte) and returns 0.
    std::function<uint64_t(const svsm_call_regs &, volatile uint8_t *pending)> svsm;
    std::vector<svsm_call_regs> svsm_calls;

    uint64_t xcr0 = 1;
    int xgetbv_calls = 0;

    // Whether the probe reads back under a table; the default compares.
    std::function<bool(uint64_t table, uint64_t probe, uint64_t expected)> probe_reads_back;
    std::vector<uint64_t> probed_tables;
};

// Thrown by sev_halt_on_bad_mapping().
struct bad_mapping_halt {};
// Thrown where the processor raises #UD: PVALIDATE and RMPADJUST on a guest
// whose SEV status (the processor's, cpu_fake's MSR 0xc0010131) lacks SNP,
// VMGEXIT on one with neither SEV-ES nor SNP.
struct invalid_opcode {
    const char *instruction;
};

sev_fake_state &sev_fake();
void sev_fake_reset();

// MSR value of the termination request (set, code).
constexpr uint64_t termination_request(uint32_t set, uint32_t code) {
    return 0x100 | (uint64_t)set << 12 | (uint64_t)code << 16;
}
// Answers `code` with the fixed value `response`.
void answer_msr(uint64_t code, uint64_t response);
