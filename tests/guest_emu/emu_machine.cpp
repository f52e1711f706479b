// The emulated machine: memory and its views, Unicorn's processor with the
// hooks that stop it before every instruction the models carry out, the run
// loop, and exception delivery through the guest's own IDT.
#include "tests/guest_emu/emu_machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emu {

namespace {

constexpr uint64_t PAGE = 4096;
// Instructions one call may take before it counts as hung.
constexpr uint64_t CALL_BUDGET = 4000000;
// What the probe page's ciphertext differs from its plaintext by.
constexpr uint8_t PROBE_KEY = 0x5c;

void check(uc_err e, const char *what) {
    if (e != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

const char *vector_name(unsigned v) {
    switch (v) {
    case 6:
        return "#UD";
    case 8:
        return "#DF";
    case 13:
        return "#GP";
    case 14:
        return "#PF";
    case 20:
        return "#VE";
    case 29:
        return "#VC";
    default:
        return "exception";
    }
}

machine &of(void *p) {
    return *static_cast<machine *>(p);
}

void on_code(uc_engine *uc, uint64_t addr, uint32_t, void *p) {
    machine &m = of(p);
    if (++m.instructions > m.budget) {
        outcome o;
        o.kind = stop_kind::hang;
        o.detail = "in " + m.img.where(addr);
        m.stop_with(o);
        uc_emu_stop(uc);
        return;
    }
    if (addr == m.landing64 || addr == m.landing32 || addr == m.landing_regs) {
        m.pending.kind = machine::pending_event::landing;
        uc_emu_stop(uc);
        return;
    }
    if (addr == m.fatal_addr) {
        m.pending.kind = machine::pending_event::fatal_call;
        uc_emu_stop(uc);
        return;
    }
    if (addr == m.pass_once) {
        m.pass_once = ~0ull;
        return;
    }
    insn_info in;
    if (classify(m, addr, &in)) {
        m.pending.kind = machine::pending_event::model_insn;
        m.pending.at = addr;
        m.pending.insn = in;
        uc_emu_stop(uc);
    }
}

void on_interrupt(uc_engine *uc, uint32_t intno, void *p) {
    machine &m = of(p);
    m.pending.kind = machine::pending_event::exception;
    m.pending.vector = intno;
    uc_emu_stop(uc);
}

uint32_t on_in(uc_engine *, uint32_t port, int size, void *p) {
    return port_read(of(p).sc, (uint16_t)port, (unsigned)size);
}

void on_out(uc_engine *, uint32_t port, int size, uint32_t value, void *p) {
    port_write(of(p).sc, (uint16_t)port, (unsigned)size, value);
}

bool on_invalid(uc_engine *, void *) {
    return false;
}

uint64_t on_probe_read(uc_engine *, uint64_t offset, unsigned size, void *p) {
    return of(p).probe_read(offset, size);
}

void on_probe_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *p) {
    of(p).probe_write(offset, size, value);
}

// The emulator raises page faults and the like itself but leaves their
// delivery to the harness, so it never learns that the first one was
// delivered: from then on it turns every page fault into a double fault. The
// harness clears that memory of the last exception after each delivery; the
// field is found once, by raising a page fault in a scratch engine and
// looking for the word that went from -1 to 14 in the saved context.
int exception_state_offset() {
    static int offset = -2;
    if (offset != -2)
        return offset;
    offset = -1;
    static uint8_t scratch[0x20000] __attribute__((aligned(4096)));
    std::memset(scratch, 0, sizeof scratch);
    uc_engine *uc;
    check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "uc_open");
    int seen = -1;
    auto on_fault = +[](uc_engine *e, uint32_t intno, void *p) {
        *static_cast<int *>(p) = (int)intno;
        uc_emu_stop(e);
    };
    uc_hook h;
    check(uc_mem_map_ptr(uc, 0, sizeof scratch, UC_PROT_ALL, scratch), "map");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, (void *)on_fault, &seen, 1, 0), "hook");
    // Tables that map the scratch memory in 4 KiB pages but for the page at
    // 0x18000, which the code reads.
    uint64_t t[3] = {0x11003, 0x12003, 0x13003};
    std::memcpy(scratch + 0x10000, &t[0], 8);
    std::memcpy(scratch + 0x11000, &t[1], 8);
    std::memcpy(scratch + 0x12000, &t[2], 8);
    for (uint64_t i = 0; i < sizeof scratch / 4096; i++) {
        uint64_t pte = i == 0x18 ? 0 : (i << 12) | 3;
        std::memcpy(scratch + 0x13000 + 8 * i, &pte, 8);
    }
    const uint8_t code[] = {0x48, 0x8b, 0x04, 0x25, 0x00, 0x80, 0x01, 0x00, 0x90};
    std::memcpy(scratch + 0x1000, code, sizeof code);
    uint64_t cr3 = 0x10000, cr4 = 0x20, cr0 = 0x80000011;
    uc_reg_write(uc, UC_X86_REG_CR3, &cr3);
    uc_reg_write(uc, UC_X86_REG_CR4, &cr4);
    uc_reg_write(uc, UC_X86_REG_CR0, &cr0);
    size_t size = uc_context_size(uc);
    uc_context *before, *after;
    check(uc_context_alloc(uc, &before), "context");
    check(uc_context_alloc(uc, &after), "context");
    uc_context_save(uc, before);
    uc_emu_start(uc, 0x1000, 0x1009, 0, 0);
    uc_context_save(uc, after);
    int found = 0, at = -1;
    for (size_t off = 0; off + 4 <= size; off += 4) {
        int32_t a, b;
        std::memcpy(&a, reinterpret_cast<uint8_t *>(before) + off, 4);
        std::memcpy(&b, reinterpret_cast<uint8_t *>(after) + off, 4);
        if (seen == 14 && a == -1 && b == 14) {
            found++;
            at = (int)off;
        }
    }
    if (found == 1) {
        // It must be the one: with it cleared, a second fault is a page fault.
        int32_t minus1 = -1;
        std::memcpy(reinterpret_cast<uint8_t *>(after) + at, &minus1, 4);
        uc_context_restore(uc, after);
        uint64_t rip = 0x1000;
        uc_reg_write(uc, UC_X86_REG_RIP, &rip);
        seen = -1;
        uc_emu_start(uc, 0x1000, 0x1009, 0, 0);
        if (seen == 14)
            offset = at;
    }
    uc_context_free(before);
    uc_context_free(after);
    uc_close(uc);
    if (offset < 0)
        throw std::runtime_error("cannot find the emulator's last-exception state");
    return offset;
}

} // namespace

// --- the image -----------------------------------------------------------------

uint64_t image::sym(const std::string &name) const {
    auto it = symbols.find(name);
    if (it == symbols.end())
        throw std::runtime_error("symbol not in the test image: " + name);
    return it->second;
}

std::string image::where(uint64_t address) const {
    std::string best;
    uint64_t best_at = 0;
    for (const auto &[name, at] : symbols)
        if (at <= address && at >= best_at && !name.empty() && name[0] != '.' && name[0] != '_') {
            best = name;
            best_at = at;
        }
    if (best.empty())
        return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "+0x%llx", (unsigned long long)(address - best_at));
    return best + buf;
}

image load_image(const std::string &bin_path, const std::string &syms_path) {
    image img;
    std::ifstream bin(bin_path, std::ios::binary);
    if (!bin)
        throw std::runtime_error("cannot read " + bin_path);
    img.bytes.assign(std::istreambuf_iterator<char>(bin), {});
    std::ifstream syms(syms_path);
    if (!syms)
        throw std::runtime_error("cannot read " + syms_path);
    std::string line;
    while (std::getline(syms, line)) {
        std::istringstream in(line);
        std::string addr, type, name;
        if (in >> addr >> type >> name)
            img.symbols[name] = std::stoull(addr, nullptr, 16);
    }
    img.base = img.sym("_head");
    return img;
}

// --- outcomes ------------------------------------------------------------------

std::string outcome::text() const {
    char buf[64];
    switch (kind) {
    case stop_kind::returned:
        std::snprintf(buf, sizeof buf, "returned 0x%llx", (unsigned long long)rax);
        return buf;
    case stop_kind::terminated:
        std::snprintf(buf, sizeof buf, "terminated (%u,%u)", term_set, term_code);
        return buf + detail;
    case stop_kind::halted:
        return "halt " + detail;
    case stop_kind::fatal:
        return "fatal \"" + detail + "\"";
    case stop_kind::reset:
        return "reset: " + detail;
    case stop_kind::hang:
        return "hang " + detail;
    case stop_kind::error:
        return "emulator error: " + detail;
    }
    return "?";
}

// --- the machine -------------------------------------------------------------

machine::machine(const image &image_, scenario &scenario_) : img(image_), sc(scenario_) {
    ram_.assign(RAM_SIZE, 0);
    if (img.base + img.bytes.size() > RAM_SIZE)
        throw std::runtime_error("test image does not fit the RAM");
    std::memcpy(&ram_[img.base], img.bytes.data(), img.bytes.size());

    probe_page = img.sym("emu_probe_page");
    std::memcpy(probe_store, &ram_[probe_page], PAGE);
    if (sc.sev_like() && !sc.one_view)
        for (auto &b : probe_store)
            b ^= PROBE_KEY;

    // The emulator walks the page tables (present and reserved bits,
    // accessed and dirty bits, page faults), reading the tables at their
    // physical addresses, but then reaches memory at the virtual address.
    // So RAM is also mapped where table entries with the encryption bit (or
    // the bit a lying CPUID names) point, for the walks; and the probe page
    // works out from the guest's tables which view an access went through.
    check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "uc_open");
    for (uint64_t alias : {uint64_t(0), ENCRYPTION_MASK, OTHER_BIT_MASK, LOWEST_BIT_MASK}) {
        check(uc_mem_map_ptr(uc, alias, probe_page, UC_PROT_ALL, ram_.data()), "map RAM");
        check(uc_mem_map_ptr(uc, alias + probe_page + PAGE, RAM_SIZE - probe_page - PAGE,
                             UC_PROT_ALL, ram_.data() + probe_page + PAGE),
              "map RAM");
        check(uc_mmio_map(uc, alias + probe_page, PAGE, on_probe_read, this, on_probe_write, this),
              "map probe page");
    }

    check(uc_hook_add(uc, &hooks_[0], UC_HOOK_CODE, (void *)on_code, this, 1, 0), "hook");
    check(uc_hook_add(uc, &hooks_[1], UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0), "hook");
    check(uc_hook_add(uc, &hooks_[2], UC_HOOK_INSN, (void *)on_in, this, 1, 0, UC_X86_INS_IN),
          "hook");
    check(uc_hook_add(uc, &hooks_[3], UC_HOOK_INSN, (void *)on_out, this, 1, 0, UC_X86_INS_OUT),
          "hook");
    check(uc_hook_add(uc, &hooks_[4], UC_HOOK_INSN_INVALID, (void *)on_invalid, this, 1, 0),
          "hook");

    // Flat descriptors as the loader uses them: 0x08 32-bit code, 0x10
    // 64-bit code, 0x18 data.
    write64(HARNESS_GDT + 0x08, 0x00cf9a000000ffffull);
    write64(HARNESS_GDT + 0x10, 0x00af9a000000ffffull);
    write64(HARNESS_GDT + 0x18, 0x00cf92000000ffffull);
    uc_x86_mmr gdtr{0, HARNESS_GDT, 0x1f, 0};
    check(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), "GDTR");
    uc_x86_mmr idtr{0, 0, 0, 0};
    check(uc_reg_write(uc, UC_X86_REG_IDTR, &idtr), "IDTR");

    // The boot loader's identity map of RAM in 2 MiB pages; encrypted on an
    // SEV guest, as a confidential guest's firmware leaves it.
    uint64_t enc = sc.sev_like() ? ENCRYPTION_MASK : 0;
    write64(HARNESS_TABLES, (HARNESS_TABLES + 0x1000) | 3);
    write64(HARNESS_TABLES + 0x1000, (HARNESS_TABLES + 0x2000) | 3);
    for (uint64_t i = 0; i < RAM_SIZE >> 21; i++)
        write64(HARNESS_TABLES + 0x2000 + 8 * i, (i << 21) | enc | 0x83);
    set_reg(UC_X86_REG_CR3, HARNESS_TABLES);
    set_reg(UC_X86_REG_CR4, 0x20 | (sc.osxsave ? 1ull << 18 : 0));
    set_reg(UC_X86_REG_CR0, 0x80000011);

    landing64 = img.sym("emu_return64");
    landing32 = img.sym("emu_return32");
    landing_regs = img.sym("emu_return_regs");
    fatal_addr = img.sym("fatal_error");
}

void machine::forget_exception() {
    if (!context_)
        check(uc_context_alloc(uc, &context_), "context");
    uc_context_save(uc, context_);
    int32_t minus1 = -1;
    std::memcpy(reinterpret_cast<uint8_t *>(context_) + exception_state_offset(), &minus1, 4);
    uc_context_restore(uc, context_);
}

machine::~machine() {
    if (context_)
        uc_context_free(context_);
    if (uc)
        uc_close(uc);
}

uint8_t *machine::host(uint64_t phys, uint64_t len) {
    phys &= ~(ENCRYPTION_MASK | OTHER_BIT_MASK);
    if (phys > RAM_SIZE || len > RAM_SIZE - phys)
        return nullptr;
    return &ram_[phys];
}

uint64_t machine::read64(uint64_t phys) {
    uint64_t v = 0;
    if (uint8_t *p = host(phys, 8))
        std::memcpy(&v, p, 8);
    return v;
}
uint32_t machine::read32(uint64_t phys) {
    uint32_t v = 0;
    if (uint8_t *p = host(phys, 4))
        std::memcpy(&v, p, 4);
    return v;
}
void machine::write64(uint64_t phys, uint64_t v) {
    write_bytes(phys, &v, 8);
}
void machine::write32(uint64_t phys, uint32_t v) {
    write_bytes(phys, &v, 4);
}
void machine::write_bytes(uint64_t phys, const void *src, size_t len) {
    uint8_t *p = host(phys, len);
    if (!p)
        throw std::runtime_error("harness write outside RAM");
    std::memcpy(p, src, len);
}
std::string machine::read_string(uint64_t phys, size_t max) {
    std::string s;
    for (size_t i = 0; i < max; i++) {
        uint8_t *p = host(phys + i, 1);
        if (!p || !*p)
            break;
        s += (char)*p;
    }
    return s;
}

uint64_t machine::reg(int id) {
    uint64_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}
void machine::set_reg(int id, uint64_t v) {
    check(uc_reg_write(uc, id, &v), "register write");
}

bool machine::paging_on() {
    return reg(UC_X86_REG_CR0) & 0x80000000ull;
}

bool machine::long_mode_64() {
    uc_x86_msr efer{0xc0000080, 0};
    uc_reg_read(uc, UC_X86_REG_MSR, &efer);
    return efer.value & 0x400;
}

bool machine::access_encrypted(uint64_t address) {
    if (!paging_on())
        return true;
    // Four levels; table addresses are bits 12-37 here (RAM is small), bit 39
    // is the encryption bit, bit 38 the one a lying CPUID names.
    constexpr uint64_t ADDR = 0x3ffffff000ull;
    uint64_t table = reg(UC_X86_REG_CR3) & ADDR;
    for (int shift = 39; shift >= 12; shift -= 9) {
        uint64_t e = read64(table + 8 * ((address >> shift) & 511));
        if (!(e & 1))
            return false;
        if (shift == 12 || (shift <= 30 && (e & 0x80)))
            return e & ENCRYPTION_MASK;
        table = e & ADDR;
    }
    return false;
}

uint64_t machine::probe_read(uint64_t offset, unsigned size) {
    bool decrypt = sc.sev_like() && !sc.one_view && access_encrypted(probe_page + offset);
    uint64_t v = 0;
    for (unsigned i = 0; i < size && offset + i < PAGE; i++) {
        uint8_t b = probe_store[offset + i];
        if (decrypt)
            b ^= PROBE_KEY;
        v |= (uint64_t)b << (8 * i);
    }
    return v;
}

void machine::probe_write(uint64_t offset, unsigned size, uint64_t value) {
    bool encrypt = sc.sev_like() && !sc.one_view && access_encrypted(probe_page + offset);
    for (unsigned i = 0; i < size && offset + i < PAGE; i++) {
        uint8_t b = (uint8_t)(value >> (8 * i));
        if (encrypt)
            b ^= PROBE_KEY;
        probe_store[offset + i] = b;
    }
}

void machine::stop_with(const outcome &o) {
    last_ = o;
    stopped_ = true;
    pending.kind = pending_event::stop;
}

void machine::deliver(unsigned vector, bool has_error_code, uint32_t error_code) {
    uint64_t rip = reg(UC_X86_REG_RIP);
    uc_x86_mmr idtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    bool lm = long_mode_64();
    unsigned size = lm ? 16 : 8;
    auto reset = [&](const char *why) {
        outcome o;
        o.kind = stop_kind::reset;
        o.detail = std::string(vector_name(vector)) + " " + why + " in " + img.where(rip);
        stop_with(o);
    };
    if ((uint64_t)vector * size + size - 1 > idtr.limit)
        return reset("beyond the IDT");
    uint64_t gate = idtr.base + (uint64_t)vector * size;
    uint32_t w0 = read32(gate), w1 = read32(gate + 4);
    unsigned type = (w1 >> 8) & 0x1f;
    if (!(w1 & 0x8000) || (type & 0xe) != 0xe)
        return reset("with no gate");
    uint64_t handler = (w0 & 0xffff) | (w1 & 0xffff0000);
    uint16_t selector = (uint16_t)(w0 >> 16);
    uint64_t flags = reg(UC_X86_REG_RFLAGS);
    uint64_t cs = reg(UC_X86_REG_CS);
    if (vector == 29)
        sc.vc_count++;

    if (lm) {
        handler |= (uint64_t)read32(gate + 8) << 32;
        uint64_t old_rsp = reg(UC_X86_REG_RSP);
        uint64_t sp = old_rsp & ~0xfull;
        uint64_t frame[6];
        int n = 0;
        if (has_error_code)
            frame[n++] = error_code;
        frame[n++] = rip;
        frame[n++] = cs;
        frame[n++] = flags;
        frame[n++] = old_rsp;
        frame[n++] = reg(UC_X86_REG_SS);
        sp -= 8 * n;
        if (!host(sp, 8 * n))
            return reset("with the stack outside RAM");
        write_bytes(sp, frame, 8 * n);
        set_reg(UC_X86_REG_RSP, sp);
    } else {
        uint32_t sp = (uint32_t)reg(UC_X86_REG_ESP);
        uint32_t frame[4];
        int n = 0;
        if (has_error_code)
            frame[n++] = error_code;
        frame[n++] = (uint32_t)rip;
        frame[n++] = (uint32_t)cs;
        frame[n++] = (uint32_t)flags;
        sp -= 4 * n;
        if (!host(sp, 4 * n))
            return reset("with the stack outside RAM");
        write_bytes(sp, frame, 4 * n);
        set_reg(UC_X86_REG_ESP, sp);
    }
    // Trap, nested-task, resume and (for an interrupt gate) interrupt flags.
    flags &= ~((1ull << 8) | (1ull << 14) | (1ull << 16));
    if (type == 0xe)
        flags &= ~(1ull << 9);
    set_reg(UC_X86_REG_RFLAGS, flags);
    if (selector != cs)
        set_reg(UC_X86_REG_CS, selector);
    set_reg(UC_X86_REG_RIP, handler);
}

outcome machine::call64(const std::string &fn, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    if (stopped_)
        return last_;
    set_reg(UC_X86_REG_RDI, a0);
    set_reg(UC_X86_REG_RSI, a1);
    set_reg(UC_X86_REG_RDX, a2);
    set_reg(UC_X86_REG_RCX, a3);
    set_reg(UC_X86_REG_R11, img.sym(fn));
    set_reg(UC_X86_REG_RSP, STACK_TOP);
    return run(img.sym("emu_call64"));
}

outcome machine::call32(const std::string &fn) {
    if (stopped_)
        return last_;
    set_reg(UC_X86_REG_R11, img.sym(fn));
    set_reg(UC_X86_REG_RSP, STACK_TOP);
    return run(img.sym("emu_call32"));
}

outcome machine::run(uint64_t rip) {
    instructions = 0;
    budget = CALL_BUDGET;
    uint64_t at = rip;
    for (;;) {
        pending = {};
        uc_err e = uc_emu_start(uc, at, 0, 0, 0);
        if (pending.kind == pending_event::none && e == UC_ERR_INSN_INVALID) {
            deliver(6, false, 0);
        } else {
            switch (pending.kind) {
            case pending_event::landing: {
                outcome o;
                o.kind = stop_kind::returned;
                o.rax = reg(UC_X86_REG_RAX);
                last_ = o;
                return o;
            }
            case pending_event::fatal_call: {
                outcome o;
                o.kind = stop_kind::fatal;
                o.detail = read_string(reg(UC_X86_REG_RDI));
                stop_with(o);
                return o;
            }
            case pending_event::model_insn:
                execute(*this, pending.at, pending.insn);
                break;
            case pending_event::exception: {
                forget_exception();
                unsigned v = pending.vector;
                uint32_t code = 0;
                if (v == 14)
                    code = 0; // not present, supervisor: what on-demand mapping serves
                deliver(v,
                        v == 8 || v == 10 || v == 11 || v == 12 || v == 13 || v == 14 || v == 17 ||
                            v == 29,
                        code);
                break;
            }
            case pending_event::stop:
                return last_;
            case pending_event::none: {
                outcome o;
                o.kind = stop_kind::error;
                o.detail = std::string(uc_strerror(e)) + " in " + img.where(reg(UC_X86_REG_RIP));
                stop_with(o);
                return o;
            }
            }
        }
        if (stopped_)
            return last_;
        at = reg(UC_X86_REG_RIP);
    }
}

} // namespace emu
