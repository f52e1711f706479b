// Port I/O that trapped with #VC: IN and OUT through the GHCB's rax, INS and
// OUTS through its shared buffer, at most one buffer's worth per exit.
#include "base/phys_mem.h"
#include "base/pt_regs.h"
#include "base/string.h"
#include "guest/vc_handler.h"

namespace {

bool has_rep_prefix(insn *in) {
    decode_prefixes(in);
    for (int i = 0; i < 4; i++) {
        insn_byte_t b = in->prefixes.bytes[i];
        if (!b)
            break;
        if (b == 0xf2 || b == 0xf3)
            return true;
    }
    return false;
}

uint64_t size_mask(unsigned size) {
    return size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
}

es_result port_in_out(ghcb *g, es_em_ctxt *ctxt, uint64_t info, unsigned size) {
    pt_regs *regs = ctxt->regs;
    bool in = info & IOIO_TYPE_IN;
    ghcb_begin_request(g);
    GHCB_SET(g, rax, in ? 0 : regs->ax & size_mask(size));
    es_result r = ghcb_hypervisor_call(g, ctxt, EXIT_IOIO, info, 0);
    if (r != ES_OK)
        return r;
    if (in) {
        if (!GHCB_ANSWERED(g, rax))
            return ES_VMM_ERROR;
        // The result replaces all of RAX: bits above the access size become 0.
        regs->ax = g->save.rax & size_mask(size);
    }
    return ES_OK;
}

// The part of a register an instruction with this address size (2, 4 or 8
// bytes) counts and addresses with.
uint64_t address_mask(unsigned addr_bytes) {
    return addr_bytes == 8 ? ~0ull : (1ull << (addr_bytes * 8)) - 1;
}

// A register after the instruction added `delta` with this address size: a
// 32-bit result clears the upper half, a 16-bit one keeps it.
uint64_t address_add(uint64_t reg, uint64_t delta, unsigned addr_bytes) {
    uint64_t mask = address_mask(addr_bytes);
    uint64_t sum = (reg + delta) & mask;
    return addr_bytes == 2 ? (reg & ~mask) | sum : sum;
}

// Element i of a string transfer lies at base + i * step (the step is
// negative with the direction flag set; addresses wrap within the address
// size as the processor's do).
void *string_element(uint64_t base, int64_t step, uint64_t i, unsigned size, unsigned addr_bytes) {
    return phys_ptr((base + i * (uint64_t)step) & address_mask(addr_bytes), size);
}

es_result port_string(ghcb *g, es_em_ctxt *ctxt, uint64_t info, unsigned size) {
    pt_regs *regs = ctxt->regs;
    bool in = info & IOIO_TYPE_IN;
    bool rep = info & IOIO_REP;
    // An address-size prefix makes the instruction count in ECX and step
    // ESI or EDI.
    unsigned asz = ctxt->insn.addr_bytes;
    uint64_t count = rep ? regs->cx & address_mask(asz) : 1;
    uint64_t per_exit = GHCB_SHARED_BUFFER_SIZE / size;
    if (count > per_exit)
        count = per_exit;
    int64_t step = (regs->flags & RFLAGS_DF) ? -(int64_t)size : (int64_t)size;

    if (!in) {
        for (uint64_t i = 0; i < count; i++) {
            const void *src = string_element(regs->si, step, i, size, asz);
            if (!src)
                return ES_VMM_ERROR;
            memcpy(g->shared_buffer + i * size, src, size);
        }
    }

    ghcb_begin_request(g);
    GHCB_SET(g, sw_scratch, reinterpret_cast<uint64_t>(g->shared_buffer));
    es_result r = ghcb_hypervisor_call(g, ctxt, EXIT_IOIO, info, count);
    if (r != ES_OK)
        return r;

    uint64_t moved = count * (uint64_t)step;
    if (in) {
        for (uint64_t i = 0; i < count; i++) {
            void *dst = string_element(regs->di, step, i, size, asz);
            if (!dst)
                return ES_VMM_ERROR;
            memcpy(dst, g->shared_buffer + i * size, size);
        }
        regs->di = address_add(regs->di, moved, asz);
    } else {
        regs->si = address_add(regs->si, moved, asz);
    }

    if (!rep)
        return ES_OK;
    regs->cx = address_add(regs->cx, -count, asz);
    return (regs->cx & address_mask(asz)) ? ES_RETRY : ES_OK;
}

} // namespace

bool ioio_exit_info(es_em_ctxt *ctxt, uint64_t *info) {
    insn *in = &ctxt->insn;
    uint64_t port_dx = (ctxt->regs->dx & 0xffff) << IOIO_PORT_SHIFT;
    uint64_t port_imm = (uint64_t)(in->immediate.value & 0xff) << IOIO_PORT_SHIFT;
    uint64_t operand = in->opnd_bytes == 2 ? IOIO_DATA_16 : IOIO_DATA_32;
    if (in->opcode.nbytes != 1)
        return false;
    uint64_t v;
    switch (in->opcode.bytes[0]) {
    case 0x6c: // INSB
        v = IOIO_TYPE_IN | IOIO_STRING | IOIO_DATA_8 | port_dx;
        break;
    case 0x6d: // INSW, INSD
        v = IOIO_TYPE_IN | IOIO_STRING | operand | port_dx;
        break;
    case 0x6e: // OUTSB
        v = IOIO_STRING | IOIO_DATA_8 | IOIO_SEGMENT_DS << IOIO_SEGMENT_SHIFT | port_dx;
        break;
    case 0x6f: // OUTSW, OUTSD
        v = IOIO_STRING | operand | IOIO_SEGMENT_DS << IOIO_SEGMENT_SHIFT | port_dx;
        break;
    case 0xe4: // IN AL, imm8
        v = IOIO_TYPE_IN | IOIO_DATA_8 | port_imm;
        break;
    case 0xe5: // IN AX/EAX, imm8
        v = IOIO_TYPE_IN | operand | port_imm;
        break;
    case 0xe6: // OUT imm8, AL
        v = IOIO_DATA_8 | port_imm;
        break;
    case 0xe7: // OUT imm8, AX/EAX
        v = operand | port_imm;
        break;
    case 0xec: // IN AL, DX
        v = IOIO_TYPE_IN | IOIO_DATA_8 | port_dx;
        break;
    case 0xed: // IN AX/EAX, DX
        v = IOIO_TYPE_IN | operand | port_dx;
        break;
    case 0xee: // OUT DX, AL
        v = IOIO_DATA_8 | port_dx;
        break;
    case 0xef: // OUT DX, AX/EAX
        v = operand | port_dx;
        break;
    default:
        return false;
    }

    if (has_rep_prefix(in))
        v |= IOIO_REP;
    switch (in->addr_bytes) {
    case 2:
        v |= IOIO_ADDR_16;
        break;
    case 4:
        v |= IOIO_ADDR_32;
        break;
    case 8:
        v |= IOIO_ADDR_64;
        break;
    }
    *info = v;
    return true;
}

es_result vc_handle_ioio(ghcb *g, es_em_ctxt *ctxt) {
    uint64_t info;
    if (!ioio_exit_info(ctxt, &info))
        return ES_VMM_ERROR;
    unsigned size = (info & IOIO_DATA_8) ? 1 : (info & IOIO_DATA_16) ? 2 : 4;
    if (info & IOIO_STRING)
        return port_string(g, ctxt, info, size);
    return port_in_out(g, ctxt, info, size);
}
