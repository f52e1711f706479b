// The loader's two #VC handlers. The first, used before the image moves,
// serves CPUID alone, from the SNP table or through the GHCB MSR protocol;
// the second decodes the trapped instruction and serves CPUID, RDTSC, RDTSCP
// and port I/O through the loader's GHCB. Whatever they cannot serve ends in
// termination.
#include "guest/vc_handler.h"
#include "base/cpu_ops.h"
#include "base/phys_mem.h"
#include "base/pt_regs.h"
#include "base/string.h"
#include "guest/loader_hooks.h"
#include "guest/sev_cpuid.h"
#include "guest/sev_insn.h"

namespace {

constexpr uint64_t PAGE_SIZE = 4096;
constexpr uint64_t EXIT_EXCEPTION_FIRST = 0x40;
constexpr uint64_t EXIT_EXCEPTION_LAST = 0x5f;

[[noreturn]] void cannot_serve() {
    ghcb_msr_terminate(TERM_SET_GENERAL, TERM_GENERAL);
}

bool at_cpuid(const pt_regs *regs) {
    const auto *b = phys_as<const uint8_t>(regs->ip, 2);
    return b && b[0] == 0x0f && b[1] == 0xa2;
}

// Decodes the instruction at the frame's ip. The bytes are read up to the
// end of ip's page only, and from the next page only when the instruction
// goes on there (so the processor has fetched them): bytes after the
// instruction may lie on a page that maps nothing.
int decode_at_ip(es_em_ctxt *ctxt) {
    uint64_t ip = ctxt->regs->ip;
    uint8_t buf[INSN_MAX_LENGTH];
    uint64_t in_page = PAGE_SIZE - (ip & (PAGE_SIZE - 1));
    int n = in_page < (uint64_t)INSN_MAX_LENGTH ? (int)in_page : INSN_MAX_LENGTH;
    const void *bytes = phys_ptr(ip, n);
    if (!bytes)
        return INSN_ERR_NODATA;
    memcpy(buf, bytes, n);
    int r = decode_instruction(&ctxt->insn, buf, n, INSN_MODE_64);
    if (r != INSN_ERR_NODATA || n == INSN_MAX_LENGTH || ip + n == 0)
        return r;
    const void *rest = phys_ptr(ip + n, INSN_MAX_LENGTH - n);
    if (!rest)
        return r;
    memcpy(buf + n, rest, INSN_MAX_LENGTH - n);
    return decode_instruction(&ctxt->insn, buf, INSN_MAX_LENGTH, INSN_MODE_64);
}

bool opcode_is(const insn *in, uint8_t b0, uint8_t b1) {
    return in->opcode.nbytes == 2 && in->opcode.bytes[0] == b0 && in->opcode.bytes[1] == b1;
}

es_result handle_rdtsc(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code) {
    const insn *in = &ctxt->insn;
    bool rdtscp = exit_code == EXIT_RDTSCP;
    if (rdtscp ? !(opcode_is(in, 0x0f, 0x01) && in->modrm.bytes[0] == 0xf9)
               : !opcode_is(in, 0x0f, 0x31))
        return ES_VMM_ERROR;
    ghcb_begin_request(g);
    es_result r = ghcb_hypervisor_call(g, ctxt, exit_code, 0, 0);
    if (r != ES_OK)
        return r;
    if (!GHCB_ANSWERED(g, rax) || !GHCB_ANSWERED(g, rdx) || (rdtscp && !GHCB_ANSWERED(g, rcx)))
        return ES_VMM_ERROR;
    pt_regs *regs = ctxt->regs;
    regs->ax = g->save.rax;
    regs->dx = g->save.rdx;
    if (rdtscp)
        regs->cx = g->save.rcx;
    return ES_OK;
}

es_result handle_cpuid(ghcb *g, es_em_ctxt *ctxt) {
    if (!opcode_is(&ctxt->insn, 0x0f, 0xa2))
        return ES_VMM_ERROR;
    pt_regs *regs = ctxt->regs;
    cpuid_leaf leaf = {};
    leaf.fn = (uint32_t)regs->ax;
    leaf.subfn = (uint32_t)regs->cx;
    int r = cpuid_from_snp_table(g, ctxt, &leaf);
    if (r == 0) {
        regs->ax = leaf.eax;
        regs->bx = leaf.ebx;
        regs->cx = leaf.ecx;
        regs->dx = leaf.edx;
        return ES_OK;
    }
    if (r != CPUID_ENOTABLE)
        return ES_VMM_ERROR;

    uint64_t out[4];
    es_result e = ghcb_cpuid_exit(g, ctxt, regs->ax, regs->cx, out);
    if (e != ES_OK)
        return e;
    regs->ax = out[0];
    regs->bx = out[1];
    regs->cx = out[2];
    regs->dx = out[3];
    return ES_OK;
}

} // namespace

extern "C" {

void vc_handler_cpuid_only(pt_regs *regs, uint64_t exit_code) {
    if (exit_code != EXIT_CPUID || !at_cpuid(regs))
        cannot_serve();
    cpuid_leaf leaf = {};
    leaf.fn = (uint32_t)regs->ax;
    leaf.subfn = (uint32_t)regs->cx;
    int r = cpuid_from_snp_table(nullptr, nullptr, &leaf);
    if (r == CPUID_ENOTABLE)
        r = msr_protocol_cpuid(&leaf);
    if (r)
        cannot_serve();
    regs->ax = leaf.eax;
    regs->bx = leaf.ebx;
    regs->cx = leaf.ecx;
    regs->dx = leaf.edx;

    // SEV detection reads these two leaves: a hypervisor must not hide
    // SEV from the guest by its answers.
    if (leaf.fn == 0x80000000 && leaf.eax < 0x8000001f)
        cannot_serve();
    if (leaf.fn == 0x8000001f && !(leaf.eax & (1u << 1)))
        cannot_serve();
    regs->ip += 2;
}

void vc_handler_full(pt_regs *regs, uint64_t exit_code) {
    if (!loader_ghcb && !prepare_loader_ghcb())
        cannot_serve();
    ghcb *g = loader_ghcb;
    ghcb_begin_request(g);

    es_em_ctxt ctxt;
    memset(&ctxt, 0, sizeof(ctxt));
    ctxt.regs = regs;

    if (exit_code >= EXIT_EXCEPTION_FIRST && exit_code <= EXIT_EXCEPTION_LAST)
        cannot_serve();
    if (decode_at_ip(&ctxt) < 0)
        cannot_serve();

    es_result r;
    switch (exit_code) {
    case EXIT_RDTSC:
    case EXIT_RDTSCP:
        r = handle_rdtsc(g, &ctxt, exit_code);
        break;
    case EXIT_CPUID:
        r = handle_cpuid(g, &ctxt);
        break;
    case EXIT_IOIO:
        r = vc_handle_ioio(g, &ctxt);
        break;
    default:
        cannot_serve();
    }

    if (r == ES_RETRY)
        return;
    if (r != ES_OK)
        cannot_serve();
    regs->ip += ctxt.insn.length;
}
}
