// The processor and the hypervisor around the guest code: what each kind of
// guest may execute, the scripted CPUID and MSR answers, RDRAND, the SEV
// instructions under the RMP rules, and the hypervisor behind the GHCB, the
// GHCB MSR protocol, the SVSM and the TDX module, in three behaviours.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace emu {

class machine;

enum class guest_kind { none, sev, sev_es, snp, snp_svsm, tdx };
const char *guest_name(guest_kind k);

// strict answers exactly and marks only what it set; lazy leaves the valid
// bitmap as it found it and answers only part of a request; hostile plays
// the trick its scenario names.
enum class behaviour { strict, lazy, hostile };
const char *behaviour_name(behaviour b);

enum class trick {
    none,
    msr_cpuid_bad_code,       // MSR-protocol CPUID answered with code 0x006
    msr_cpuid_bad_code_later, // the same once the road reaches its work
    cpuid_hides_sev,          // CPUID 0x80000000 answered with 0x8000001e
    cpuid_denies_sev,         // CPUID 0x8000001f answered without the SEV bit
    sev_info_min3,            // lowest protocol version 3
    sev_info_1_to_5,          // protocol versions 1 to 5
    no_snp_feature,           // hypervisor features without SNP
    no_below_vmpl0,           // hypervisor features without guests below VMPL0
    exception_request,        // every full exit answered with a #GP request
    no_tsc_aux,               // RDTSCP answered without RCX
    psc_refused,              // page-state change answered with an error
    psc_unchanged,            // a page made private acknowledged, but left as it was
    svsm_busy_twice,          // the SVSM answers busy twice, then does the work
    svsm_keeps_pending,       // the SVSM leaves call_pending set
    svsm_exception,           // the SVSM call's exit answered with a #GP request
    refuse_2m_accept,         // the TDX module refuses 2 MiB acceptance
    vmcall_refused,           // the TDX module refuses the hypercall itself
    host_junk,                // the host leaves values in every exposed register
    msr_state_response,       // a full exit answered in the MSR: a CPUID response
    // Answers that a guest must refuse by checking what it is given:
    svsm_busy_forever,  // the SVSM answers busy to every call
    msr_cpuid_eax_only, // MSR-protocol CPUID answers EAX (value and index) for every register
    io_refused,         // the host refuses every port access (hypercall status 1)
};

enum class rdrand_mode { works, missing, always_fails, fails_twice };

struct regs4 {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct rmp_entry {
    bool assigned = true;  // private to the guest
    bool validated = true; // validated by the guest (or its firmware)
};

struct scenario {
    // --- the machine ---
    guest_kind kind = guest_kind::none;
    behaviour hv = behaviour::strict;
    trick hostile = trick::none;
    std::map<std::pair<uint32_t, uint32_t>, regs4> cpuid; // the processor's answers
    uint64_t sev_status = 0;
    uint8_t vmpl = 0; // the VMPL the guest runs at
    rdrand_mode rdrand = rdrand_mode::works;
    bool osxsave = false;
    uint64_t xcr0 = 1, xss = 0;
    // The stub's road: the firmware's own #VC handler serves CPUID (it
    // leaves the GHCB MSR naming the firmware's GHCB).
    bool firmware_serves_vc = false;
    // A lazy hypervisor turns lazy once the road reaches the work it looks
    // at; until then it answers strictly, so that the loader gets there
    // (and so does a hostile one whose trick waits for the work).
    bool lazy_now = false;
    uint64_t ghcb_msr = 0;
    uint64_t svsm_caa = 0;
    // The old host fakes' answers, to show that rows depend on the model:
    // one view of the probe page, and RMPADJUST that succeeds on any guest.
    bool one_view = false;
    bool rmpadjust_everywhere = false;

    // --- what happened ---
    std::string serial;
    bool uart_dlab = false;
    std::map<uint64_t, rmp_entry> rmp; // by page frame; absent = assigned, validated
    std::set<uint64_t> unaccepted;     // frames not yet assigned to the guest
    std::vector<std::pair<uint64_t, int>> tdx_accepts; // (address, level)
    std::set<uint64_t> accepted_pages; // frames accepted or made private by the guest
    uint64_t tsc = 0x123456789;
    uint32_t tsc_aux = 3;
    // The running vCPU's APIC identifier, which the hypervisor gives in
    // CPUID 0xb and 0x8000001e; the firmware's CPUID page was made for
    // vCPU 0.
    uint32_t apic_id = 5;
    struct port_write_record {
        uint16_t port = 0;
        unsigned size = 0;
        uint32_t value = 0;
    } last_out;
    uint64_t rand_state = 0x2545f4914f6cdd1dull;
    unsigned rdrand_calls = 0;
    unsigned vc_count = 0;
    unsigned svsm_calls = 0;
    unsigned ghcb_exits = 0;
    uint64_t junk_mask = 0; // registers the host filled on the last TDCALL

    // Defaults of a processor of this kind with the given CPUID answers.
    void set_up_processor();
    regs4 processor_cpuid(uint32_t leaf, uint32_t subleaf) const;
    bool es_like() const { return kind == guest_kind::sev_es || snp_like(); }
    bool snp_like() const { return kind == guest_kind::snp || kind == guest_kind::snp_svsm; }
    bool sev_like() const { return kind == guest_kind::sev || es_like(); }
    rmp_entry &page(uint64_t phys);
};

// The instruction at RIP, when it is one that the models carry out (or that
// traps in this kind of guest). Returns false for everything else.
struct insn_info {
    enum kind_t {
        cpuid,
        rdmsr,
        wrmsr,
        rdtsc,
        rdtscp,
        port_io,
        vmgexit,
        pvalidate,
        rmpadjust,
        tdcall,
        rdrand,
        xgetbv,
        hlt
    } kind;
    unsigned length;
    unsigned rdrand_reg; // ModRM r/m of RDRAND
    bool rex_w;
    bool operand16;
};
bool classify(machine &m, uint64_t rip, insn_info *out);
// Carries the instruction out, raises the exception it causes in this kind
// of guest, or stops the call.
void execute(machine &m, uint64_t rip, const insn_info &in);

// The port devices behind IN and OUT: a serial port at 0x3f8 that collects
// what is sent, a CMOS index/data pair whose data reads 0xab, and nothing
// elsewhere (reads 0xff).
uint32_t port_read(scenario &sc, uint16_t port, unsigned size);
void port_write(scenario &sc, uint16_t port, unsigned size, uint32_t value);

} // namespace emu
