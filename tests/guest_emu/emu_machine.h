// The emulated machine under the guest code: memory with its encrypted and
// plain views, the Unicorn processor, and the run loop that hands every
// instruction the emulator must not run by itself to the models and
// delivers exceptions through the IDT that the code under test installed.
#pragma once

#include "tests/guest_emu/emu_model.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace emu {

// An image as the build left it: a flat binary loaded at its link address
// and the symbol table beside it.
struct image {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint64_t> symbols;
    uint64_t base = 0;
    uint64_t sym(const std::string &name) const;
    // "name+0xoff" of the nearest symbol at or below address, counted from
    // `at`, where the image runs.
    std::string where(uint64_t address, uint64_t at) const;
    std::string where(uint64_t address) const { return where(address, base); }
};
image load_image(const std::string &bin_path, const std::string &syms_path);

// The boot image file as a boot loader finds it: the setup header that it
// copies into the record, and the protected-mode part that it loads at
// code32_start, whose symbols are offsets from _head (linked at 0).
struct boot_image {
    std::vector<uint8_t> header; // the record's hdr, from offset 0x1f1 to its end
    image pm;
};
boot_image load_boot_image(const std::string &file_path, const std::string &syms_path);

constexpr uint64_t RAM_SIZE = 64ull << 20;
// The model processor's encryption bit. The emulated processor has 40
// physical address bits, so 39 is the highest a page-table entry may carry.
constexpr unsigned ENCRYPTION_BIT = 39;
constexpr uint64_t ENCRYPTION_MASK = 1ull << ENCRYPTION_BIT;
// The bit the scenarios' lying CPUID names instead.
constexpr uint64_t OTHER_BIT_MASK = 1ull << 38;
// The lowest position the start-up code accepts, named by a lying CPUID too.
constexpr uint64_t LOWEST_BIT_MASK = 1ull << 32;
// RAM is mapped again at each of these bits, which entries may carry.
constexpr uint64_t ALIAS_BITS = ENCRYPTION_MASK | OTHER_BIT_MASK | LOWEST_BIT_MASK;

// Harness memory in low memory and in [2 MiB, 3 MiB), which the memory map
// gives as reserved, below the boot image: a boot loader may load a
// relocatable image at any aligned address, and this one loads it at 4 MiB,
// above everything of the harness's, however large it is.
constexpr uint64_t HARNESS_TABLES = 0x70000; // PML4, PDPT, PD of the first GiB
constexpr uint64_t HARNESS_GDT = 0x74000;
constexpr uint64_t HARNESS_RESERVED = 0x200000, HARNESS_RESERVED_END = 0x300000;
constexpr uint64_t STACK_TOP = HARNESS_RESERVED_END;
constexpr uint64_t BOOT_LOAD_ADDRESS = 0x400000;

enum class stop_kind {
    returned,
    paused,
    core,
    exited,
    halted,
    terminated,
    fatal,
    reset,
    hang,
    error
};

struct outcome {
    stop_kind kind = stop_kind::returned;
    uint64_t rax = 0;
    uint32_t term_set = 0, term_code = 0;
    std::string detail;
    std::string text() const;
};

class machine {
  public:
    // The harness's test image always; the boot image when a row boots it.
    machine(const image &img, scenario &sc, const boot_image *boot = nullptr);
    ~machine();
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    // One call into the test image (or, while a boot is paused, into the
    // boot image: names other than the harness's own emu_* entries are then
    // looked up in the copy of it that runs where the boot paused): 64-bit
    // with up to four arguments, or a 32-bit
    // routine entered the way the 32-bit start-up entry is. A call from a
    // paused boot leaves the boot's registers as they were. Once a call has
    // stopped the guest (termination, halt, reset), later calls return the
    // same outcome without running.
    outcome call64(const std::string &fn, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0);
    outcome call_at(uint64_t address, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                    uint64_t a3 = 0);
    outcome call32(const std::string &fn);
    bool stopped() const { return stopped_; }
    const outcome &last() const { return last_; }

    // The boot image entered as a boot loader enters it, with RSI = the
    // record: at _head in flat 32-bit protected mode with paging off, or at
    // lm64_start in 64-bit mode on the harness's identity map of RAM. Runs
    // until the kernel core's first instruction (stop_kind::core), a stop,
    // or the boot-image symbol `until` (stop_kind::paused), looked up in the
    // copy that runs there: the loaded one for the code before the image
    // moves itself (`moved` false), the moved one after.
    outcome boot(uint64_t record, bool entry64, const std::string &until = "", bool moved = true);
    // Continues a paused boot in the same way.
    outcome resume(const std::string &until = "", bool moved = true);
    // Whether the boot goes on into the kernel core instead of stopping at
    // its first instruction.
    bool follow_core = false;
    // [start, end) is memory the firmware left unaccepted: the platform
    // refuses the guest's accesses to each page of it until it is accepted.
    void refuse_unaccepted(uint64_t start, uint64_t end);
    bool accepted(uint64_t address);
    // Where the boot image was loaded and where it moves itself to.
    // The output the start-up code computes, where the moved image's claim
    // on memory (init_size) begins.
    uint64_t boot_loaded = 0, boot_moved = 0, boot_size = 0, boot_output = 0;
    uint64_t boot_sym(const std::string &name, bool moved) const;
    // "name+0xoff" in whichever image holds the address.
    std::string where(uint64_t address) const;

    // Physical memory (identity-mapped RAM) as the guest sees it through
    // an encrypted mapping.
    uint8_t *host(uint64_t phys, uint64_t len);
    uint64_t read64(uint64_t phys);
    uint32_t read32(uint64_t phys);
    void write64(uint64_t phys, uint64_t v);
    void write32(uint64_t phys, uint32_t v);
    void write_bytes(uint64_t phys, const void *src, size_t len);
    void read_bytes(uint64_t phys, void *dst, size_t len);
    std::string read_string(uint64_t phys, size_t max = 256);

    uint64_t reg(int id);
    void set_reg(int id, uint64_t v);

    const image &img;
    const boot_image *boot_img;
    scenario &sc;
    uc_engine *uc = nullptr;

    // For the models: stop the current call with this outcome.
    void stop_with(const outcome &o);
    // Deliver an exception through the guest's IDT (reset when it has no
    // usable gate). The frame's return address is the current RIP.
    void deliver(unsigned vector, bool has_error_code, uint32_t error_code);
    bool long_mode_64();
    bool paging_on();

    // A page that holds an encryption-bit probe: its stored bytes
    // (ciphertext under SEV) and its two views.
    struct probe_page {
        machine *m;
        uint64_t phys;
        uint8_t store[4096];
    };
    std::vector<std::unique_ptr<probe_page>> probes;
    // Whether an access to `address` now is an encrypted one: paging off,
    // or a mapping whose leaf entry carries the encryption bit.
    bool access_encrypted(uint64_t address);
    uint64_t probe_read(probe_page &p, uint64_t offset, unsigned size);
    void probe_write(probe_page &p, uint64_t offset, unsigned size, uint64_t value);

    // The processor's answer to an access the emulator has no memory for:
    // the guest's tables decide. A non-canonical address is a #GP and one
    // they do not map (or map with reserved bits, or without the access's
    // rights) a #PF with CR2 set, both delivered through the guest's IDT;
    // one they map lies beyond RAM, where reads give all ones and writes go
    // nowhere. Returns whether the access is to be made again.
    bool unmapped_access(bool write, bool fetch, uint64_t address);
    struct translation {
        bool fault = false;
        unsigned vector = 0;
        uint32_t error_code = 0;
        uint64_t phys = 0;
    };
    translation translate(uint64_t address, bool write, bool fetch);

    // Set by the hooks, read by the run loop.
    struct pending_event {
        enum { none, landing, paused, core, model_insn, exception, fatal_call, stop } kind = none;
        uint64_t at = 0;
        unsigned vector = 0;
        // An exception the harness raised itself, with its error code;
        // otherwise the emulator's context holds the code.
        bool raised_here = false;
        uint32_t error_code = 0;
        insn_info insn{};
    } pending;
    uint64_t instructions = 0;
    uint64_t budget = 0;
    uint64_t landing64 = 0, landing32 = 0, landing_regs = 0;
    std::vector<uint64_t> fatal_addrs;
    // The boot: where it pauses, whether it runs, and whether the next
    // instruction is the one it paused at.
    uint64_t break_at = ~0ull;
    bool booting = false, resuming = false;
    bool known_code(uint64_t address) const;
    // Every instruction address run, for the coverage list.
    std::set<uint64_t> *executed = nullptr;

  private:
    outcome run(uint64_t rip, uint64_t limit);
    outcome run_boot(const std::string &until, bool moved);
    // Clears the emulator's memory of the exception it raised and returns
    // that exception's error code.
    uint32_t take_exception();
    probe_page *probe_at(uint64_t phys);
    uc_context *context_ = nullptr;
    std::vector<uint8_t> ram_;
    bool stopped_ = false;
    bool paused_ = false, paused_moved_ = false;
    outcome last_;
    uc_hook hooks_[6] = {};
};

} // namespace emu
