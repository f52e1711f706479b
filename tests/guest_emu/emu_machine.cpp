// The emulated machine: memory and its views, Unicorn's processor with the
// hooks that stop it before every instruction the models carry out, the run
// loop, and exception delivery through the guest's own IDT.
#include "tests/guest_emu/emu_machine.h"

#include "boot/boot_params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emu {

namespace {

constexpr uint64_t PAGE = 4096;
// Instructions one call, or one stretch of a boot, may take before it
// counts as hung. A boot of the image with the sample core takes about
// 650000; one with a core of many megabytes exceeds its budget.
constexpr uint64_t CALL_BUDGET = 4000000;
constexpr uint64_t BOOT_BUDGET = 40000000;
// What the probe page's ciphertext differs from its plaintext by.
constexpr uint8_t PROBE_KEY = 0x5c;

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", (unsigned long long)v);
    return b;
}

// Set-up calls into Unicorn go through here, so one that fails surfaces as a C++ exception naming
// the step, not as an outcome of the guest.
void check(uc_err e, const char *what) {
    if (e != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

const char *vector_name(unsigned v) {
    switch (v) {
    case 2:
        return "NMI";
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

// The hooks that use this are registered with the machine itself as their user pointer, so the
// cast holds just for those; the probe pages' callbacks carry a probe_page and go through probe_of
// instead.
machine &of(void *p) {
    return *static_cast<machine *>(p);
}

// Runs before an instruction executes. It records in `pending` why the processor must stop and
// leaves the work to run(), which acts once uc_emu_start has returned. The order of the tests
// matters: the budget comes first so that a loop through modelled instructions still ends, and the
// landings come before the boot's own stops.
void on_code(uc_engine *uc, uint64_t addr, uint32_t, void *p) {
    machine &m = of(p);
    if (m.executed)
        m.executed->insert(addr);
    // The count covers one run(), which sets it back to zero. With a budget of 4000000 the
    // 4000001st instruction is the one that does not execute and gives a hang.
    if (++m.instructions > m.budget) {
        outcome o;
        o.kind = stop_kind::hang;
        o.detail = "in " + m.where(addr);
        m.stop_with(o);
        uc_emu_stop(uc);
        return;
    }
    // The three landings are the places in the test image where a call comes back. Reaching one
    // ends the run without stop_with, so the machine stays usable for the next call.
    if (addr == m.landing64 || addr == m.landing32 || addr == m.landing_regs) {
        m.pending.kind = machine::pending_event::landing;
        uc_emu_stop(uc);
        return;
    }
    // A resumed boot starts on the very instruction it paused at. If that address is again the
    // break address, the test below would stop it before it moved, so the flag lets one
    // instruction through and is then spent.
    bool resuming = m.resuming;
    m.resuming = false;
    // With follow_core set, the first instruction outside the known images clears `booting`. From
    // then on neither the break address nor the entry into unknown code stops the run, and the
    // core executes until something else ends it.
    if (m.booting && !resuming && m.follow_core && !m.known_code(addr))
        m.booting = false; // the core runs on
    // Both stops belong to a boot: the break address gives `paused`, which can be resumed, and
    // code outside the test image and the two copies of the boot image gives `core`, which is
    // final.
    if (m.booting && !resuming && (addr == m.break_at || !m.known_code(addr))) {
        m.pending.kind =
            addr == m.break_at ? machine::pending_event::paused : machine::pending_event::core;
        m.pending.at = addr;
        uc_emu_stop(uc);
        return;
    }
    // Stopping ahead of the function's first instruction leaves its argument in RDI, where run()
    // reads the message from.
    for (uint64_t f : m.fatal_addrs)
        if (addr == f) {
            m.pending.kind = machine::pending_event::fatal_call;
            uc_emu_stop(uc);
            return;
        }
    // The decoded instruction travels in `pending`, so run() can hand it to execute() without
    // decoding it a second time.
    insn_info in;
    if (classify(m, addr, &in)) {
        m.pending.kind = machine::pending_event::model_insn;
        m.pending.at = addr;
        m.pending.insn = in;
        uc_emu_stop(uc);
    }
}

// raised_here stays false, as run() cleared `pending` before starting the processor. That tells
// run() to fetch the error code from the emulator's own state through take_exception().
void on_interrupt(uc_engine *uc, uint32_t intno, void *p) {
    machine &m = of(p);
    m.pending.kind = machine::pending_event::exception;
    m.pending.vector = intno;
    uc_emu_stop(uc);
}

uint32_t on_in(uc_engine *, uint32_t port, int size, void *p) {
    return port_read(of(p).sc, (uint16_t)port, (unsigned)size);
}

// Port 0xf4 is the exit device the sample core leaves through.
constexpr uint16_t EXIT_PORT = 0xf4;

// A write to the exit port ends the machine for good, with the written value reported in the
// outcome's rax. Other ports go to the scenario's port model and the guest runs on.
void on_out(uc_engine *uc, uint32_t port, int size, uint32_t value, void *p) {
    machine &m = of(p);
    if (port == EXIT_PORT) {
        outcome o;
        o.kind = stop_kind::exited;
        o.rax = value;
        m.stop_with(o);
        uc_emu_stop(uc);
        return;
    }
    port_write(m.sc, (uint16_t)port, (unsigned)size, value);
}

// False means the instruction was not handled. uc_emu_start then returns UC_ERR_INSN_INVALID with
// nothing pending, which run() turns into vector 6 for the guest.
bool on_invalid(uc_engine *, void *) {
    return false;
}

// True asks Unicorn to retry the access, which is right just when unmapped_access() has mapped the
// page meanwhile. Otherwise `pending` already holds a fault or a final stop, and the processor
// must halt for run() to see it.
bool on_unmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t, void *p) {
    machine &m = of(p);
    bool retry =
        m.unmapped_access(type == UC_MEM_WRITE_UNMAPPED, type == UC_MEM_FETCH_UNMAPPED, address);
    if (!retry)
        uc_emu_stop(uc);
    return retry;
}

// Memory beyond RAM: reads give all ones, writes go nowhere.
uint64_t read_nothing(uc_engine *, uint64_t, unsigned, void *) {
    return ~0ull;
}
void write_nowhere(uc_engine *, uint64_t, unsigned, uint64_t, void *) {}

// The pointer given to Unicorn is the probe page's own address. It stays valid while the vector of
// probes grows because the pages are held by unique_ptr.
machine::probe_page &probe_of(void *p) {
    return *static_cast<machine::probe_page *>(p);
}

uint64_t on_probe_read(uc_engine *, uint64_t offset, unsigned size, void *p) {
    return probe_of(p).m->probe_read(probe_of(p), offset, size);
}

void on_probe_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *p) {
    probe_of(p).m->probe_write(probe_of(p), offset, size, value);
}

// A scratch engine with tables that map its memory in 4 KiB pages but
// leave out the page at 0x18000 (or map it read-only), and code at 0x1000
// that reads or writes that page: a page fault of a known kind, for finding
// the emulator's exception state in its saved context.
class scratch_fault {
  public:
    scratch_fault(bool write, bool present) : mem_(0x20000) {
        check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "uc_open");
        check(uc_mem_map_ptr(uc_, 0, mem_.size(), UC_PROT_ALL, mem_.data()), "map");
        auto on_fault = +[](uc_engine *e, uint32_t intno, void *p) {
            *static_cast<int *>(p) = (int)intno;
            uc_emu_stop(e);
        };
        check(uc_hook_add(uc_, &hook_, UC_HOOK_INTR, (void *)on_fault, &seen_, 1, 0), "hook");
        // Four table levels, one page each: 0x10000 points to 0x11000, that to 0x12000, that to
        // 0x13000, whose entries map the 32 pages of memory to themselves. The low bits 3 mean
        // present and writable; page 0x18 gets 1 (read-only) or 0 (absent).
        put(0x10000, 0x11003);
        put(0x11000, 0x12003);
        put(0x12000, 0x13003);
        for (uint64_t i = 0; i < mem_.size() / PAGE; i++)
            put(0x13000 + 8 * i, i != 0x18 ? (i << 12) | 3 : present ? (i << 12) | 1 : 0);
        // mov rax, [0x18000] or mov [0x18000], rax
        const uint8_t code[] = {
            0x48, uint8_t(write ? 0x89 : 0x8b), 0x04, 0x25, 0x00, 0x80, 0x01, 0x00, 0x90};
        std::memcpy(&mem_[0x1000], code, sizeof code);
        // CR4 bit 5 is PAE, which long mode paging needs. CR0 0x80010011 turns on paging and
        // protection, and its bit 16, write protect, is what makes a supervisor write to the
        // read-only page fault at all. CR0 goes last, when the tables it puts to use are already
        // in CR3.
        uint64_t cr3 = 0x10000, cr4 = 0x20, cr0 = 0x80010011;
        uc_reg_write(uc_, UC_X86_REG_CR3, &cr3);
        uc_reg_write(uc_, UC_X86_REG_CR4, &cr4);
        uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
        check(uc_context_alloc(uc_, &ctx_), "context");
    }
    ~scratch_fault() {
        uc_context_free(ctx_);
        uc_close(uc_);
    }
    scratch_fault(const scratch_fault &) = delete;
    scratch_fault &operator=(const scratch_fault &) = delete;

    // Runs the access; the vector raised, -1 for none.
    int fault() {
        // Set back before each run, so that a run without a fault reports -1 and not the vector of
        // the one before.
        seen_ = -1;
        uint64_t rip = 0x1000;
        uc_reg_write(uc_, UC_X86_REG_RIP, &rip);
        uc_emu_start(uc_, 0x1000, 0x1009, 0, 0);
        return seen_;
    }
    // Views the saved context as a flat row of 32-bit words, the unit in which the search compares
    // values. Word i lies at byte 4 * i, which is how set_word() and emulator_state() turn an
    // index into a place.
    std::vector<int32_t> words() {
        uc_context_save(uc_, ctx_);
        std::vector<int32_t> w(uc_context_size(uc_) / 4);
        std::memcpy(w.data(), ctx_, w.size() * 4);
        return w;
    }
    // Saves first, so that the restore changes this one word and puts the rest of the processor's
    // state back as it was.
    void set_word(size_t index, int32_t v) {
        uc_context_save(uc_, ctx_);
        std::memcpy(reinterpret_cast<uint8_t *>(ctx_) + 4 * index, &v, 4);
        uc_context_restore(uc_, ctx_);
    }

  private:
    void put(uint64_t at, uint64_t v) { std::memcpy(&mem_[at], &v, 8); }
    std::vector<uint8_t> mem_;
    uc_engine *uc_ = nullptr;
    uc_context *ctx_ = nullptr;
    uc_hook hook_;
    int seen_ = -1;
};

// The one word index at which every run's context holds its value.
int only_index(const std::vector<std::pair<std::vector<int32_t>, int32_t>> &runs) {
    // Gives -1 when no index fits and also when two do, since an ambiguous word must not be
    // written to later. For the runs {after, 0}, {absent write, 2}, {read-only write, 3}, an index
    // counts if it holds 0, 2 and 3 in these three contexts.
    int at = -1;
    for (size_t i = 0; i < runs[0].first.size(); i++) {
        bool all = true;
        for (const auto &[w, v] : runs)
            all = all && i < w.size() && w[i] == v;
        if (all) {
            if (at >= 0)
                return -1;
            at = (int)i;
        }
    }
    return at;
}

// Where the emulator keeps, in its saved context, the exception in flight
// and the error code of the last exception it raised.
//
// It raises page faults and the like itself but leaves their delivery to
// the harness, so it never learns that the first one was delivered: from
// then on it would turn every page fault into a double fault. The harness
// clears that memory of the last exception after each delivery. Both words
// are found once, in scratch engines: the one that goes from -1 to 14 with
// a page fault (and, cleared, lets the next fault be a page fault again),
// and the one that holds each fault's error code (0 for a read of a page
// that is not present, 2 for a write to one, 3 for a write to a read-only
// page).
struct emulator_words {
    // Byte offsets into the saved context, not word indexes; -1 means not found.
    int last_exception = -1, error_code = -1;
};

const emulator_words &emulator_state() {
    // Worked out on first use and kept for the life of the process. If the search throws, the
    // static stays uninitialised and the next call searches again.
    static const emulator_words found = [] {
        emulator_words w;
        scratch_fault read_absent(false, false), write_absent(true, false),
            write_read_only(true, true);
        std::vector<int32_t> before = read_absent.words();
        int seen = read_absent.fault();
        std::vector<int32_t> after = read_absent.words();
        int last = -1;
        // Looks for a word that went from -1 to 14 across the fault. A first match stores its
        // index and a second turns it into -2, so matches at words 40 and 90 count as none. If the
        // access did not raise vector 14, the loop is not entered.
        for (size_t i = 0; i < before.size() && seen == 14; i++)
            if (before[i] == -1 && after[i] == 14)
                last = last == -1 ? (int)i : -2;
        if (last >= 0) {
            // Proves the candidate by use: with the word back at -1, the same access must raise 14
            // again. A wrong word would leave the emulator believing the first fault is still in
            // flight, and the second would come out as something else.
            read_absent.set_word(last, -1);
            if (read_absent.fault() == 14)
                w.last_exception = 4 * last;
        }
        // Both writes must run before the contexts are compared, because the error codes 2 and 3
        // appear in their words only after the faults. `after` was taken ahead of set_word(), so
        // it still shows the read's state.
        bool faulted = write_absent.fault() == 14 && write_read_only.fault() == 14;
        int code =
            only_index({{after, 0}, {write_absent.words(), 2}, {write_read_only.words(), 3}});
        if (faulted && code >= 0)
            w.error_code = 4 * code;
        if (w.last_exception < 0 || w.error_code < 0)
            throw std::runtime_error("cannot find the emulator's exception state");
        return w;
    }();
    return found;
}

} // namespace

// --- the images ----------------------------------------------------------------

uint64_t image::sym(const std::string &name) const {
    auto it = symbols.find(name);
    if (it == symbols.end())
        throw std::runtime_error("symbol not in the image: " + name);
    return it->second;
}

std::string image::where(uint64_t address, uint64_t at) const {
    // Turns an address in a copy placed at `at` into the link-time address the symbols use. With
    // base 0 and a copy at 0x100000, 0x100234 becomes 0x234; if the nearest symbol below is f at
    // 0x200, the result is f+0x34.
    uint64_t link = address - at + base;
    std::string best;
    uint64_t best_at = 0;
    // Keeps the highest symbol not above the address. Names that begin with a dot or an underscore
    // are passed over, and of several names at one address the last in name order wins because of
    // the >=.
    for (const auto &[name, sym_at] : symbols)
        if (sym_at <= link && sym_at >= best_at && !name.empty() && name[0] != '.' &&
            name[0] != '_') {
            best = name;
            best_at = sym_at;
        }
    if (best.empty())
        return "?";
    char buf[32];
    std::snprintf(buf, sizeof buf, "+0x%llx", (unsigned long long)(link - best_at));
    return best + buf;
}

namespace {

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, uint64_t> read_symbols(const std::string &path) {
    std::ifstream syms(path);
    if (!syms)
        throw std::runtime_error("cannot read " + path);
    std::map<std::string, uint64_t> out;
    std::string line;
    // Takes lines of three fields: hexadecimal address, type, name. Lines with fewer, such as
    // undefined symbols that have no address, are dropped, and a repeated name keeps its last
    // address.
    while (std::getline(syms, line)) {
        std::istringstream in(line);
        std::string addr, type, name;
        if (in >> addr >> type >> name)
            out[name] = std::stoull(addr, nullptr, 16);
    }
    return out;
}

} // namespace

image load_image(const std::string &bin_path, const std::string &syms_path) {
    image img;
    img.bytes = read_file(bin_path);
    img.symbols = read_symbols(syms_path);
    // The image is loaded at the address of its _head symbol, so a symbol file without one is
    // refused here by sym().
    img.base = img.sym("_head");
    return img;
}

boot_image load_boot_image(const std::string &file_path, const std::string &syms_path) {
    // The setup header starts at 0x1f1 and ends where the jump at 0x200
    // lands; the protected-mode part follows the setup sectors.
    constexpr size_t HDR_START = 0x1f1, JUMP_END = 0x202;
    std::vector<uint8_t> file = read_file(file_path);
    if (file.size() < JUMP_END)
        throw std::runtime_error(file_path + ": no setup header");
    // The byte at 0x201 is the displacement of the short jump at 0x200, counted from the jump's
    // end. A displacement of 0x6a puts the header's end at 0x202 + 0x6a = 0x26c.
    size_t hdr_end = JUMP_END + file[0x201];
    // The first header byte counts the setup sectors, where 0 stands for 4 by the boot protocol,
    // and the boot sector comes on top. A count of 0 therefore starts the protected-mode part at
    // (4 + 1) * 512 = 2560.
    size_t pm_start = (size_t(file[HDR_START] ? file[HDR_START] : 4) + 1) * 512;
    if (hdr_end > file.size() || pm_start > file.size())
        throw std::runtime_error(file_path + ": truncated");
    boot_image b;
    b.header.assign(file.begin() + HDR_START, file.begin() + hdr_end);
    b.pm.bytes.assign(file.begin() + pm_start, file.end());
    b.pm.symbols = read_symbols(syms_path);
    b.pm.base = b.pm.sym("_head");
    return b;
}

// --- outcomes ------------------------------------------------------------------

std::string outcome::text() const {
    char buf[64];
    switch (kind) {
    case stop_kind::returned:
        std::snprintf(buf, sizeof buf, "returned 0x%llx", (unsigned long long)rax);
        return buf;
    case stop_kind::paused:
        return "paused at " + detail;
    case stop_kind::core:
        return "core entered" + detail;
    case stop_kind::exited:
        std::snprintf(buf, sizeof buf, "exit 0x%llx", (unsigned long long)rax);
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

machine::machine(const image &image_, scenario &scenario_, const boot_image *boot)
    : img(image_), boot_img(boot), sc(scenario_) {
    ram_.assign(RAM_SIZE, 0);
    // The size is compared with what is left after `at`, not added to it, so a huge address cannot
    // wrap round and pass.
    auto load = [&](uint64_t at, const std::vector<uint8_t> &bytes, const char *what) {
        if (at > RAM_SIZE || bytes.size() > RAM_SIZE - at)
            throw std::runtime_error(std::string(what) + " does not fit the RAM");
        std::memcpy(&ram_[at], bytes.data(), bytes.size());
    };
    load(img.base, img.bytes, "test image");
    std::vector<uint64_t> probe_pages = {img.sym("emu_probe_page")};
    fatal_addrs = {img.sym("fatal_error")};

    if (boot) {
        // Where a boot loader puts the protected-mode part, and where the
        // start-up code will move it: the output (the load address rounded
        // up to the alignment, at least the preferred address) plus the
        // part of init_size the image does not fill.
        setup_header hdr{};
        // The file's header may be shorter or longer than the struct. The smaller size is copied,
        // and fields a short header lacks stay zero.
        std::memcpy(&hdr, boot->header.data(), std::min(boot->header.size(), sizeof hdr));
        boot_loaded = BOOT_LOAD_ADDRESS;
        // _image_end serves as a size, and boot_sym() adds symbols to a load address, so the boot
        // image's symbols have to count from zero.
        boot_size = boot->pm.sym("_image_end");
        uint64_t align = hdr.kernel_alignment;
        // Rounds up by masking, which needs a power of two as the alignment. A load address of
        // 0x1100000 with a 2 MiB alignment gives 0x1200000.
        uint64_t output = (boot_loaded + align - 1) & ~(align - 1);
        if (output < hdr.pref_address)
            output = hdr.pref_address;
        boot_output = output;
        // The moved copy ends where init_size ends. With the output at 0x1000000, an init_size of
        // 0x900000 and an image of 0x300000 bytes, it lies at 0x1600000.
        boot_moved = output + hdr.init_size - boot_size;
        if (boot_moved + boot_size > img.base)
            throw std::runtime_error("the boot image would move onto the test image");
        load(boot_loaded, boot->pm.bytes, "boot image");
        uint64_t probe = boot->pm.sym("cbit_probe") & ~(PAGE - 1);
        probe_pages.push_back(boot_loaded + probe);
        probe_pages.push_back(boot_moved + probe);
        for (uint64_t at : {boot_loaded, boot_moved})
            fatal_addrs.push_back(at + boot->pm.sym("fatal_error"));
    }
    // The mapping loop below fills the gaps between probe pages from low to high addresses, so the
    // pages must be in order.
    std::sort(probe_pages.begin(), probe_pages.end());
    for (uint64_t at : probe_pages) {
        auto p = std::make_unique<probe_page>();
        p->m = this;
        p->phys = at;
        // From here on the page's live bytes are in `store` and its bytes in ram_ are stale. The
        // store holds ciphertext when the guest has two views of memory, so what was loaded as
        // plaintext is XORed with the key once.
        std::memcpy(p->store, &ram_[at], PAGE);
        if (sc.sev_like() && !sc.one_view)
            for (auto &b : p->store)
                b ^= PROBE_KEY;
        probes.push_back(std::move(p));
    }

    // The emulator walks the page tables (present and reserved bits,
    // accessed and dirty bits, page faults), reading the tables at their
    // physical addresses, but then reaches memory at the virtual address.
    // So RAM is also mapped where table entries with the encryption bit (or
    // the bit a lying CPUID names) point, for the walks; and the probe pages
    // work out from the guest's tables which view an access went through.
    check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "uc_open");
    for (uint64_t alias : {uint64_t(0), ENCRYPTION_MASK, OTHER_BIT_MASK, LOWEST_BIT_MASK}) {
        // Each alias gets the same layout over the same host memory. With probe pages at 0x5000
        // and 0x9000 that is RAM up to 0x5000, a callback page, RAM from 0x6000 to 0x9000, a
        // callback page, and the rest of RAM after the loop. Adjacent probe pages leave no gap,
        // and a mapping of length zero is skipped.
        uint64_t at = 0;
        for (auto &p : probes) {
            if (p->phys > at)
                check(uc_mem_map_ptr(uc, alias + at, p->phys - at, UC_PROT_ALL, &ram_[at]),
                      "map RAM");
            check(uc_mmio_map(uc, alias + p->phys, PAGE, on_probe_read, p.get(), on_probe_write,
                              p.get()),
                  "map probe page");
            at = p->phys + PAGE;
        }
        check(uc_mem_map_ptr(uc, alias + at, RAM_SIZE - at, UC_PROT_ALL, &ram_[at]), "map RAM");
    }

    // A begin address above the end address (1, 0) makes Unicorn apply the hook to the whole
    // address space.
    check(uc_hook_add(uc, &hooks_[0], UC_HOOK_CODE, (void *)on_code, this, 1, 0), "hook");
    check(uc_hook_add(uc, &hooks_[1], UC_HOOK_INTR, (void *)on_interrupt, this, 1, 0), "hook");
    check(uc_hook_add(uc, &hooks_[2], UC_HOOK_INSN, (void *)on_in, this, 1, 0, UC_X86_INS_IN),
          "hook");
    check(uc_hook_add(uc, &hooks_[3], UC_HOOK_INSN, (void *)on_out, this, 1, 0, UC_X86_INS_OUT),
          "hook");
    check(uc_hook_add(uc, &hooks_[4], UC_HOOK_INSN_INVALID, (void *)on_invalid, this, 1, 0),
          "hook");
    check(uc_hook_add(uc, &hooks_[5], UC_HOOK_MEM_UNMAPPED, (void *)on_unmapped, this, 1, 0),
          "hook");

    // Flat descriptors as the loader uses them: 0x08 32-bit code, 0x10
    // 64-bit code, 0x18 data.
    write64(HARNESS_GDT + 0x08, 0x00cf9a000000ffffull);
    write64(HARNESS_GDT + 0x10, 0x00af9a000000ffffull);
    write64(HARNESS_GDT + 0x18, 0x00cf92000000ffffull);
    // Four descriptors of eight bytes, the null one included, make a limit of 0x1f.
    uc_x86_mmr gdtr{0, HARNESS_GDT, 0x1f, 0};
    check(uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr), "GDTR");
    // The limit of 0 leaves no room for a gate, so an exception taken before the guest loads its
    // own IDT ends as a reset "beyond the IDT" in deliver().
    uc_x86_mmr idtr{0, 0, 0, 0};
    check(uc_reg_write(uc, UC_X86_REG_IDTR, &idtr), "IDTR");

    // The boot loader's identity map of RAM in 2 MiB pages; encrypted on an
    // SEV guest, as a confidential guest's firmware leaves it.
    uint64_t enc = sc.sev_like() ? ENCRYPTION_MASK : 0;
    // One page per level, the last being a single page directory of 512 entries, so this map
    // reaches at most 1 GiB of RAM. The low bits 3 are present and writable; 0x83 below adds the
    // bit for a 2 MiB page.
    write64(HARNESS_TABLES, (HARNESS_TABLES + 0x1000) | 3);
    write64(HARNESS_TABLES + 0x1000, (HARNESS_TABLES + 0x2000) | 3);
    for (uint64_t i = 0; i < RAM_SIZE >> 21; i++)
        write64(HARNESS_TABLES + 0x2000 + 8 * i, (i << 21) | enc | 0x83);
    // CR3 and CR4 are in place before CR0 turns paging on, since that is when the tables start to
    // be used. In CR4, 0x20 is PAE and bit 18 is OSXSAVE.
    set_reg(UC_X86_REG_CR3, HARNESS_TABLES);
    set_reg(UC_X86_REG_CR4, 0x20 | (sc.osxsave ? 1ull << 18 : 0));
    set_reg(UC_X86_REG_CR0, 0x80010011); // paging, write protect, protection

    landing64 = img.sym("emu_return64");
    landing32 = img.sym("emu_return32");
    landing_regs = img.sym("emu_return_regs");
}

// Returns the error code of the exception the emulator has just raised and makes it forget that
// exception, so that the next page fault is not taken for a double fault. It belongs to exceptions
// reported by on_interrupt(); those found by unmapped_access() bring their own code.
uint32_t machine::take_exception() {
    if (!context_)
        check(uc_context_alloc(uc, &context_), "context");
    uc_context_save(uc, context_);
    uint8_t *words = reinterpret_cast<uint8_t *>(context_);
    int32_t minus1 = -1;
    uint32_t code;
    std::memcpy(words + emulator_state().last_exception, &minus1, 4);
    std::memcpy(&code, words + emulator_state().error_code, 4);
    // Puts back the state saved a moment ago with the one word changed, so the guest's registers
    // come through untouched. The context buffer is allocated on the first exception, reused after
    // that and freed by the destructor.
    uc_context_restore(uc, context_);
    return code;
}

// Walks the guest's page tables as the processor would for a supervisor access and returns either
// the physical address or the vector and error code of the fault. It changes nothing itself; the
// caller sets CR2. The address it returns may still carry alias bits from the leaf entry.
machine::translation machine::translate(uint64_t address, bool write, bool fetch) {
    translation t;
    if (!paging_on()) {
        t.phys = address & 0xffffffffull;
        return t;
    }
    uc_x86_msr efer{0xc0000080, 0};
    uc_reg_read(uc, UC_X86_REG_MSR, &efer);
    bool nxe = efer.value & (1ull << 11);
    bool la57 = reg(UC_X86_REG_CR4) & (1ull << 12);
    bool wp = reg(UC_X86_REG_CR0) & (1ull << 16);
    unsigned bits = la57 ? 57 : 48;
    // Sign-extends the address from its top translated bit and compares. With 48 bits,
    // 0x0000800000000000 extends to 0xffff800000000000, so it is not canonical and raises vector
    // 13, not a page fault.
    if ((uint64_t)((int64_t)(address << (64 - bits)) >> (64 - bits)) != address) {
        t.fault = true;
        t.vector = 13;
        return t;
    }
    // The processor's 40 address bits: 40-51 are reserved in every entry,
    // and bit 63 is without execute-disable.
    constexpr uint64_t ADDR = 0x000ffffffffff000ull;
    const uint64_t reserved = 0x000fff0000000000ull | (nxe ? 0 : 1ull << 63);
    // Bit 1 marks a write. Bit 4 marks an instruction fetch, which the processor reports here only
    // while execute-disable is on.
    uint32_t code = (write ? 2 : 0) | (fetch && nxe ? 0x10 : 0);
    bool writable = true, executable = true;
    uint64_t table = reg(UC_X86_REG_CR3) & ADDR;
    for (int shift = la57 ? 48 : 39; shift >= 12; shift -= 9) {
        uint64_t e = ~0ull; // a table outside RAM reads as all ones
        if (uint8_t *p = host(table + 8 * ((address >> shift) & 511), 8))
            std::memcpy(&e, p, 8);
        // The result is a page fault until the walk proves otherwise, so the early returns below
        // need to set just their extra bits. Reaching a permitted leaf clears it again with `t =
        // {}`.
        t.fault = true;
        t.vector = 14;
        t.error_code = code;
        if (!(e & 1))
            return t;
        // The entry is present, so a fault from here on is a violation and not a missing page. A
        // table outside RAM, read as all ones, gets here too and fails on the reserved bits: a
        // plain read then reports 1 | 8 = 9.
        t.error_code |= 1;
        if (e & reserved) {
            t.error_code |= 8;
            return t;
        }
        // Rights narrow from level to level: one entry without the writable bit, or with
        // execute-disable, decides for the whole range below it.
        writable = writable && (e & 2);
        executable = executable && !(nxe && (e >> 63));
        // A leaf is a last-level entry or one with the size bit at the 1 GiB or 2 MiB level. At
        // shift 21 the low 21 bits come from the address and the rest from the entry. A write to a
        // read-only leaf faults only under CR0 write protect, with code 3.
        if (shift == 12 || (shift <= 30 && (e & 0x80))) {
            if ((write && !writable && wp) || (fetch && !executable))
                return t;
            uint64_t size = 1ull << shift;
            t = {};
            t.phys = (e & ADDR & ~(size - 1)) | (address & (size - 1));
            return t;
        }
        table = e & ADDR;
    }
    return t;
}

// Called when nothing is mapped at the virtual address, with three ways out: a fault the guest
// must take, an access beyond RAM that gets a page of nothing and is retried, or a mapping the
// harness cannot follow, which is an error. Only the second returns true.
bool machine::unmapped_access(bool write, bool fetch, uint64_t address) {
    translation t = translate(address, write, fetch);
    if (t.fault) {
        pending.kind = pending_event::exception;
        pending.vector = t.vector;
        pending.raised_here = true;
        pending.error_code = t.error_code;
        // The harness found this fault itself, so it must also supply the faulting address that a
        // page fault handler reads from CR2.
        if (t.vector == 14)
            set_reg(UC_X86_REG_CR2, address);
        return false;
    }
    uint64_t phys = t.phys & ~ALIAS_BITS;
    uint64_t page = address & ~(PAGE - 1);
    // The emulator reaches memory at the virtual address, so a translation into RAM that still
    // ended up here means the guest's map is not an identity map, which would need the data
    // elsewhere. Beyond RAM the page's position makes no difference, as its contents are all ones.
    if (phys < RAM_SIZE ||
        uc_mmio_map(uc, page, PAGE, read_nothing, nullptr, write_nowhere, nullptr) != UC_ERR_OK) {
        outcome o;
        o.kind = stop_kind::error;
        o.detail = "the guest maps " + hex(address) + " to " + hex(t.phys) +
                   ", which the harness does not model";
        stop_with(o);
        return false;
    }
    return true;
}

machine::~machine() {
    if (context_)
        uc_context_free(context_);
    if (uc)
        uc_close(uc);
}

bool machine::known_code(uint64_t address) const {
    // Subtracting after the first comparison keeps a range near the top of the address space from
    // wrapping.
    auto in = [&](uint64_t start, uint64_t size) {
        return address >= start && address - start < size;
    };
    return in(img.base, img.bytes.size()) ||
           (boot_img && (in(boot_loaded, boot_size) || in(boot_moved, boot_size)));
}

uint64_t machine::boot_sym(const std::string &name, bool moved) const {
    if (!boot_img)
        throw std::runtime_error("no boot image in this machine");
    return (moved ? boot_moved : boot_loaded) + boot_img->pm.sym(name);
}

std::string machine::where(uint64_t address) const {
    address &= ~ALIAS_BITS;
    if (boot_img) {
        // The moved copy is tried first, so where the two copies overlap an address is named as
        // part of the moved one.
        for (uint64_t at : {boot_moved, boot_loaded})
            if (address >= at && address - at < boot_size)
                return boot_img->pm.where(address, at);
    }
    return img.where(address);
}

// --- memory --------------------------------------------------------------------

uint8_t *machine::host(uint64_t phys, uint64_t len) {
    // Drops the alias bits, then returns null unless the whole range lies in RAM. The pointer goes
    // straight to ram_ and so misses the live bytes of a probe page; code that may meet one goes
    // through read_bytes() or write_bytes().
    phys &= ~ALIAS_BITS;
    if (phys > RAM_SIZE || len > RAM_SIZE - phys)
        return nullptr;
    return &ram_[phys];
}

machine::probe_page *machine::probe_at(uint64_t phys) {
    for (auto &p : probes)
        if (phys >= p->phys && phys - p->phys < PAGE)
            return p.get();
    return nullptr;
}

// A probe page's bytes as the guest reads and writes them through an
// encrypted mapping; everything else straight from RAM.
void machine::read_bytes(uint64_t phys, void *dst, size_t len) {
    phys &= ~ALIAS_BITS;
    uint8_t *out = static_cast<uint8_t *>(dst);
    if (!host(phys, len))
        throw std::runtime_error("harness read outside RAM");
    bool decrypt = sc.sev_like() && !sc.one_view;
    // Goes byte by byte because a range may begin in plain RAM and run into a probe page, or the
    // reverse.
    for (size_t i = 0; i < len; i++) {
        probe_page *p = probe_at(phys + i);
        out[i] = p ? p->store[phys + i - p->phys] ^ (decrypt ? PROBE_KEY : 0) : ram_[phys + i];
    }
}

void machine::write_bytes(uint64_t phys, const void *src, size_t len) {
    phys &= ~ALIAS_BITS;
    const uint8_t *in = static_cast<const uint8_t *>(src);
    if (!host(phys, len))
        throw std::runtime_error("harness write outside RAM");
    bool encrypt = sc.sev_like() && !sc.one_view;
    for (size_t i = 0; i < len; i++) {
        probe_page *p = probe_at(phys + i);
        if (p)
            p->store[phys + i - p->phys] = in[i] ^ (encrypt ? PROBE_KEY : 0);
        else
            ram_[phys + i] = in[i];
    }
}

uint64_t machine::read64(uint64_t phys) {
    uint64_t v = 0;
    // Out of range gives 0 here, while read_bytes() and the writes throw. A caller that must tell
    // the two apart checks host() first, as deliver() does.
    if (host(phys, 8))
        read_bytes(phys, &v, 8);
    return v;
}
uint32_t machine::read32(uint64_t phys) {
    uint32_t v = 0;
    if (host(phys, 4))
        read_bytes(phys, &v, 4);
    return v;
}
void machine::write64(uint64_t phys, uint64_t v) {
    write_bytes(phys, &v, 8);
}
void machine::write32(uint64_t phys, uint32_t v) {
    write_bytes(phys, &v, 4);
}
std::string machine::read_string(uint64_t phys, size_t max) {
    std::string s;
    // Ends at the zero byte, after `max` characters or at the end of RAM, whichever comes first,
    // so a wild pointer from the guest yields a short or empty string and no exception.
    for (size_t i = 0; i < max && host(phys + i, 1); i++) {
        uint8_t c;
        read_bytes(phys + i, &c, 1);
        if (!c)
            break;
        s += (char)c;
    }
    return s;
}

uint64_t machine::reg(int id) {
    // Unicorn writes as many bytes as the register has, two for a segment selector, so the
    // variable starts at zero to leave the upper bytes clear.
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
    // Bit 10 of EFER says long mode is active, which is also true while 32-bit code runs in
    // compatibility mode. That suits deliver(), as IDT gates are 16 bytes in both cases.
    return efer.value & 0x400;
}

bool machine::access_encrypted(uint64_t address) {
    // Without paging there is no entry to carry the encryption bit, and an SEV guest's accesses
    // then count as encrypted.
    if (!paging_on())
        return true;
    // Four levels; table addresses are bits 12-37 here (RAM is small), bit 39
    // is the encryption bit, bit 38 the one a lying CPUID names.
    constexpr uint64_t ADDR = 0x3ffffff000ull;
    uint64_t table = reg(UC_X86_REG_CR3) & ADDR;
    for (int shift = 39; shift >= 12; shift -= 9) {
        uint64_t e = 0;
        if (uint8_t *p = host(table + 8 * ((address >> shift) & 511), 8))
            std::memcpy(&e, p, 8);
        if (!(e & 1))
            return false;
        // The leaf entry's bit alone decides; the bits in the entries above it concern the tables,
        // not the data.
        if (shift == 12 || (shift <= 30 && (e & 0x80)))
            return e & ENCRYPTION_MASK;
        table = e & ADDR;
    }
    return false;
}

uint64_t machine::probe_read(probe_page &p, uint64_t offset, unsigned size) {
    // The callback learns just the offset in the page, so the view is looked up at the page's
    // identity-mapped address. A plaintext byte 0x11 is stored as 0x11 ^ 0x5c = 0x4d: an encrypted
    // mapping reads 0x11 and an unencrypted one 0x4d.
    bool decrypt = sc.sev_like() && !sc.one_view && access_encrypted(p.phys + offset);
    uint64_t v = 0;
    for (unsigned i = 0; i < size && offset + i < PAGE; i++) {
        uint8_t b = p.store[offset + i];
        if (decrypt)
            b ^= PROBE_KEY;
        v |= (uint64_t)b << (8 * i);
    }
    return v;
}

void machine::probe_write(probe_page &p, uint64_t offset, unsigned size, uint64_t value) {
    // The mirror of probe_read(): a write through an encrypted mapping is stored as ciphertext,
    // one through an unencrypted mapping as it is. Bytes that would pass the page's end are
    // dropped.
    bool encrypt = sc.sev_like() && !sc.one_view && access_encrypted(p.phys + offset);
    for (unsigned i = 0; i < size && offset + i < PAGE; i++) {
        uint8_t b = (uint8_t)(value >> (8 * i));
        if (encrypt)
            b ^= PROBE_KEY;
        p.store[offset + i] = b;
    }
}

namespace {

// Memory the firmware left unaccepted: the platform refuses every access
// to a page of it that the guest has not accepted yet (a TDX guest takes a
// #VE, an SNP guest's access to a page that is not private and validated
// faults), and the harness stops there.
void on_unaccepted_access(uc_engine *uc, uc_mem_type, uint64_t address, int, int64_t, void *p) {
    machine &m = of(p);
    if (m.accepted(address))
        return;
    outcome o;
    o.kind = stop_kind::reset;
    o.detail =
        "unaccepted memory touched at " + hex(address) + " in " + m.where(m.reg(UC_X86_REG_RIP));
    m.stop_with(o);
    uc_emu_stop(uc);
}

} // namespace

bool machine::accepted(uint64_t address) {
    address &= ~ALIAS_BITS;
    if (sc.kind == guest_kind::tdx) {
        // An accept covers 4 KiB at level 0, 2 MiB at level 1 and 1 GiB otherwise. One at 0x200000
        // with level 1 thus covers addresses up to 0x3fffff.
        for (auto [a, level] : sc.tdx_accepts) {
            uint64_t len = level == 0 ? PAGE : level == 1 ? 0x200000 : 0x40000000;
            if (address >= a && address - a < len)
                return true;
        }
        return false;
    }
    rmp_entry &pg = sc.page(address);
    return pg.assigned && pg.validated;
}

void machine::refuse_unaccepted(uint64_t start, uint64_t end) {
    // Records page numbers, rounding the start down so that a partly covered first page counts:
    // 0x5800 to 0x7000 marks pages 5 and 6. `end` is exclusive here but inclusive for the hook
    // below, hence its end - 1.
    for (uint64_t a = start & ~(PAGE - 1); a < end; a += PAGE)
        sc.unaccepted.insert(a >> 12);
    uc_hook h;
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void *)on_unaccepted_access,
                      this, start, end - 1),
          "hook");
}

// --- exceptions ----------------------------------------------------------------

void machine::stop_with(const outcome &o) {
    // Makes the outcome final: once stopped_ is set, call_at(), call32(), boot() and resume()
    // return this outcome without running the guest. Ends that leave the machine usable,
    // `returned` and `paused`, set last_ alone.
    last_ = o;
    stopped_ = true;
    pending.kind = pending_event::stop;
}

// Does what the processor does on an exception at the same privilege level: finds the gate, pushes
// the frame, adjusts the flags and moves RIP to the handler. The guest has not run in between, so
// RIP is still the interrupted instruction's.
void machine::deliver(unsigned vector, bool has_error_code, uint32_t error_code) {
    uint64_t rip = reg(UC_X86_REG_RIP);
    uc_x86_mmr idtr{};
    uc_reg_read(uc, UC_X86_REG_IDTR, &idtr);
    bool lm = long_mode_64();
    unsigned size = lm ? 16 : 8;
    // An exception that cannot be delivered would take a real machine into a triple fault. It is
    // reported as a reset that names the vector, the obstacle and the place.
    auto reset = [&](const char *why) {
        outcome o;
        o.kind = stop_kind::reset;
        o.detail = std::string(vector_name(vector)) + " " + why + " in " + where(rip);
        stop_with(o);
    };
    // The limit is the offset of the table's last byte, so the gate's last byte must not exceed
    // it. Vector 14 in long mode needs a limit of at least 14 * 16 + 15 = 239.
    if ((uint64_t)vector * size + size - 1 > idtr.limit)
        return reset("beyond the IDT");
    uint64_t gate = idtr.base + (uint64_t)vector * size;
    if (!host(gate, size))
        return reset("with the IDT outside RAM");
    uint32_t w0 = read32(gate), w1 = read32(gate + 4);
    // In the gate's second word, bits 8 to 12 are the type and bit 15 is present. The test accepts
    // 0xe, an interrupt gate, and 0xf, a trap gate.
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
        // Long mode aligns the stack to 16 bytes before pushing. From RSP 0x7ff8 with an error
        // code, it drops to 0x7ff0 and then by 6 * 8 to 0x7fc0. The array runs from low to high
        // addresses, so the error code, pushed last by a processor, comes first.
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
        // Checked here because write_bytes() would throw, and a guest with a bad stack should end
        // as a reset it caused, not as a harness failure.
        if (!host(sp, 8 * n))
            return reset("with the stack outside RAM");
        write_bytes(sp, frame, 8 * n);
        set_reg(UC_X86_REG_RSP, sp);
    } else {
        // The 32-bit frame has no stack pointer or SS, which are pushed only on a change of
        // privilege, and no alignment: three words, or four with an error code.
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
    // Only an interrupt gate turns interrupts off; a trap gate leaves them. The frame already
    // holds the flags as they were, so the handler's return brings them back.
    if (type == 0xe)
        flags &= ~(1ull << 9);
    set_reg(UC_X86_REG_RFLAGS, flags);
    if (selector != cs)
        set_reg(UC_X86_REG_CS, selector);
    set_reg(UC_X86_REG_RIP, handler);
}

// --- calls and the boot ----------------------------------------------------------

outcome machine::call64(const std::string &fn, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    // While a boot is paused, a name means the function in the copy of the boot image that was
    // running. Names beginning with emu_ still come from the test image, as they do when nothing
    // is paused.
    bool from_boot = paused_ && fn.rfind("emu_", 0) != 0;
    return call_at(from_boot ? boot_sym(fn, paused_moved_) : img.sym(fn), a0, a1, a2, a3);
}

outcome machine::call_at(uint64_t target, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3) {
    if (stopped_)
        return last_;
    // A paused boot's registers are saved round the call and put back afterwards, so resume() goes
    // on from the same RIP. What the call writes to memory remains.
    uc_context *saved = nullptr;
    if (paused_) {
        check(uc_context_alloc(uc, &saved), "context");
        uc_context_save(uc, saved);
    }
    // Cleared for the call, or on_code() would apply the boot's break address to it and end it
    // early.
    bool was_booting = booting;
    booting = false;
    set_reg(UC_X86_REG_RDI, a0);
    set_reg(UC_X86_REG_RSI, a1);
    set_reg(UC_X86_REG_RDX, a2);
    set_reg(UC_X86_REG_RCX, a3);
    // R11 carries the target to the emu_call64 trampoline, leaving the four argument registers to
    // the function.
    set_reg(UC_X86_REG_R11, target);
    set_reg(UC_X86_REG_RSP, STACK_TOP);
    outcome o = run(img.sym("emu_call64"), CALL_BUDGET);
    booting = was_booting;
    if (saved) {
        uc_context_restore(uc, saved);
        uc_context_free(saved);
    }
    return o;
}

outcome machine::call32(const std::string &fn) {
    if (stopped_)
        return last_;
    set_reg(UC_X86_REG_R11, img.sym(fn));
    set_reg(UC_X86_REG_RSP, STACK_TOP);
    return run(img.sym("emu_call32"), CALL_BUDGET);
}

outcome machine::boot(uint64_t record, bool entry64, const std::string &until, bool moved) {
    if (stopped_)
        return last_;
    // RSI holds the address of the boot record, as the boot protocol asks. The entry is taken from
    // the loaded copy, while `moved` says which copy `until` is looked up in.
    set_reg(UC_X86_REG_RSI, record);
    set_reg(UC_X86_REG_R11, boot_sym(entry64 ? "lm64_start" : "_head", false));
    set_reg(UC_X86_REG_RSP, STACK_TOP);
    booting = true;
    resuming = false;
    break_at = until.empty() ? ~0ull : boot_sym(until, moved);
    return run_boot(entry64 ? "emu_call64" : "emu_call32", true);
}

outcome machine::resume(const std::string &until, bool moved) {
    if (stopped_)
        return last_;
    if (!paused_)
        throw std::runtime_error("resume without a paused boot");
    break_at = until.empty() ? ~0ull : boot_sym(until, moved);
    // Tells on_code() to let the instruction at the current RIP through. The resumed stretch gets
    // a fresh instruction budget from run().
    resuming = true;
    return run_boot("", false);
}

outcome machine::run_boot(const std::string &entry, bool start) {
    // Cleared first and set again only if this stretch pauses too, so a boot that ended some other
    // way cannot be resumed.
    paused_ = false;
    outcome o = run(start ? img.sym(entry) : reg(UC_X86_REG_RIP), BOOT_BUDGET);
    if (o.kind == stop_kind::paused) {
        paused_ = true;
        uint64_t at = reg(UC_X86_REG_RIP);
        paused_moved_ = at >= boot_moved && at - boot_moved < boot_size;
    }
    return o;
}

// Alternates between the emulator and the harness: start the processor, see why it stopped, do
// what the reason asks, go on from the RIP that results. Modelled instructions and exceptions
// continue the loop; the other reasons end it.
outcome machine::run(uint64_t rip, uint64_t limit) {
    instructions = 0;
    budget = limit;
    uint64_t at = rip;
    for (;;) {
        // A reason left over from the last round would be taken for this one's, so it is cleared
        // before each start.
        pending = {};
        uc_err e = uc_emu_start(uc, at, 0, 0, 0);
        // With a reason already pending, an error code from the emulator is a by-product of the
        // stop, so it counts just when nothing is pending.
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
            case pending_event::paused: {
                outcome o;
                o.kind = stop_kind::paused;
                o.detail = where(pending.at);
                last_ = o;
                return o;
            }
            case pending_event::core: {
                outcome o;
                o.kind = stop_kind::core;
                // For this outcome rax carries the address at which the core was entered, not the
                // register.
                o.rax = pending.at;
                stop_with(o);
                booting = false;
                return o;
            }
            case pending_event::fatal_call: {
                outcome o;
                o.kind = stop_kind::fatal;
                // RDI is read as a physical address, which works because the guest maps RAM to
                // itself.
                o.detail = read_string(reg(UC_X86_REG_RDI));
                stop_with(o);
                return o;
            }
            case pending_event::model_insn:
                execute(*this, pending.at, pending.insn);
                break;
            case pending_event::exception: {
                unsigned v = pending.vector;
                // A fault found by unmapped_access() was not raised by the emulator, so its code
                // comes with `pending` and there is no emulator state to clear.
                uint32_t code = pending.raised_here ? pending.error_code : take_exception();
                // The second argument lists vectors that push an error code. Others, such as 2, 6
                // and 20, do not, and a wrong answer here would shift the handler's whole frame by
                // one slot.
                deliver(v,
                        v == 8 || v == 10 || v == 11 || v == 12 || v == 13 || v == 14 || v == 17 ||
                            v == 29,
                        code);
                break;
            }
            case pending_event::stop:
                return last_;
            // The processor stopped without a hook giving a reason, which is the emulator's own
            // failure and not the guest's behaviour. It becomes an error with Unicorn's text and
            // the place.
            case pending_event::none: {
                outcome o;
                o.kind = stop_kind::error;
                o.detail = std::string(uc_strerror(e)) + " in " + where(reg(UC_X86_REG_RIP));
                stop_with(o);
                return o;
            }
            }
        }
        // execute() and deliver() may have ended the machine, for example with a reset, and then
        // the guest must not run on.
        if (stopped_)
            return last_;
        at = reg(UC_X86_REG_RIP);
    }
}

} // namespace emu
