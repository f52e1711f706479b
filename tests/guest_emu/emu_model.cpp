// The processor model (what each guest kind may execute, scripted CPUID and
// MSRs, RDRAND, PVALIDATE and RMPADJUST under RMP rules) and the hypervisor
// model behind VMGEXIT and TDCALL: the GHCB MSR protocol, full GHCB exits,
// the SVSM and the TDX module, each in the scenario's behaviour.
#include "tests/guest_emu/emu_model.h"

#include "tests/guest_emu/emu_machine.h"

#include <cstring>

namespace emu {

namespace {

// Decodes the instructions the test machine cannot leave to its emulator and plays the processor
// and hypervisor behind them. classify recognises an instruction at RIP, and execute then
// completes it, delivers an exception or stops the machine. VMGEXIT leads from the stored GHCB MSR
// value either to the MSR protocol or to an exit through the GHCB page, and both can reach the
// SVSM; TDCALL has its own handler. These paths share the scenario, which holds the RMP, the time
// stamp counter, the call counters and the serial output, so one step's effect shows in the next.
// set_up_processor fills the CPUID table and SEV status that later answers are drawn from.
constexpr uint32_t MSR_GHCB = 0xc0010130;
constexpr uint32_t MSR_SEV_STATUS = 0xc0010131;
constexpr uint32_t MSR_SVSM_CAA = 0xc001f000;
constexpr uint32_t MSR_XSS = 0xda0;

constexpr uint64_t RFLAGS_CF = 1;
constexpr uint64_t RFLAGS_ARITH = 0x8d5; // CF PF AF ZF SF OF

// The GHCB page layout as the processor vendor publishes it, written out here
// on its own rather than taken from the code under test.
constexpr uint64_t G_RAX = 0x1f8, G_RCX = 0x308, G_RDX = 0x310, G_RBX = 0x318;
constexpr uint64_t G_EXIT_CODE = 0x390, G_INFO1 = 0x398, G_INFO2 = 0x3a0, G_SCRATCH = 0x3a8;
// The valid bitmap has one bit for each 8-byte field of the page's first 1024 bytes. The shared
// buffer takes 2032 bytes from 0x800, so it ends at 0xff0.
constexpr uint64_t G_BITMAP = 0x3f0, G_SHARED = 0x800, G_SHARED_SIZE = 2032;

const uint64_t JUNK = 0x4a554e4b00000000ull; // "JUNK" in the high half

// Packs four characters in memory order, the way CPUID returns vendor strings: on a little-endian
// host "Genu" becomes 0x756e6547. The argument must have at least four readable bytes.
uint32_t le4(const char *s) {
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

// Leaves whose answer depends on ECX. For the others the lookup uses subleaf 0, so a leftover ECX
// value does not turn a known leaf into a missing one.
bool subleaf_indexed(uint32_t leaf) {
    return leaf == 4 || leaf == 7 || leaf == 0xb || leaf == 0xd || leaf == 0x8000001d;
}

// --- GHCB access -----------------------------------------------------------------

struct ghcb_view {
    uint8_t *p;
    uint64_t get(uint64_t off) const {
        uint64_t v;
        std::memcpy(&v, p + off, 8);
        return v;
    }
    void put(uint64_t off, uint64_t v) { std::memcpy(p + off, &v, 8); }
    // Field offset to bitmap bit: RAX at 0x1f8 is quadword 63, so its bit is bit 7 of bitmap byte
    // 7, at page offset 0x3f7.
    bool valid(uint64_t off) const {
        uint64_t bit = off / 8;
        return (p[G_BITMAP + bit / 8] >> (bit % 8)) & 1;
    }
    void mark(uint64_t off) {
        uint64_t bit = off / 8;
        p[G_BITMAP + bit / 8] |= (uint8_t)(1u << (bit % 8));
    }
    void clear_bitmap() { std::memset(p + G_BITMAP, 0, 16); }
};

// What the hypervisor answers for CPUID: the processor's values unless it
// lies on purpose.
regs4 hv_cpuid(const scenario &sc, uint32_t leaf, uint32_t subleaf) {
    regs4 r = sc.processor_cpuid(leaf, subleaf);
    if (sc.hostile == trick::cpuid_hides_sev && leaf == 0x80000000)
        r.eax = 0x8000001e;
    if (sc.hostile == trick::cpuid_denies_sev && leaf == 0x8000001f)
        r.eax &= ~(1u << 1);
    // This vCPU's identifiers: the x2APIC id in every subleaf of 0xb, the
    // extended APIC id, compute-unit and node ids in 0x8000001e, whose
    // other bytes the hypervisor fills as it likes (the table's are the
    // trusted ones).
    if (leaf == 0xb)
        r.edx = sc.apic_id;
    if (leaf == 0x8000001e) {
        r.eax = sc.apic_id;
        // With apic_id 5 and two threads per core the compute unit is 5 >> 1 = 2, giving EBX
        // 0x702. The CPUID table holds 0x103 here, so a guest's choice between the two sources is
        // visible.
        r.ebx = 0x700 | (sc.apic_id >> 1);
        r.ecx = 0x300 | 1;
    }
    return r;
}

// Ends the run with the guest's reason set and code. ghcb_exit returns straight after calling it,
// so no answer is written to the GHCB page.
void terminate(machine &m, uint32_t set, uint32_t code, const std::string &detail = "") {
    outcome o;
    o.kind = stop_kind::terminated;
    o.term_set = set;
    o.term_code = code;
    o.detail = detail;
    m.stop_with(o);
}

// --- the SVSM, called through "run at VMPL 0" -----------------------------------

constexpr uint64_t SVSM_ERR_INVALID = 0x80000005, SVSM_ERR_BUSY = 0x80000007;
constexpr uint64_t SVSM_ERR_PVALIDATE_FAIL = 0x80001010;

// Carries out one SVSM call, the page validation request, on the calling area at svsm_caa. Its
// first byte is the pending flag and the request list starts at offset 8. The status goes back in
// RAX; the callers supply the GHCB-side answer themselves.
void svsm_run(machine &m) {
    scenario &sc = m.sc;
    sc.svsm_calls++;
    uint64_t ca = sc.svsm_caa;
    uint8_t *pending = m.host(ca, 4096);
    uint64_t rax = m.reg(UC_X86_REG_RAX), rcx = m.reg(UC_X86_REG_RCX);
    // The flag must be exactly 1 and RCX must point just behind the area's 8-byte head. A call
    // that fails here leaves the flag as it was, but has already been counted in svsm_calls.
    if (!pending || *pending != 1 || rax != 1 || rcx != ca + 8) {
        m.set_reg(UC_X86_REG_RAX, SVSM_ERR_INVALID);
        return;
    }
    // The counter was raised above, so calls 1 and 2 are busy and call 3 does the work. Busy also
    // clears the flag, so a guest must set it again before retrying or the check above rejects the
    // call.
    if ((sc.hostile == trick::svsm_busy_twice && sc.svsm_calls <= 2) ||
        sc.hostile == trick::svsm_busy_forever) {
        *pending = 0;
        m.set_reg(UC_X86_REG_RAX, SVSM_ERR_BUSY);
        return;
    }
    uint16_t entries = (uint16_t)m.read32(rcx);
    uint64_t result = 0;
    // Eight list entries at most are processed, whatever count the guest gives. The loop stops at
    // the first bad entry, and the entries before it keep their new state.
    for (unsigned i = 0; i < entries && i < 8; i++) {
        uint64_t e = m.read64(rcx + 8 + 8 * i);
        bool validate = (e >> 2) & 1;
        rmp_entry &pg = sc.page(e & ~0xfffull);
        // The low two bits hold the page size and must be 0 for 4 KiB; bit 2 asks for validation.
        // Entry 0x5004 validates page 0x5000. A page already in the requested state counts as a
        // failure too, so a double validation does not pass unnoticed.
        if ((e & 3) != 0 || !pg.assigned || pg.validated == validate) {
            result = SVSM_ERR_PVALIDATE_FAIL;
            break;
        }
        pg.validated = validate;
    }
    // The flag is cleared for a failed list as well, since the call was taken. When it is kept,
    // RAX may still report success, so a guest has to look at both.
    if (sc.hostile != trick::svsm_keeps_pending)
        *pending = 0;
    m.set_reg(UC_X86_REG_RAX, result);
}

// --- the hypervisor: GHCB MSR protocol ---------------------------------------------

void msr_protocol(machine &m) {
    scenario &sc = m.sc;
    uint64_t req = sc.ghcb_msr;
    switch (req & 0xfff) {
    case 0x002: // SEV information
        if (sc.hostile == trick::msr_state_response) {
            sc.ghcb_msr = 0x005;
            break;
        }
        // Highest version in bits 48 and up, lowest in bits 32 to 47: the plain answer is
        // 0x0002000100000001, versions 1 to 2.
        sc.ghcb_msr = (sc.hostile == trick::sev_info_1_to_5 ? 5ull : 2ull) << 48 |
                      (sc.hostile == trick::sev_info_min3 ? 3ull : 1ull) << 32 | 0x001;
        break;
    case 0x004: { // CPUID, one register
        // Bits 30 and 31 choose the register and come back in the reply. On the AMD table,
        // 0x8000001f40000004 asks for EBX of leaf 0x8000001f and gets 0x0000006740000005. The
        // request has no room for a subleaf, so 0 is used.
        unsigned r = sc.hostile == trick::msr_cpuid_eax_only ? 0 : (req >> 30) & 3;
        regs4 v = hv_cpuid(sc, (uint32_t)(req >> 32), 0);
        uint32_t vals[4] = {v.eax, v.ebx, v.ecx, v.edx};
        bool bad = sc.hostile == trick::msr_cpuid_bad_code ||
                   (sc.hostile == trick::msr_cpuid_bad_code_later && sc.lazy_now);
        uint64_t code = bad ? 0x006 : 0x005;
        sc.ghcb_msr = (uint64_t)vals[r] << 32 | (uint64_t)r << 30 | code;
        break;
    }
    case 0x012: // GHCB registration
        sc.ghcb_msr = (req & ~0xfffull) | 0x013;
        break;
    case 0x014: { // page-state change
        // The page address is in bits 12 to 51 and the operation in bits 52 to 55, 1 for private
        // and 2 for shared. Thus 0x0010000000005014 makes page 0x5000 private.
        uint64_t frame = req & 0x000ffffffffff000ull;
        unsigned op = (req >> 52) & 0xf;
        if (sc.hostile == trick::psc_refused) {
            sc.ghcb_msr = 1ull << 32 | 0x015;
            break;
        }
        // Records what the guest asked for, so the frame is listed even when psc_unchanged leaves
        // its RMP entry alone.
        if (op == 1)
            sc.accepted_pages.insert(frame >> 12);
        // After a real change to private, PVALIDATE finds an unvalidated page and succeeds with CF
        // clear. Under psc_unchanged the old entry remains, so it fails on a shared page, or sets
        // CF on one that was already validated.
        if ((op == 1 && sc.hostile != trick::psc_unchanged) || op == 2) {
            // RMPUPDATE: the page changes hands and is no longer validated.
            rmp_entry &pg = sc.page(frame);
            pg.assigned = op == 1;
            pg.validated = false;
        }
        sc.ghcb_msr = 0x015;
        break;
    }
    case 0x016: // run at VMPL 0: the SVSM
        svsm_run(m);
        sc.ghcb_msr = 0x017;
        break;
    case 0x080: { // hypervisor features: SNP, and guests below VMPL0
        uint64_t features = sc.hostile == trick::no_snp_feature   ? 0
                            : sc.hostile == trick::no_below_vmpl0 ? 1ull
                                                                  : (1ull | 1ull << 5);
        // The feature bits start at bit 12: SNP (bit 0) with bit 5 gives 0x21081.
        sc.ghcb_msr = features << 12 | 0x081;
        break;
    }
    case 0x100:
        // Reason set in bits 12 to 15, code in bits 16 to 23: 0x31100 is set 1, code 3.
        terminate(m, (req >> 12) & 0xf, (req >> 16) & 0xff);
        break;
    default:
        break; // unknown requests get no answer
    }
}

// --- the hypervisor: full GHCB exits ---------------------------------------------

void ghcb_exit(machine &m, uint64_t gpa) {
    scenario &sc = m.sc;
    sc.ghcb_exits++;
    uint8_t *page = m.host(gpa, 4096);
    if (!page) {
        terminate(m, 0, 0, " (no GHCB at the MSR's address)");
        return;
    }
    // sc.page treats a frame it has not seen as private, so an SNP guest must have made its GHCB
    // shared before the first full exit.
    if (sc.snp_like() && sc.page(gpa).assigned) {
        outcome o;
        o.kind = stop_kind::error;
        o.detail = "the hypervisor cannot read a GHCB that is still private";
        m.stop_with(o);
        return;
    }
    ghcb_view g{page};
    uint64_t code = g.get(G_EXIT_CODE), info1 = g.get(G_INFO1), info2 = g.get(G_INFO2);
    bool lazy = sc.hv == behaviour::lazy && sc.lazy_now;
    // A lazy hypervisor counts as strict until lazy_now is set. A hostile one is neither: it
    // clears and marks like a strict one but does not refuse requests with missing marks.
    bool strict = sc.hv == behaviour::strict || (sc.hv == behaviour::lazy && !lazy);
    // Reports a refusal in the exit-info fields without marking them; both places that use it
    // clear the bitmap first.
    auto refuse = [&] {
        g.put(G_INFO1, 2);
        g.put(G_INFO2, 0);
    };

    // The layout differs from the MSR form: set in bits 0 to 3 and code in bits 4 to 11 of the
    // first info field, so 0x31 is set 1, code 3.
    if (code == 0x8000fffe && g.valid(G_EXIT_CODE)) {
        char detail[48];
        std::snprintf(detail, sizeof detail, " through the GHCB, bits 0x%llx",
                      (unsigned long long)info2);
        terminate(m, info1 & 0xf, (info1 >> 4) & 0xff, detail);
        return;
    }
    if (strict && !(g.valid(G_EXIT_CODE) && g.valid(G_INFO1) && g.valid(G_INFO2))) {
        g.clear_bitmap();
        refuse();
        return;
    }
    if (sc.hostile == trick::exception_request) {
        // #GP with an error code, as an event to inject.
        g.put(G_INFO1, 1);
        // Comes to 0x80000b0d: valid, exception type, error code present, vector 13. The request
        // is not carried out and the bitmap keeps the guest's marks.
        g.put(G_INFO2, 1ull << 31 | 3ull << 8 | 1ull << 11 | 13);
        return;
    }
    // A lazy hypervisor answers only part of a request (nothing for IN,
    // RBX and RDX of CPUID, RDX of RDTSC) and marks what it answered, but
    // never clears what it found in the bitmap.
    bool in_ok = true; // the guest marked what this exit needs
    auto answer = [&](uint64_t off, uint64_t v, bool lazy_answers) {
        if (lazy && !lazy_answers)
            return;
        g.put(off, v);
        g.mark(off);
    };
    // Must run after the guest's marks have been tested and before answer, or it would wipe the
    // marks the answers have just set.
    auto take_request = [&] {
        if (!lazy)
            g.clear_bitmap();
    };
    switch (code) {
    case 0x72: { // CPUID
        // Without both marks a strict hypervisor leaves the switch before answering and the check
        // at the end refuses. The other behaviours go on with whatever the fields hold.
        in_ok = g.valid(G_RAX) && g.valid(G_RCX);
        if (strict && !in_ok)
            break;
        regs4 r = hv_cpuid(sc, (uint32_t)g.get(G_RAX), (uint32_t)g.get(G_RCX));
        take_request();
        answer(G_RAX, r.eax, false);
        answer(G_RBX, r.ebx, true);
        answer(G_RCX, r.ecx, false);
        answer(G_RDX, r.edx, true);
        break;
    }
    case 0x7b: { // IOIO
        // The port is in bits 16 to 31, the width in the bits below and the direction in bit 0:
        // 0x03f80010 is a one-byte OUT to port 0x3f8.
        uint16_t port = (uint16_t)(info1 >> 16);
        unsigned size = (info1 & 0x10) ? 1 : (info1 & 0x20) ? 2 : 4;
        bool is_in = info1 & 1;
        if (info1 & 4) { // INS, OUTS through the shared buffer
            // The second info field is the element count. Testing the lower bound first keeps the
            // unsigned subtraction from wrapping. From the buffer's start, 508 elements of four
            // bytes fit, exactly 2032 bytes.
            uint64_t scratch = g.get(G_SCRATCH);
            in_ok = g.valid(G_SCRATCH) && scratch >= gpa + G_SHARED &&
                    scratch - gpa - G_SHARED + info2 * size <= G_SHARED_SIZE;
            uint8_t *buf = in_ok ? m.host(scratch, info2 * size) : nullptr;
            if (!buf) {
                in_ok = false;
                break;
            }
            for (uint64_t i = 0; i < info2; i++) {
                uint32_t v = 0;
                if (is_in) {
                    v = port_read(sc, port, size);
                    std::memcpy(buf + i * size, &v, size);
                } else {
                    std::memcpy(&v, buf + i * size, size);
                    port_write(sc, port, size, v);
                }
            }
            take_request();
        } else if (is_in) {
            uint32_t v = port_read(sc, port, size);
            take_request();
            // Under lazy this writes nothing, so the RAX field and its mark are still the guest's
            // own; a guest that trusts the mark alone reads back its own value.
            answer(G_RAX, v, false);
        } else {
            in_ok = g.valid(G_RAX);
            if (strict && !in_ok)
                break;
            port_write(sc, port, size, (uint32_t)g.get(G_RAX));
            take_request();
        }
        break;
    }
    case 0x6e: // RDTSC
    case 0x87: // RDTSCP
        // The counter is split into halves: 0x123456789 gives RAX 0x23456789 and RDX 1. It moves
        // on by 1000 per read, so successive readings rise without depending on the host's clock.
        take_request();
        answer(G_RAX, sc.tsc & 0xffffffff, true);
        answer(G_RDX, sc.tsc >> 32, false);
        if (code == 0x87 && sc.hostile != trick::no_tsc_aux)
            answer(G_RCX, sc.tsc_aux, false);
        sc.tsc += 1000;
        break;
    case 0x80000018: // run at VMPL 0: the SVSM
        // The SVSM takes its arguments from the registers and the calling area, not from the GHCB,
        // so the bitmap can be cleared before the call.
        take_request();
        svsm_run(m);
        if (sc.hostile == trick::svsm_exception) {
            g.put(G_INFO1, 1);
            g.put(G_INFO2, 1ull << 31 | 3ull << 8 | 1ull << 11 | 13);
            return;
        }
        break;
    default:
        in_ok = false;
        break;
    }
    // Common refusal for missing marks, a bad string buffer and unknown exit codes. Behaviours
    // other than strict fall through to the zero exit info below.
    if (strict && !in_ok) {
        g.clear_bitmap();
        refuse();
        return;
    }
    g.put(G_INFO1, 0);
    g.put(G_INFO2, 0);
    if (!lazy) {
        g.mark(G_INFO1);
        g.mark(G_INFO2);
    }
}

void vmgexit(machine &m) {
    uint64_t msr = m.sc.ghcb_msr;
    // A nonzero value with its low 12 bits clear is a page address and means a full exit;
    // otherwise those bits are a protocol request. Zero goes to the protocol too, where it gets no
    // answer.
    if (msr != 0 && (msr & 0xfff) == 0)
        ghcb_exit(m, msr);
    else
        msr_protocol(m);
}

// --- the TDX module ------------------------------------------------------------

bool overlaps_accepted(const scenario &sc, uint64_t start, uint64_t len) {
    for (auto [a, level] : sc.tdx_accepts) {
        uint64_t l = level == 0 ? 4096 : level == 1 ? 0x200000 : 0x40000000;
        // Ranges are half-open, so neighbours do not collide: after a 2 MiB page accepted at
        // 0x200000, a 4 KiB page at 0x400000 is still free.
        if (start < a + l && a < start + len)
            return true;
    }
    return false;
}

void tdcall(machine &m) {
    scenario &sc = m.sc;
    uint64_t leaf = m.reg(UC_X86_REG_RAX);
    constexpr uint64_t OPERAND_INVALID = 0xc000010000000000ull;
    if (leaf == 0) { // TDG.VP.VMCALL
        // RCX is the mask of registers passed to the host. 0xffcc selects RDX, RBX, RSI, RDI and
        // R8 to R15 and leaves out RAX, RCX, RSP and RBP; a different mask is refused by the
        // module.
        if (sc.hostile == trick::vmcall_refused || m.reg(UC_X86_REG_RCX) != 0xffcc) {
            m.set_reg(UC_X86_REG_RAX, OPERAND_INVALID);
            return;
        }
        uint64_t sub = m.reg(UC_X86_REG_R11), size = m.reg(UC_X86_REG_R12);
        uint64_t dir = m.reg(UC_X86_REG_R13), port = m.reg(UC_X86_REG_R14);
        uint64_t status = 0, result = 0;
        if (m.reg(UC_X86_REG_R10) != 0 || sub != 30 || (size != 1 && size != 2 && size != 4) ||
            dir > 1 || port > 0xffff || sc.hostile == trick::io_refused) {
            status = 1;
        } else if (dir == 0) {
            result = port_read(sc, (uint16_t)port, (unsigned)size);
        } else {
            port_write(sc, (uint16_t)port, (unsigned)size, (uint32_t)m.reg(UC_X86_REG_R15));
        }
        if (sc.hostile == trick::host_junk) {
            // The host may change every register the guest exposed.
            const int exposed[] = {UC_X86_REG_RDX, UC_X86_REG_RBX, UC_X86_REG_RSI, UC_X86_REG_RDI,
                                   UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R12, UC_X86_REG_R13,
                                   UC_X86_REG_R14, UC_X86_REG_R15};
            for (unsigned i = 0; i < sizeof exposed / sizeof exposed[0]; i++)
                m.set_reg(exposed[i], JUNK | i);
        }
        // Two statuses reach the guest: RAX is the module's and R10 the host's. A refused port
        // access therefore has RAX 0 and R10 1, and a guest checking RAX alone would take the
        // result 0 as data.
        m.set_reg(UC_X86_REG_R10, status);
        m.set_reg(UC_X86_REG_R11, result);
        m.set_reg(UC_X86_REG_RAX, 0);
        return;
    }
    if (leaf == 6) { // TDG.MEM.PAGE.ACCEPT
        uint64_t rcx = m.reg(UC_X86_REG_RCX);
        int level = (int)(rcx & 7);
        uint64_t gpa = rcx & ~0xfffull;
        uint64_t len = level == 0 ? 4096 : level == 1 ? 0x200000 : 0x40000000;
        // The level sits in the low bits of RCX: 0x200001 accepts 2 MiB at 0x200000. The address
        // must be a multiple of the size, and a range touching an earlier acceptance is refused,
        // so accepting twice shows up as an error.
        bool refused = level > 2 || (gpa & (len - 1)) || overlaps_accepted(sc, gpa, len) ||
                       (sc.hostile == trick::refuse_2m_accept && level == 1);
        if (!refused) {
            sc.tdx_accepts.push_back({gpa, level});
            // Lists at most 4 MiB frame by frame, 1024 entries, to keep a 1 GiB acceptance from
            // filling the set; tdx_accepts holds the full range.
            for (uint64_t a = gpa; a < gpa + len && a < gpa + 0x400000; a += 4096)
                sc.accepted_pages.insert(a >> 12);
        }
        m.set_reg(UC_X86_REG_RAX, refused ? OPERAND_INVALID : 0);
        return;
    }
    m.set_reg(UC_X86_REG_RAX, 0x8000020000000000ull); // unknown leaf
}

// A xorshift generator, so a scenario yields the same numbers on each run. The state must not be
// 0, as it would then stay 0.
uint64_t next_random(scenario &sc) {
    sc.rand_state ^= sc.rand_state << 13;
    sc.rand_state ^= sc.rand_state >> 7;
    sc.rand_state ^= sc.rand_state << 17;
    return sc.rand_state;
}

// Ordered by the processor's register encoding, not alphabetically: RDRAND's decoded register
// number is used as the index.
const int GPR[16] = {UC_X86_REG_RAX, UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_RBX,
                     UC_X86_REG_RSP, UC_X86_REG_RBP, UC_X86_REG_RSI, UC_X86_REG_RDI,
                     UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                     UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};

// Keep this list in step with the MSR switch in execute. An MSR missing here is not claimed by
// classify, and one missing there would be stepped over with no effect.
bool model_msr(uint32_t msr) {
    return msr == MSR_GHCB || msr == MSR_SEV_STATUS || msr == MSR_SVSM_CAA || msr == MSR_XSS;
}

} // namespace

// --- names ---------------------------------------------------------------------

const char *guest_name(guest_kind k) {
    switch (k) {
    case guest_kind::none:
        return "no SEV";
    case guest_kind::sev:
        return "SEV";
    case guest_kind::sev_es:
        return "SEV-ES";
    case guest_kind::snp:
        return "SNP";
    case guest_kind::snp_svsm:
        return "SNP+SVSM";
    case guest_kind::tdx:
        return "TDX";
    }
    return "?";
}

const char *behaviour_name(behaviour b) {
    switch (b) {
    case behaviour::strict:
        return "strict";
    case behaviour::lazy:
        return "lazy";
    case behaviour::hostile:
        return "hostile";
    }
    return "?";
}

// --- the processor ---------------------------------------------------------------

void scenario::set_up_processor() {
    bool intel = kind == guest_kind::tdx;
    auto &c = cpuid;
    if (intel) {
        c[{0, 0}] = {0x21, le4("Genu"), le4("ntel"), le4("ineI")};
        c[{0x21, 0}] = {0, le4("Inte"), le4("    "), le4("lTDX")};
        c[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
    } else {
        c[{0, 0}] = {0xd, le4("Auth"), le4("cAMD"), le4("enti")};
        c[{0x80000000, 0}] = {0x8000001f, le4("Auth"), le4("cAMD"), le4("enti")};
        // SEV, SEV-ES and SNP supported by the processor; encryption bit and
        // one reduced address bit.
        c[{0x8000001f, 0}] = {0x1a, (1u << 6) | 39, 0, 0};
        // Topology as the CPUID page has it, made on another vCPU than the
        // one that runs: two threads per core, compute unit 3, node 2 of two.
        c[{0xb, 0}] = {1, 2, 0x100, 0};
        c[{0xb, 1}] = {4, 2, 0x201, 0};
        c[{0x8000001e, 0}] = {0, 0x103, 0x102, 0};
        // The SVSM, when there is one, reports itself in 0x8000001f.
        if (kind == guest_kind::snp_svsm)
            c[{0x8000001f, 0}].eax |= 1u << 28;
    }
    // SSE3, CX16, XSAVE (26), RDRAND (30); the usual EDX set with APIC.
    c[{1, 0}] = {0x00a00f11, 0x00000800, (1u << 0) | (1u << 13) | (1u << 26) | (1u << 30),
                 0x178bfbff};
    c[{7, 0}] = {0, 0, 0, 0};
    c[{0x80000001, 0}] = {0x00a00f11, 0, 0x1, (1u << 29) | (1u << 20) | (1u << 11)};
    c[{0x80000008, 0}] = {0x3028, 0, 0, 0};
    // XSAVE: x87, SSE, AVX, PKRU in XCR0; CET user state (11) in XSS, a
    // 64-byte aligned supervisor component.
    c[{0xd, 0}] = {0x207, 0x340, 0xa88, 0};
    c[{0xd, 1}] = {0xf, 0x240, 0x800, 0};
    // The XSAVE sizes agree with each other: AVX takes 256 bytes at 576, ending at 0x340, the size
    // for enabled features in subleaf 0; PKRU's 8 bytes at 2688 end at 0xa88, the maximum there.
    // Change them together.
    c[{0xd, 2}] = {256, 576, 0, 0};
    c[{0xd, 9}] = {8, 2688, 0, 0};
    c[{0xd, 11}] = {16, 0, 0x3, 0};

    // The status bits add up: SEV is 1, SEV-ES 2 and SNP 4, so an SNP guest reads 7.
    switch (kind) {
    case guest_kind::sev:
        sev_status = 1;
        break;
    case guest_kind::sev_es:
        sev_status = 3;
        break;
    case guest_kind::snp:
        sev_status = 7;
        break;
    case guest_kind::snp_svsm:
        sev_status = 7;
        // Below VMPL 0 PVALIDATE raises #GP in execute, so this guest has to validate pages
        // through the SVSM.
        vmpl = 2;
        break;
    default:
        sev_status = 0;
        break;
    }
}

regs4 scenario::processor_cpuid(uint32_t leaf, uint32_t subleaf) const {
    auto it = cpuid.find({leaf, subleaf_indexed(leaf) ? subleaf : 0});
    regs4 r = it == cpuid.end() ? regs4{} : it->second;
    if (leaf == 1 && osxsave)
        r.ecx |= 1u << 27;
    return r;
}

// Finds or creates the RMP entry for the frame holding phys. The unaccepted set is consulted only
// at creation, so adding a frame to it after its first lookup changes nothing. The reference stays
// good while other frames are added, because a std::map does not move its elements.
rmp_entry &scenario::page(uint64_t phys) {
    uint64_t frame = phys >> 12;
    auto it = rmp.find(frame);
    if (it == rmp.end()) {
        rmp_entry e;
        if (unaccepted.count(frame))
            e = {false, false};
        it = rmp.emplace(frame, e).first;
    }
    return it->second;
}

// --- instructions ------------------------------------------------------------------

bool classify(machine &m, uint64_t rip, insn_info *out) {
    const uint8_t *p = m.host(rip, 16);
    if (!p)
        return false;
    unsigned i = 0;
    bool f2 = false, f3 = false, o16 = false;
    for (; i < 14; i++) {
        uint8_t b = p[i];
        if (b == 0x66)
            o16 = true;
        else if (b == 0xf2)
            f2 = true;
        else if (b == 0xf3)
            f3 = true;
        else if (b == 0x67 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0x26 || b == 0x64 ||
                 b == 0x65 || b == 0xf0)
            continue;
        else
            break;
    }
    uint8_t rex = 0;
    // REX exists only in 64-bit code, which is recognised by code selector 0x10; elsewhere 0x40 to
    // 0x4f are INC and DEC instructions.
    if ((p[i] & 0xf0) == 0x40 && m.reg(UC_X86_REG_CS) == 0x10)
        rex = p[i++];
    insn_info in{};
    in.rex_w = rex & 8;
    in.operand16 = o16;
    uint8_t b = p[i];
    scenario &sc = m.sc;
    bool traps_io = sc.es_like() || sc.kind == guest_kind::tdx;
    if (b == 0xf4) {
        in.kind = insn_info::hlt;
        in.length = i + 1;
    } else if ((b >= 0xe4 && b <= 0xe7) || (b >= 0xec && b <= 0xef) || (b >= 0x6c && b <= 0x6f)) {
        // Without #VC or #VE on port access, IN and OUT are not claimed here.
        if (!traps_io)
            return false;
        in.kind = insn_info::port_io;
        in.length = i + ((b >= 0xe4 && b <= 0xe7) ? 2 : 1);
    } else if (b == 0x0f) {
        uint8_t b2 = p[i + 1], b3 = p[i + 2];
        in.length = i + 2;
        if (b2 == 0xa2) {
            in.kind = insn_info::cpuid;
        } else if (b2 == 0x31) {
            in.kind = insn_info::rdtsc;
        } else if (b2 == 0x32 || b2 == 0x30) {
            if (!model_msr((uint32_t)m.reg(UC_X86_REG_RCX)))
                return false;
            in.kind = b2 == 0x32 ? insn_info::rdmsr : insn_info::wrmsr;
        } else if (b2 == 0x01) {
            // These share the opcode 0f 01, and some need their prefix to be told apart: f3 0f 01
            // d9 is VMGEXIT, while the same bytes without f3 are VMMCALL and are not claimed.
            in.length = i + 3;
            if (b3 == 0xf9)
                in.kind = insn_info::rdtscp;
            else if (b3 == 0xd9 && f3)
                in.kind = insn_info::vmgexit;
            else if (b3 == 0xff && f2)
                in.kind = insn_info::pvalidate;
            else if (b3 == 0xfe && f3)
                in.kind = insn_info::rmpadjust;
            else if (b3 == 0xcc && o16)
                in.kind = insn_info::tdcall;
            else if (b3 == 0xd0)
                in.kind = insn_info::xgetbv;
            else
                return false;
        } else if (b2 == 0xc7 && (b3 >> 6) == 3 && ((b3 >> 3) & 7) == 6) {
            in.kind = insn_info::rdrand;
            in.length = i + 3;
            // The REX.B bit supplies the fourth register bit: 49 0f c7 f0 has r/m 0 plus 8, which
            // is R8.
            in.rdrand_reg = (b3 & 7) | ((rex & 1) << 3);
        } else {
            return false;
        }
    } else {
        return false;
    }
    *out = in;
    return true;
}

void execute(machine &m, uint64_t rip, const insn_info &in) {
    scenario &sc = m.sc;
    // When the firmware's handler serves #VC, CPUID and RDTSC complete directly as if it had run;
    // port access still raises the exception.
    bool vc_traps = sc.es_like() && !sc.firmware_serves_vc;
    auto step = [&] { m.set_reg(UC_X86_REG_RIP, rip + in.length); };
    auto ud = [&] { m.deliver(6, false, 0); };
    auto gp = [&] { m.deliver(13, true, 0); };
    auto set_edx_eax = [&](uint64_t v) {
        m.set_reg(UC_X86_REG_RAX, v & 0xffffffff);
        m.set_reg(UC_X86_REG_RDX, v >> 32);
    };
    auto set_cf = [&](bool cf) {
        uint64_t f = m.reg(UC_X86_REG_RFLAGS) & ~RFLAGS_ARITH;
        m.set_reg(UC_X86_REG_RFLAGS, f | (cf ? RFLAGS_CF : 0));
    };

    switch (in.kind) {
    case insn_info::cpuid: {
        // The #VC error code is the exit code the handler passes on in the GHCB. RIP is not
        // advanced here, so the handler has to skip the instruction itself.
        if (vc_traps)
            return m.deliver(29, true, 0x72);
        regs4 r = hv_cpuid(sc, (uint32_t)m.reg(UC_X86_REG_RAX), (uint32_t)m.reg(UC_X86_REG_RCX));
        m.set_reg(UC_X86_REG_RAX, r.eax);
        m.set_reg(UC_X86_REG_RBX, r.ebx);
        m.set_reg(UC_X86_REG_RCX, r.ecx);
        m.set_reg(UC_X86_REG_RDX, r.edx);
        return step();
    }
    case insn_info::rdmsr:
    case insn_info::wrmsr: {
        uint32_t msr = (uint32_t)m.reg(UC_X86_REG_RCX);
        bool write = in.kind == insn_info::wrmsr;
        uint64_t value =
            (m.reg(UC_X86_REG_RDX) & 0xffffffff) << 32 | (m.reg(UC_X86_REG_RAX) & 0xffffffff);
        switch (msr) {
        case MSR_GHCB:
            if (!sc.es_like())
                return gp();
            if (write)
                sc.ghcb_msr = value;
            else
                set_edx_eax(sc.ghcb_msr);
            break;
        case MSR_SEV_STATUS:
            if (sc.kind == guest_kind::tdx || write)
                return gp();
            set_edx_eax(sc.sev_status);
            break;
        case MSR_SVSM_CAA:
            if (sc.kind != guest_kind::snp_svsm || write)
                return gp();
            set_edx_eax(sc.svsm_caa);
            break;
        case MSR_XSS:
            if (write)
                sc.xss = value;
            else
                set_edx_eax(sc.xss);
            break;
        }
        return step();
    }
    case insn_info::rdtsc:
    case insn_info::rdtscp:
        if (vc_traps)
            return m.deliver(29, true, in.kind == insn_info::rdtsc ? 0x6e : 0x87);
        set_edx_eax(sc.tsc);
        sc.tsc += 1000;
        if (in.kind == insn_info::rdtscp)
            m.set_reg(UC_X86_REG_RCX, sc.tsc_aux);
        return step();
    case insn_info::port_io:
        // Just two sorts of guest get here, as classify claims port access for no others: TDX
        // receives #VE without an error code, the SEV-ES and SNP kinds #VC.
        if (sc.kind == guest_kind::tdx)
            return m.deliver(20, false, 0);
        return m.deliver(29, true, 0x7b);
    case insn_info::vmgexit:
        if (!sc.es_like())
            return ud();
        // RIP moves on before the hypervisor runs, so the guest continues behind VMGEXIT whether
        // its request was served or refused.
        step();
        vmgexit(m);
        return;
    case insn_info::pvalidate: {
        if (!sc.snp_like())
            return ud();
        if (sc.vmpl != 0)
            return gp();
        uint64_t vaddr = m.reg(UC_X86_REG_RAX);
        bool huge = m.reg(UC_X86_REG_RCX) & 1;
        bool validate = m.reg(UC_X86_REG_RDX) & 1;
        // RAX is used directly as the physical address, so the model fits identity-mapped pages.
        rmp_entry &pg = sc.page(vaddr);
        uint64_t rc = 0;
        bool unchanged = false;
        // Failure is reported in RAX, but a page already in the requested state gives RAX 0 with
        // CF set. A guest must test both to notice that nothing changed.
        if (huge || !pg.assigned)
            rc = 1; // FAIL_INPUT
        else if (pg.validated == validate)
            unchanged = true;
        else
            pg.validated = validate;
        m.set_reg(UC_X86_REG_RAX, rc);
        set_cf(unchanged);
        return step();
    }
    case insn_info::rmpadjust:
        if (!sc.snp_like() && !sc.rmpadjust_everywhere)
            return ud();
        // Only VMPL0 may grant permissions to VMPL1.
        m.set_reg(UC_X86_REG_RAX, (sc.vmpl == 0 || sc.rmpadjust_everywhere) ? 0 : 2);
        set_cf(false);
        return step();
    case insn_info::tdcall:
        if (sc.kind != guest_kind::tdx)
            return ud();
        tdcall(m);
        return step();
    case insn_info::rdrand: {
        if (sc.rdrand == rdrand_mode::missing)
            return ud();
        sc.rdrand_calls++;
        // The counter has already been raised, so fails_twice refuses calls 1 and 2 and delivers
        // on call 3. A failed call stores 0 with CF clear.
        bool ok = sc.rdrand == rdrand_mode::works ||
                  (sc.rdrand == rdrand_mode::fails_twice && sc.rdrand_calls > 2);
        uint64_t v = ok ? next_random(sc) : 0;
        int r = GPR[in.rdrand_reg];
        // A 16-bit destination keeps the register's upper 48 bits, whereas a 32-bit one clears the
        // upper half, as the processor does.
        if (in.operand16)
            m.set_reg(r, (m.reg(r) & ~0xffffull) | (v & 0xffff));
        else
            m.set_reg(r, in.rex_w ? v : (v & 0xffffffff));
        set_cf(ok);
        return step();
    }
    case insn_info::xgetbv:
        // CR4 bit 18 is OSXSAVE; a guest that has not set it gets #UD, so XCR0 cannot be read
        // before XSAVE is enabled.
        if (!(m.reg(UC_X86_REG_CR4) & (1ull << 18)) || (uint32_t)m.reg(UC_X86_REG_RCX) != 0)
            return ud();
        set_edx_eax(sc.xcr0);
        return step();
    case insn_info::hlt: {
        outcome o;
        o.kind = stop_kind::halted;
        o.detail = "in " + m.where(rip);
        m.stop_with(o);
        return;
    }
    }
}

// --- ports -----------------------------------------------------------------------

uint32_t port_read(scenario &sc, uint16_t port, unsigned size) {
    if (port == 0x3fd)
        return 0x60; // transmitter empty
    if (port == 0x3fb)
        return sc.uart_dlab ? 0x83 : 0x03;
    if (port >= 0x3f8 && port <= 0x3ff)
        return 0;
    if (port == 0x71)
        return 0xab;
    // An absent device reads as all ones in the width of the access.
    return size == 1 ? 0xff : size == 2 ? 0xffff : 0xffffffff;
}

void port_write(scenario &sc, uint16_t port, unsigned size, uint32_t value) {
    // Holds the latest write alone, to whatever port, including ports with no device behind them.
    sc.last_out = {port, size, value};
    // Bit 7 of the line control register turns port 0x3f8 into the baud divisor. After 0x80 is
    // written here, bytes sent to 0x3f8 are not collected as text until a value such as 0x03
    // clears the bit.
    if (port == 0x3fb)
        sc.uart_dlab = value & 0x80;
    else if (port == 0x3f8 && !sc.uart_dlab)
        sc.serial += (char)value;
}

} // namespace emu
