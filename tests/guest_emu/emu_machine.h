// The emulated machine under the guest code: memory with its encrypted and
// plain views, the Unicorn processor, and the run loop that hands every
// instruction the emulator must not run by itself to the models and
// delivers exceptions through the IDT that the code under test installed.
#pragma once

#include "tests/guest_emu/emu_model.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

// The test image as the build left it: a flat binary loaded at its link
// address and the symbol table beside it.
struct image {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint64_t> symbols;
    uint64_t base = 0;
    uint64_t sym(const std::string &name) const;
    // "name+0xoff" of the nearest symbol at or below address.
    std::string where(uint64_t address) const;
};
image load_image(const std::string &bin_path, const std::string &syms_path);

constexpr uint64_t RAM_SIZE = 64ull << 20;
// The model processor's encryption bit. The emulated processor has 40
// physical address bits, so 39 is the highest a page-table entry may carry.
constexpr unsigned ENCRYPTION_BIT = 39;
constexpr uint64_t ENCRYPTION_MASK = 1ull << ENCRYPTION_BIT;
// The bit the scenarios' lying CPUID names instead.
constexpr uint64_t OTHER_BIT_MASK = 1ull << 38;
// The lowest position the start-up code accepts, named by a lying CPUID too.
constexpr uint64_t LOWEST_BIT_MASK = 1ull << 32;

// Harness memory below the image.
constexpr uint64_t HARNESS_TABLES = 0x100000; // PML4, PDPT, PD of the first GiB
constexpr uint64_t HARNESS_GDT = 0x104000;
constexpr uint64_t STACK_TOP = 0x300000;

enum class stop_kind { returned, halted, terminated, fatal, reset, hang, error };

struct outcome {
    stop_kind kind = stop_kind::returned;
    uint64_t rax = 0;
    uint32_t term_set = 0, term_code = 0;
    std::string detail;
    std::string text() const;
};

class machine {
  public:
    machine(const image &img, scenario &sc);
    ~machine();
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    // One call into the image: 64-bit with up to four arguments, or a 32-bit
    // routine entered the way the 32-bit start-up entry is. Once a call has
    // stopped the guest (termination, halt, reset), later calls return the
    // same outcome without running.
    outcome call64(const std::string &fn, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0);
    outcome call32(const std::string &fn);
    bool stopped() const { return stopped_; }
    const outcome &last() const { return last_; }

    // Physical memory (identity-mapped RAM), through the plain bytes.
    uint8_t *host(uint64_t phys, uint64_t len);
    uint64_t read64(uint64_t phys);
    uint32_t read32(uint64_t phys);
    void write64(uint64_t phys, uint64_t v);
    void write32(uint64_t phys, uint32_t v);
    void write_bytes(uint64_t phys, const void *src, size_t len);
    std::string read_string(uint64_t phys, size_t max = 256);

    uint64_t reg(int id);
    void set_reg(int id, uint64_t v);

    const image &img;
    scenario &sc;
    uc_engine *uc = nullptr;

    // For the models: stop the current call with this outcome.
    void stop_with(const outcome &o);
    // Deliver an exception through the guest's IDT (reset when it has no
    // usable gate). The frame's return address is the current RIP.
    void deliver(unsigned vector, bool has_error_code, uint32_t error_code);
    bool long_mode_64();
    bool paging_on();

    // The probe page's stored bytes (ciphertext under SEV) and its two views.
    uint64_t probe_page = 0;
    uint8_t probe_store[4096] = {};
    // Whether an access to `address` now is an encrypted one: paging off,
    // or a mapping whose leaf entry carries the encryption bit.
    bool access_encrypted(uint64_t address);
    uint64_t probe_read(uint64_t offset, unsigned size);
    void probe_write(uint64_t offset, unsigned size, uint64_t value);

    // Set by the hooks, read by the run loop.
    struct pending_event {
        enum { none, landing, model_insn, exception, fatal_call, stop } kind = none;
        uint64_t at = 0;
        unsigned vector = 0;
        insn_info insn{};
    } pending;
    uint64_t pass_once = ~0ull; // an instruction the emulator runs by itself
    uint64_t instructions = 0;
    uint64_t budget = 0;
    uint64_t landing64 = 0, landing32 = 0, landing_regs = 0, fatal_addr = 0;

  private:
    outcome run(uint64_t rip);
    void forget_exception();
    uc_context *context_ = nullptr;
    std::vector<uint8_t> ram_;
    bool stopped_ = false;
    outcome last_;
    uc_hook hooks_[6] = {};
};

} // namespace emu
