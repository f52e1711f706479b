// The scripted hypervisor, processor and SVSM behind guest/sev_insn.h. The
// processor refuses the SEV instructions a guest of its kind may not use,
// judged by the SEV status MSR that cpu_fake holds, not by what the code
// under test believes.
#include "tests/unit/guest/sev_insn_fake.h"

#include "tests/unit/fakes/cpu_ops_fake.h"

static sev_fake_state state;

sev_fake_state &sev_fake() {
    return state;
}

void sev_fake_reset() {
    state = sev_fake_state{};
}

void answer_msr(uint64_t code, uint64_t response) {
    state.msr_protocol[code] = [response](uint64_t) { return response; };
}

namespace {
constexpr uint32_t MSR_SEV_STATUS = 0xc0010131;

uint64_t processor_sev_status() {
    // Looked up with find so that asking adds no entry; an MSR the test never set reads as 0,
    // which makes the guarded instructions throw.
    auto it = cpu_fake().msr.find(MSR_SEV_STATUS);
    return it == cpu_fake().msr.end() ? 0 : it->second;
}

void hypervisor_exit() {
    // Read once, so a change on_exit makes to the MSR does not alter which request is served.
    uint64_t msr = state.ghcb_msr;
    state.exits.push_back(msr);
    if (state.on_exit)
        state.on_exit(msr);
    // A page address (request code 0) names a GHCB.
    if (msr != 0 && (msr & GHCB_MSR_CODE_MASK) == 0) {
        if (state.ghcb_exit)
            state.ghcb_exit(reinterpret_cast<ghcb *>(msr));
        return;
    }
    // Only the low 12 bits pick the answer: 0xa1100, a termination request for set 1 and code 10,
    // looks up 0x100.
    auto it = state.msr_protocol.find(msr & GHCB_MSR_CODE_MASK);
    if (it != state.msr_protocol.end())
        state.ghcb_msr = it->second(msr);
}
} // namespace

extern "C" {

uint64_t sev_read_ghcb_msr(void) {
    return state.ghcb_msr;
}

void sev_write_ghcb_msr(uint64_t value) {
    state.ghcb_msr = value;
}

void sev_vmgexit(void) {
    if (!(processor_sev_status() & 6))
        throw invalid_opcode{"VMGEXIT"};
    hypervisor_exit();
}

uint32_t sev_pvalidate(uint64_t vaddr, bool huge_page, bool validate, bool *unchanged) {
    if (!(processor_sev_status() & 4))
        throw invalid_opcode{"PVALIDATE"};
    pvalidate_record r{vaddr, huge_page, validate};
    state.pvalidates.push_back(r);
    *unchanged = false;
    return state.pvalidate ? state.pvalidate(r, unchanged) : 0;
}

uint32_t sev_rmpadjust(uint64_t vaddr, bool huge_page, uint64_t attributes) {
    if (!(processor_sev_status() & 4))
        throw invalid_opcode{"RMPADJUST"};
    state.rmpadjusts.push_back({vaddr, huge_page, attributes});
    if (state.on_rmpadjust)
        state.on_rmpadjust(state.rmpadjusts.back());
    return state.rmpadjust_result;
}

uint64_t sev_svsm_call(volatile uint8_t *call_pending, const svsm_call_regs *regs,
                       uint8_t *pending_after) {
    *call_pending = 1;
    state.svsm_calls.push_back(*regs);
    hypervisor_exit();
    uint64_t rax = 0;
    // A handler that leaves the byte at 1 is reported through pending_after as a call not taken;
    // the byte itself ends at 0 either way.
    if (state.svsm)
        rax = state.svsm(*regs, call_pending);
    else
        *call_pending = 0;
    *pending_after = *call_pending;
    *call_pending = 0;
    return rax;
}

uint64_t sev_xgetbv0(void) {
    state.xgetbv_calls++;
    return state.xcr0;
}

bool sev_probe_reads_back(uint64_t table, const volatile uint64_t *probe, uint64_t expected) {
    state.probed_tables.push_back(table);
    if (state.probe_reads_back)
        return state.probe_reads_back(table, *probe, expected);
    return *probe == expected;
}

void sev_halt_on_bad_mapping(void) {
    throw bad_mapping_halt{};
}
}
