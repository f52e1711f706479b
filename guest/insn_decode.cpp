// The decoding steps: prefixes, opcode, ModRM, SIB, displacement,
// immediates, length. Each step checks its done flag, runs the step before
// it and never reads a byte at or past end_kaddr.
#include "guest/insn.h"
#include "guest/insn_attr.h"

namespace {

// True when n bytes starting at p lie inside the window.
bool in_window(const insn *in, const insn_byte_t *p, int n) {
    // Comparing the distance left, not p + n, also rejects a p already past the end, where the
    // difference is negative.
    return p >= in->kaddr && in->end_kaddr - p >= n;
}

// Consumes n (1, 2 or 4) bytes, little-endian; 1 and 2 are sign-extended.
int take(insn *in, insn_field *f, int n) {
    // On failure neither the field nor next_byte changes. The done flag is left to the caller,
    // because a step may need more than one take.
    if (!in_window(in, in->next_byte, n))
        return INSN_ERR_NODATA;
    const insn_byte_t *p = in->next_byte;
    if (n == 1)
        f->value = (int8_t)p[0];
    else if (n == 2)
        f->value = (int16_t)(uint16_t)(p[0] | p[1] << 8);
    else
        f->value = (insn_value_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                                  (uint32_t)p[3] << 24);
    f->nbytes = (uint8_t)n;
    in->next_byte += n;
    return 0;
}

// Matches an emulate prefix; a byte outside the window is a mismatch.
bool emulate_prefix_at(const insn *in, const insn_byte_t (&sig)[5]) {
    for (int i = 0; i < 5; i++)
        if (!in_window(in, in->next_byte + i, 1) || in->next_byte[i] != sig[i])
            return false;
    return true;
}

// UD2 followed by "xen" or "kvm": a hypervisor's marker for an instruction
// it should emulate.
constexpr insn_byte_t XEN_EMULATE_PREFIX[5] = {0x0f, 0x0b, 0x78, 0x65, 0x6e};
constexpr insn_byte_t KVM_EMULATE_PREFIX[5] = {0x0f, 0x0b, 0x6b, 0x76, 0x6d};

bool is_vex(const insn *in) {
    // bytes[0] holds C5, C4 or 62 once such a prefix has been consumed, so the whole value is zero
    // only without one.
    return in->vex_prefix.value != 0;
}

int vex_pp(const insn *in) {
    // The two-byte form carries pp in its second byte, the three- and four-byte forms in their
    // third.
    int i = in->vex_prefix.nbytes == 2 ? 1 : 2;
    return in->vex_prefix.bytes[i] & 3;
}

int last_prefix_id(const insn *in) {
    // A VEX or EVEX prefix encodes its own pp, which then selects the table variant in place of
    // any legacy prefix.
    if (is_vex(in))
        return vex_pp(in);
    if (in->prefixes.bytes[3])
        return (int)last_prefix_kind(in->prefixes.bytes[3]);
    return 0;
}

int refuse(insn *in) {
    // With the attribute word cleared, a refused record shows no ModRM or immediate to a caller
    // that still looks at it.
    in->attr = 0;
    return INSN_ERR_INVAL;
}

} // namespace

// Clearing the record resets every done flag. A record whose decoding failed must come through
// here again before reuse, since next_byte may already have moved.
void decoder_init(insn *in, const void *buf, int len, int x86_64) {
    unsigned char *p = (unsigned char *)in;
    for (size_t i = 0; i < sizeof(*in); i++)
        p[i] = 0;
    // A negative length would put the window's end before its start.
    if (len < 0)
        len = 0;
    // An encoding that needs a sixteenth byte therefore ends in INSN_ERR_NODATA, however long the
    // buffer is.
    if (len > INSN_MAX_LENGTH)
        len = INSN_MAX_LENGTH;
    in->kaddr = in->next_byte = (const insn_byte_t *)buf;
    in->end_kaddr = in->kaddr + len;
    in->x86_64 = x86_64 ? 1 : 0;
    in->opnd_bytes = 4;
    in->addr_bytes = x86_64 ? 8 : 4;
}

int decode_prefixes(insn *in) {
    insn_field *pf = &in->prefixes;
    if (pf->got)
        return 0;

    // next_byte moves past the marker but kaddr stays, so the final length includes these five
    // bytes.
    if (emulate_prefix_at(in, XEN_EMULATE_PREFIX) || emulate_prefix_at(in, KVM_EMULATE_PREFIX)) {
        in->emulate_prefix_size = 5;
        in->next_byte += 5;
    }

    // nb counts distinct prefixes and indexes bytes[], while pf->nbytes counts every prefix byte,
    // repeats included.
    int nb = 0;
    insn_byte_t lb = 0;
    if (!in_window(in, in->next_byte, 1))
        return INSN_ERR_NODATA;
    insn_byte_t b = *in->next_byte;
    for (;;) {
        insn_attr_t kind = insn_prefix_kind(opcode_attribute(b));
        // Kinds 1 to 11 are the legacy prefixes. REX, REX2, VEX and EVEX have higher kinds and end
        // the loop, because they must come after all of these.
        if (kind < INSN_PFX_OPND || kind > INSN_PFX_ADDR)
            break;
        bool repeat = false;
        for (int i = 0; i < nb; i++)
            if (pf->bytes[i] == b)
                repeat = true;
        // The sizes are toggled by XOR, so a repeat must not toggle again: 66 66 leaves the
        // operand size at 2, not back at 4.
        if (!repeat) {
            // A fifth distinct prefix is left for the opcode step.
            if (nb == 4)
                break;
            pf->bytes[nb++] = b;
            // In 64-bit code 8 ^ 12 gives 4, in 32-bit code 4 ^ 6 gives 2. The operand size goes
            // from 4 to 2 the same way.
            if (kind == INSN_PFX_ADDR)
                in->addr_bytes ^= in->x86_64 ? 12 : 6;
            else if (kind == INSN_PFX_OPND)
                in->opnd_bytes ^= 6;
        }
        pf->nbytes++;
        in->next_byte++;
        lb = b;
        if (!in_window(in, in->next_byte, 1))
            return INSN_ERR_NODATA;
        b = *in->next_byte;
    }

    // bytes[3] ends as the last prefix; the one it displaces keeps the
    // last prefix's old slot.
    if (lb && lb != pf->bytes[3]) {
        // For F0 67 66 F2 66 the slots hold F0 67 66 F2 and the last prefix is 66. F2 moves to
        // slot 2 and 66 to slot 3. With fewer than four distinct prefixes slot 3 is still zero,
        // and the last one is simply copied there.
        if (pf->bytes[3])
            for (int i = 0; i < nb; i++)
                if (pf->bytes[i] == lb)
                    pf->bytes[i] = pf->bytes[3];
        pf->bytes[3] = lb;
    }

    // In 32-bit code the REX byte values are ordinary opcodes, so they are left for the opcode
    // step.
    if (in->x86_64) {
        if (!in_window(in, in->next_byte, 1))
            return INSN_ERR_NODATA;
        b = *in->next_byte;
        insn_attr_t kind = insn_prefix_kind(opcode_attribute(b));
        if (kind == INSN_PFX_REX) {
            in->rex_prefix.bytes[0] = b;
            in->rex_prefix.nbytes = 1;
            in->next_byte++;
            // W wins over a 66 prefix, which is why this runs after the loop: 66 48 ends with
            // operand size 8.
            if (b & 8)
                in->opnd_bytes = 8;
        } else if (kind == INSN_PFX_REX2) {
            if (!in_window(in, in->next_byte, 2))
                return INSN_ERR_NODATA;
            // The payload byte has W in bit 3, as REX does, and bit 7 picks the opcode map in
            // decode_opcode.
            insn_byte_t payload = in->next_byte[1];
            in->rex_prefix.bytes[0] = b;
            in->rex_prefix.bytes[1] = payload;
            in->rex_prefix.nbytes = 2;
            in->next_byte += 2;
            if (payload & 8)
                in->opnd_bytes = 8;
            // No VEX or EVEX prefix can follow REX2.
            in->rex_prefix.got = 1;
            in->vex_prefix.got = 1;
            pf->got = 1;
            return 0;
        }
    }
    in->rex_prefix.got = 1;

    if (!in_window(in, in->next_byte, 1))
        return INSN_ERR_NODATA;
    // Read again, because a REX byte may have been consumed since.
    b = *in->next_byte;
    insn_attr_t kind = insn_prefix_kind(opcode_attribute(b));
    if (kind == INSN_PFX_VEX2 || kind == INSN_PFX_VEX3 || kind == INSN_PFX_EVEX) {
        if (!in_window(in, in->next_byte, 2))
            return INSN_ERR_NODATA;
        insn_byte_t b1 = in->next_byte[1];
        // In 32-bit code these bytes are LES, LDS and BOUND unless the next
        // byte could not be a memory operand.
        if (in->x86_64 || (b1 & 0xc0) == 0xc0) {
            insn_field *vp = &in->vex_prefix;
            vp->bytes[0] = b;
            vp->bytes[1] = b1;
            if (kind == INSN_PFX_EVEX || kind == INSN_PFX_VEX3) {
                int n = kind == INSN_PFX_EVEX ? 4 : 3;
                if (!in_window(in, in->next_byte, n))
                    return INSN_ERR_NODATA;
                vp->bytes[2] = in->next_byte[2];
                if (n == 4)
                    vp->bytes[3] = in->next_byte[3];
                vp->nbytes = (uint8_t)n;
                in->next_byte += n;
                // Both longer forms keep W in bit 7 of their third byte. It widens operands in
                // 64-bit code only.
                if (in->x86_64 && (vp->bytes[2] & 0x80))
                    in->opnd_bytes = 8;
            } else {
                // The three-byte layout with W clear, so that vvvv, L and pp
                // read the same for every VEX form.
                vp->bytes[2] = b1 & 0x7f;
                vp->nbytes = 2;
                in->next_byte += 2;
            }
        }
    }
    in->vex_prefix.got = 1;
    pf->got = 1;
    return 0;
}

int decode_opcode(insn *in) {
    insn_field *op = &in->opcode;
    if (op->got)
        return 0;
    int err = decode_prefixes(in);
    if (err)
        return err;

    if (!in_window(in, in->next_byte, 1))
        return INSN_ERR_NODATA;
    insn_byte_t b = *in->next_byte++;
    op->bytes[0] = b;
    op->nbytes = 1;
    // Needs the finished prefix step, which has put the last legacy prefix into bytes[3].
    int lp = last_prefix_id(in);

    if (is_vex(in)) {
        const insn_field *vp = &in->vex_prefix;
        insn_byte_t map;
        // The two-byte form has no map field and implies map 1, the 0F table.
        if (vp->nbytes == 2)
            map = 1;
        else if (vp->nbytes == 3)
            map = vp->bytes[1] & 0x1f;
        else
            map = vp->bytes[1] & 0x07;
        insn_byte_t pp = (insn_byte_t)vex_pp(in);
        in->attr = vex_attribute(b, map, pp);
        // Reads as clear for the two-byte form, since the prefix step masked that bit out of
        // bytes[2].
        bool w = vp->bytes[2] & 0x80;
        if ((in->attr & INSN_ATTR_EVEX_SCALABLE) && !w && pp == 1)
            in->opnd_bytes = 2;
        if ((in->attr & INSN_ATTR_EVEX_ONLY) && vp->nbytes != 4)
            return refuse(in);
        // A group opcode passes for now: its real attribute depends on the ModRM byte, and
        // decode_modrm repeats the VEX check there.
        if (!(in->attr & INSN_ATTR_VEX) && !insn_group_id(in->attr))
            return refuse(in);
    } else if (in->rex_prefix.nbytes == 2) {
        // REX2.M selects opcode map 1 without a 0F byte.
        if (in->rex_prefix.bytes[1] & 0x80)
            in->attr = escape_attribute(b, lp, opcode_attribute(0x0f));
        else
            in->attr = opcode_attribute(b);
    } else {
        in->attr = opcode_attribute(b);
        // An escape id means the byte just read only chose another table, so one more opcode byte
        // follows. The limit of 4 keeps the writes inside op->bytes.
        while (insn_escape_id(in->attr) && op->nbytes < 4) {
            if (!in_window(in, in->next_byte, 1))
                return INSN_ERR_NODATA;
            b = *in->next_byte++;
            op->bytes[op->nbytes++] = b;
            in->attr = escape_attribute(b, lp, in->attr);
        }
        // This branch is reached without a VEX or EVEX prefix, so an opcode that exists only in
        // those forms is refused.
        if (in->attr & (INSN_ATTR_VEX_ONLY | INSN_ATTR_EVEX_ONLY))
            return refuse(in);
    }
    op->got = 1;
    return 0;
}

int decode_modrm(insn *in) {
    insn_field *m = &in->modrm;
    if (m->got)
        return 0;
    int err = decode_opcode(in);
    if (err)
        return err;

    if (in->attr & INSN_ATTR_MODRM) {
        err = take(in, m, 1);
        if (err)
            return err;
        // The group's word replaces the opcode's, so the later steps see the immediates of the
        // selected member: F6 /0 (TEST) has one, F6 /2 (NOT) has none.
        if (insn_group_id(in->attr)) {
            in->attr = group_attribute(m->bytes[0], last_prefix_id(in), in->attr);
            if (is_vex(in) && !(in->attr & INSN_ATTR_VEX))
                return refuse(in);
        }
    }
    // Comes after the group lookup, which may change the attribute, and before the immediates,
    // whose size depends on opnd_bytes. It also overrides a 66 prefix.
    if (in->x86_64 && (in->attr & INSN_ATTR_FORCE64))
        in->opnd_bytes = 8;
    m->got = 1;
    return 0;
}

int decode_sib(insn *in) {
    if (in->sib.got)
        return 0;
    int err = decode_modrm(in);
    if (err)
        return err;
    // 16-bit addressing has no SIB byte. Otherwise rm 4 with a memory operand announces one: ModRM
    // 44 is mod 1, rm 4, so a SIB byte and then an 8-bit displacement follow.
    if (in->modrm.nbytes && in->addr_bytes != 2) {
        insn_byte_t mod = in->modrm.bytes[0] >> 6, rm = in->modrm.bytes[0] & 7;
        if (mod != 3 && rm == 4) {
            err = take(in, &in->sib, 1);
            if (err)
                return err;
        }
    }
    in->sib.got = 1;
    return 0;
}

int decode_displacement(insn *in) {
    insn_field *d = &in->displacement;
    if (d->got)
        return 0;
    int err = decode_sib(in);
    if (err)
        return err;
    if (in->modrm.nbytes) {
        insn_byte_t mod = in->modrm.bytes[0] >> 6, rm = in->modrm.bytes[0] & 7;
        // Without a SIB byte the base reads as 0, so it cannot match the base 5 case below.
        insn_byte_t base = in->sib.nbytes ? in->sib.bytes[0] & 7 : 0;
        int n = 0;
        // With 32- or 64-bit addressing, mod 0 has a displacement only for rm 5 or SIB base 5:
        // ModRM 04 with SIB 25 takes four bytes. With 16-bit addressing, mod 0 with rm 6 takes
        // two.
        if (mod == 3)
            n = 0;
        else if (mod == 1)
            n = 1;
        else if (in->addr_bytes == 2)
            n = (mod == 0 && rm == 6) || mod == 2 ? 2 : 0;
        else
            n = (mod == 0 && rm == 5) || mod == 2 || (mod == 0 && base == 5) ? 4 : 0;
        if (n) {
            err = take(in, d, n);
            if (err)
                return err;
        }
    }
    d->got = 1;
    return 0;
}

namespace {

// The offset is as wide as the address size, not the operand size.
int read_moffset(insn *in) {
    int err;
    switch (in->addr_bytes) {
    case 2:
        err = take(in, &in->moffset1, 2);
        break;
    case 4:
        err = take(in, &in->moffset1, 4);
        break;
    case 8:
        // A field holds four bytes, so a 64-bit offset is split, low half in moffset1 and high
        // half in moffset2.
        err = take(in, &in->moffset1, 4);
        if (!err)
            err = take(in, &in->moffset2, 4);
        break;
    default:
        return INSN_ERR_NODATA;
    }
    if (err)
        return err;
    in->moffset2.got = 1;
    return 0;
}

int read_immediate(insn *in, insn_attr_t kind) {
    int err = 0;
    switch (kind) {
    case INSN_IMM_BYTE:
        return take(in, &in->immediate, 1);
    case INSN_IMM_WORD:
        return take(in, &in->immediate, 2);
    case INSN_IMM_DWORD:
        return take(in, &in->immediate, 4);
    case INSN_IMM_QWORD:
        // Low half first, as the bytes lie in the instruction.
        err = take(in, &in->immediate1, 4);
        return err ? err : take(in, &in->immediate2, 4);
    case INSN_IMM_PTR:
        // The offset follows the operand size and the selector adds two bytes, six in all with
        // operand size 4. No such form exists with operand size 8.
        if (in->opnd_bytes == 2)
            err = take(in, &in->immediate1, 2);
        else if (in->opnd_bytes == 4)
            err = take(in, &in->immediate1, 4);
        else
            return INSN_ERR_NODATA;
        if (!err)
            err = take(in, &in->immediate2, 2);
        if (err)
            return err;
        // The selector is unsigned.
        in->immediate2.value &= 0xffff;
        in->immediate2.got = 1;
        return 0;
    case INSN_IMM_VWORD32:
        if (in->opnd_bytes == 2)
            return take(in, &in->immediate, 2);
        // Operand size 8 still takes only four bytes here, unlike INSN_IMM_VWORD below, which
        // reads eight in two halves.
        if (in->opnd_bytes == 4 || in->opnd_bytes == 8)
            return take(in, &in->immediate, 4);
        return INSN_ERR_NODATA;
    case INSN_IMM_VWORD:
        if (in->opnd_bytes == 2)
            err = take(in, &in->immediate1, 2);
        else if (in->opnd_bytes == 4)
            err = take(in, &in->immediate1, 4);
        else if (in->opnd_bytes == 8) {
            err = take(in, &in->immediate1, 4);
            if (!err)
                err = take(in, &in->immediate2, 4);
        } else
            return INSN_ERR_NODATA;
        if (err)
            return err;
        in->immediate2.got = 1;
        return 0;
    default:
        return 0;
    }
}

} // namespace

int decode_immediates(insn *in) {
    // The immediate shares storage with moffset1, so this one flag covers both kinds of operand.
    if (in->immediate.got)
        return 0;
    int err = decode_displacement(in);
    if (err)
        return err;
    if (in->attr & INSN_ATTR_MOFFSET) {
        err = read_moffset(in);
    } else if (insn_imm_kind(in->attr)) {
        err = read_immediate(in, insn_imm_kind(in->attr));
        // The extra byte goes to immediate2, after the first immediate, as in ENTER with its word
        // and then a byte.
        if (!err && (in->attr & INSN_ATTR_IMM2))
            err = take(in, &in->immediate2, 1);
    }
    if (err)
        return err;
    in->immediate.got = 1;
    return 0;
}

int decode_length(insn *in) {
    // The length serves as its own done flag: a successful decode has consumed at least the opcode
    // byte, so it is never zero.
    if (in->length)
        return 0;
    int err = decode_immediates(in);
    if (err)
        return err;
    in->length = (uint8_t)(in->next_byte - in->kaddr);
    return 0;
}

int modrm_is_rip_relative(insn *in) {
    // Runs the decoding up to ModRM if that has not happened yet. A decoding error also gives 0.
    if (!in->x86_64 || decode_modrm(in))
        return 0;
    // The mask drops the reg field: 0x0d & 0xc7 is 0x05, so reg 1 matches as well as reg 0.
    return in->modrm.nbytes && (in->modrm.bytes[0] & 0xc7) == 0x05;
}

int decode_instruction(insn *in, const void *buf, int len, insn_mode mode) {
    decoder_init(in, buf, len, mode == INSN_MODE_64 || mode == INSN_MODE_KERN);
    // The last step pulls in all the earlier ones, so this single call decodes the whole
    // instruction.
    int err = decode_length(in);
    if (err)
        return err;
    if (!in->opcode.got || !in->modrm.got || !in->sib.got || !in->displacement.got ||
        !in->immediate.got)
        return INSN_ERR_INVAL;
    return 0;
}
