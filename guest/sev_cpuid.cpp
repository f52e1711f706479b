// CPUID answers for a guest whose CPUID instruction traps.
#include "guest/sev_cpuid.h"
#include "base/cpu_ops.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"

namespace {

constexpr uint64_t CR4_OSXSAVE = 1ull << 18;
constexpr uint64_t CR4_PKE = 1ull << 22;
constexpr uint32_t MSR_IA32_XSS = 0xda0;
// Legacy XSAVE area and XSAVE header.
constexpr uint64_t XSAVE_BASE_SIZE = 0x240;
// CPUID (0xd, i) ECX: the component starts on a 64-byte boundary when compacted.
constexpr uint32_t XSAVE_ALIGNED_64 = 1u << 1;

[[noreturn]] void hypervisor_cpuid_failed() {
    ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_CPUID_HV);
}

uint64_t current_xcr0() {
    return (cpu_read_cr4() & CR4_OSXSAVE) ? sev_xgetbv0() : 1;
}

bool is_xsave_size_entry(const snp_cpuid_fn &e) {
    return e.eax_in == 0xd && (e.ecx_in == 0 || e.ecx_in == 1);
}

bool table_lookup(cpuid_leaf *leaf) {
    const snp_cpuid_table &t = snp_cpuid_copy;
    bool by_subleaf = cpuid_leaf_has_subleaves(leaf->fn);
    for (uint32_t i = 0; i < t.count; i++) {
        const snp_cpuid_fn &e = t.fn[i];
        if (e.eax_in != leaf->fn || (by_subleaf && e.ecx_in != leaf->subfn))
            continue;
        // The size entries are those for the base XSAVE features only.
        if (is_xsave_size_entry(e) && !((e.xcr0_in == 1 || e.xcr0_in == 3) && e.xss_in == 0))
            continue;
        leaf->eax = e.eax;
        leaf->ebx = e.ebx;
        leaf->ecx = e.ecx;
        leaf->edx = e.edx;
        return true;
    }
    return false;
}

// The first table entry for XSAVE component c; later ones are ignored.
const snp_cpuid_fn *xsave_component_entry(uint32_t c) {
    const snp_cpuid_table &t = snp_cpuid_copy;
    for (uint32_t i = 0; i < t.count; i++)
        if (t.fn[i].eax_in == 0xd && t.fn[i].ecx_in == c)
            return &t.fn[i];
    return nullptr;
}

bool leaf_in_table_range(uint32_t fn) {
    return fn <= snp_max_std_leaf || (fn >= 0x40000000 && fn <= snp_max_hyp_leaf) ||
           (fn >= 0x80000000 && fn <= snp_max_ext_leaf);
}

// XSAVE area size for the components enabled now, from the table's
// per-component entries; compacted (subleaf 1) or standard (subleaf 0).
int xsave_size(cpuid_leaf *leaf) {
    uint64_t xcr0 = current_xcr0();
    uint64_t xss = 0;
    bool compacted = leaf->subfn == 1;
    if (compacted) {
        if (leaf->eax & (1u << 3)) // XSAVES
            xss = cpu_read_msr(MSR_IA32_XSS);
        if (!(leaf->eax & ((1u << 1) | (1u << 3)))) // neither XSAVEC nor XSAVES
            return CPUID_EINVAL;
    }
    uint64_t enabled = compacted ? xcr0 | xss : xcr0;

    // Summed in 64 bits: a size that does not fit the register is as
    // inconsistent as a missing component. The compacted layout puts the
    // components in index order, each one that asks for it (CPUID (0xd, i)
    // ECX bit 1) on a 64-byte boundary, so the walk goes by component.
    uint64_t size = XSAVE_BASE_SIZE, found = 0;
    for (uint32_t c = 2; c < 64; c++) {
        uint64_t bit = 1ull << c;
        const snp_cpuid_fn *e = (enabled & bit) ? xsave_component_entry(c) : nullptr;
        if (!e)
            continue;
        found |= bit;
        if (compacted) {
            if (e->ecx & XSAVE_ALIGNED_64)
                size = (size + 63) & ~63ull;
            size += e->eax;
        } else {
            uint64_t end = (uint64_t)e->eax + e->ebx;
            if (end > size)
                size = end;
        }
    }
    if ((enabled & ~3ull) != found || size == 0 || size > UINT32_MAX)
        return CPUID_EINVAL;
    leaf->ebx = (uint32_t)size;
    return 0;
}

// Fields the table cannot know: APIC identifiers from the hypervisor,
// operating-system enable bits from CR4, XSAVE sizes for what is enabled.
int fix_up(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf) {
    cpuid_leaf hv = {leaf->fn, leaf->subfn, 0, 0, 0, 0};
    switch (leaf->fn) {
    case 0x1:
        ghcb_cpuid(g, ctxt, &hv);
        leaf->ebx = (leaf->ebx & 0x00ffffff) | (hv.ebx & 0xff000000);
        leaf->edx = (leaf->edx & ~(1u << 9)) | (hv.edx & (1u << 9));
        leaf->ecx &= ~(1u << 27);
        if (cpu_read_cr4() & CR4_OSXSAVE)
            leaf->ecx |= 1u << 27;
        break;
    case 0x7:
        leaf->ecx &= ~(1u << 4);
        if (cpu_read_cr4() & CR4_PKE)
            leaf->ecx |= 1u << 4;
        break;
    case 0xb:
        hv.subfn = 0;
        ghcb_cpuid(g, ctxt, &hv);
        leaf->edx = hv.edx;
        break;
    case 0xd:
        if (leaf->subfn == 0 || leaf->subfn == 1)
            return xsave_size(leaf);
        break;
    case 0x8000001e:
        ghcb_cpuid(g, ctxt, &hv);
        leaf->eax = hv.eax;
        leaf->ebx = (leaf->ebx & ~0xffu) | (hv.ebx & 0xff);
        leaf->ecx = (leaf->ecx & ~0xffu) | (hv.ecx & 0xff);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace

extern "C" {

bool cpuid_leaf_has_subleaves(uint32_t fn) {
    if (fn <= 0x24)
        return (0x10e195a890ull >> fn) & 1;
    return fn == 0x8000001d;
}

int msr_protocol_cpuid(cpuid_leaf *leaf) {
    if (cpuid_leaf_has_subleaves(leaf->fn) && leaf->subfn != 0)
        return CPUID_EINVAL;
    uint32_t *regs[4] = {&leaf->eax, &leaf->ebx, &leaf->ecx, &leaf->edx};
    for (uint64_t r = 0; r < 4; r++) {
        uint64_t answer = ghcb_msr_exchange(GHCB_REQ_CPUID | r << GHCB_CPUID_REG_SHIFT |
                                            (uint64_t)leaf->fn << 32);
        // The answer names the register it holds: one for another register
        // is no answer to this request.
        if ((answer & GHCB_MSR_CODE_MASK) != GHCB_RESP_CPUID ||
            ((answer >> GHCB_CPUID_REG_SHIFT) & 3) != r)
            return CPUID_EIO;
        *regs[r] = (uint32_t)(answer >> 32);
    }
    return 0;
}

es_result ghcb_cpuid_exit(ghcb *g, es_em_ctxt *ctxt, uint64_t rax, uint64_t rcx, uint64_t out[4]) {
    ghcb_begin_request(g);
    GHCB_SET(g, rax, rax);
    GHCB_SET(g, rcx, rcx);
    GHCB_SET(g, xcr0, current_xcr0());
    es_result r = ghcb_hypervisor_call(g, ctxt, EXIT_CPUID, 0, 0);
    if (r != ES_OK)
        return r;
    if (!GHCB_ANSWERED(g, rax) || !GHCB_ANSWERED(g, rbx) || !GHCB_ANSWERED(g, rcx) ||
        !GHCB_ANSWERED(g, rdx))
        return ES_VMM_ERROR;
    out[0] = g->save.rax;
    out[1] = g->save.rbx;
    out[2] = g->save.rcx;
    out[3] = g->save.rdx;
    return ES_OK;
}

void ghcb_cpuid(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf) {
    if (!g) {
        if (msr_protocol_cpuid(leaf))
            hypervisor_cpuid_failed();
        return;
    }
    uint64_t out[4];
    if (ghcb_cpuid_exit(g, ctxt, leaf->fn, leaf->subfn, out) != ES_OK)
        hypervisor_cpuid_failed();
    leaf->eax = (uint32_t)out[0];
    leaf->ebx = (uint32_t)out[1];
    leaf->ecx = (uint32_t)out[2];
    leaf->edx = (uint32_t)out[3];
}

int cpuid_from_snp_table(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf) {
    if (snp_cpuid_copy.count == 0)
        return CPUID_ENOTABLE;
    if (!table_lookup(leaf)) {
        leaf->eax = leaf->ebx = leaf->ecx = leaf->edx = 0;
        // Beyond the table's own maxima the zeros stand as they are.
        if (!leaf_in_table_range(leaf->fn))
            return 0;
    }
    return fix_up(g, ctxt, leaf);
}
}
