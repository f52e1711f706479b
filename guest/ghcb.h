// The guest side of the GHCB protocol: the GHCB page, the requests of the
// GHCB MSR protocol, the termination request, the loader's own GHCB page and
// the one routine through which every full-protocol exit goes.
#pragma once

#include "guest/insn.h"

#include <stddef.h>
#include <stdint.h>

struct pt_regs;

// --- GHCB MSR protocol -------------------------------------------------------
constexpr uint64_t GHCB_MSR_CODE_MASK = 0xfff;

constexpr uint64_t GHCB_REQ_SEV_INFO = 0x002;
constexpr uint64_t GHCB_RESP_SEV_INFO = 0x001;
constexpr uint64_t GHCB_REQ_CPUID = 0x004;
constexpr uint64_t GHCB_RESP_CPUID = 0x005;
// CPUID request and answer: the register (0 EAX .. 3 EDX) in bits 30-31.
constexpr unsigned GHCB_CPUID_REG_SHIFT = 30;
constexpr uint64_t GHCB_REQ_REGISTER = 0x012;
constexpr uint64_t GHCB_RESP_REGISTER = 0x013;
constexpr uint64_t GHCB_REQ_PAGE_STATE = 0x014;
constexpr uint64_t GHCB_RESP_PAGE_STATE = 0x015;
constexpr uint64_t GHCB_REQ_RUN_AT_VMPL = 0x016;
constexpr uint64_t GHCB_RESP_RUN_AT_VMPL = 0x017;
constexpr uint64_t GHCB_REQ_HV_FEATURES = 0x080;
constexpr uint64_t GHCB_RESP_HV_FEATURES = 0x081;
constexpr uint64_t GHCB_REQ_TERMINATE = 0x100;

// Page-state change operations.
enum psc_op : uint64_t {
    SNP_PAGE_STATE_PRIVATE = 1,
    SNP_PAGE_STATE_SHARED = 2,
};
constexpr uint64_t PAGE_STATE_FRAME_MASK = 0x000ffffffffff000ull;
constexpr unsigned PAGE_STATE_OP_SHIFT = 52;

// Termination reasons (set, code). Set 0 is the general set that every
// hypervisor knows, set 1 this system's own.
enum : uint32_t {
    TERM_SET_GENERAL = 0,
    TERM_SET_SYSTEM = 1,
};
// Set 0.
enum : uint32_t {
    TERM_GENERAL = 0,
    TERM_PROTOCOL_UNSUPPORTED = 1,
    TERM_SNP_UNSUPPORTED = 2,
};
// Set 1.
enum : uint32_t {
    TERM_GHCB_REGISTRATION = 0,
    TERM_PAGE_STATE = 1,
    TERM_PAGE_VALIDATION = 2,
    TERM_NOT_VMPL0 = 3,
    TERM_CPUID_PAGE = 4,
    TERM_CPUID_HV = 5,
    TERM_SECRETS_PAGE = 6,
    TERM_NO_SVSM = 7,
    TERM_SVSM_VMPL0 = 8,
    TERM_SVSM_CAA = 9,
    TERM_ENCRYPTION_CHECK = 10,
};

// --- the GHCB page -----------------------------------------------------------
struct ghcb_save_area {
    uint8_t reserved_0[0x1f8];
    uint64_t rax;
    uint8_t reserved_200[0x108];
    uint64_t rcx;
    uint64_t rdx;
    uint64_t rbx;
    uint8_t reserved_320[0x70];
    uint64_t sw_exit_code;
    uint64_t sw_exit_info_1;
    uint64_t sw_exit_info_2;
    uint64_t sw_scratch;
    uint8_t reserved_3b0[0x38];
    uint64_t xcr0;
};
static_assert(sizeof(ghcb_save_area) == 0x3f0);

constexpr size_t GHCB_SHARED_BUFFER_SIZE = 2032;

// Always a whole page: the MSR names it by its page address.
struct alignas(4096) ghcb {
    ghcb_save_area save;
    uint8_t valid_bitmap[16];
    uint8_t reserved_400[0x400];
    uint8_t shared_buffer[GHCB_SHARED_BUFFER_SIZE];
    uint8_t reserved_ff0[10];
    uint16_t protocol_version;
    uint32_t ghcb_usage;
};
static_assert(sizeof(ghcb) == 4096);
static_assert(offsetof(ghcb, save.rax) == 0x1f8);
static_assert(offsetof(ghcb, save.rcx) == 0x308);
static_assert(offsetof(ghcb, save.rdx) == 0x310);
static_assert(offsetof(ghcb, save.rbx) == 0x318);
static_assert(offsetof(ghcb, save.sw_exit_code) == 0x390);
static_assert(offsetof(ghcb, save.sw_exit_info_1) == 0x398);
static_assert(offsetof(ghcb, save.sw_exit_info_2) == 0x3a0);
static_assert(offsetof(ghcb, save.sw_scratch) == 0x3a8);
static_assert(offsetof(ghcb, save.xcr0) == 0x3e8);
static_assert(offsetof(ghcb, valid_bitmap) == 0x3f0);
static_assert(offsetof(ghcb, shared_buffer) == 0x800);
static_assert(offsetof(ghcb, protocol_version) == 0xffa);
static_assert(offsetof(ghcb, ghcb_usage) == 0xffc);

// A field is valid when bit (its offset / 8) of valid_bitmap is set.
#define GHCB_FIELD(f) (offsetof(ghcb, save.f))

inline void ghcb_mark_valid(ghcb *g, size_t field_offset) {
    size_t bit = field_offset / 8;
    g->valid_bitmap[bit / 8] |= (uint8_t)(1u << (bit % 8));
}
inline bool ghcb_is_valid(const ghcb *g, size_t field_offset) {
    size_t bit = field_offset / 8;
    return (g->valid_bitmap[bit / 8] >> (bit % 8)) & 1;
}
inline void ghcb_clear_valid(ghcb *g) {
    for (uint8_t &b : g->valid_bitmap)
        b = 0;
}
// Stores a field and marks it valid.
inline void ghcb_set(ghcb *g, uint64_t ghcb_save_area::*field, uint64_t value, size_t offset) {
    g->save.*field = value;
    ghcb_mark_valid(g, offset);
}
#define GHCB_SET(g, f, v) ghcb_set((g), &ghcb_save_area::f, (v), GHCB_FIELD(f))
#define GHCB_VALID(g, f) ghcb_is_valid((g), GHCB_FIELD(f))

// Every full-protocol request starts here: no exit code, nothing marked, so
// that no mark left from an earlier exchange stands for an answer to this one.
inline void ghcb_begin_request(ghcb *g) {
    g->save.sw_exit_code = 0;
    ghcb_clear_valid(g);
}
// A field the hypervisor returned. The hypervisor answers with a bitmap of
// its own; one that still carries the request's mark of sw_exit_code was
// left as the guest wrote it, and the marks in it are the guest's.
inline bool ghcb_answered(const ghcb *g, size_t field_offset) {
    return ghcb_is_valid(g, field_offset) && !ghcb_is_valid(g, GHCB_FIELD(sw_exit_code));
}
#define GHCB_ANSWERED(g, f) ghcb_answered((g), GHCB_FIELD(f))

// Exit codes.
constexpr uint64_t EXIT_RDTSC = 0x6e;
constexpr uint64_t EXIT_CPUID = 0x72;
constexpr uint64_t EXIT_IOIO = 0x7b;
constexpr uint64_t EXIT_RDTSCP = 0x87;
constexpr uint64_t EXIT_RUN_AT_VMPL = 0x80000018;
constexpr uint64_t EXIT_TERMINATION_REQUEST = 0x8000fffe;

// --- results and the #VC emulation context ------------------------------------
enum es_result : int {
    ES_OK = 0,
    ES_VMM_ERROR = 2,
    ES_EXCEPTION = 4,
    ES_RETRY = 5,
};

struct es_fault_info {
    uint64_t vector;
    uint64_t error_code;
    uint64_t cr2;
};

// One per #VC exception, on the handler's stack.
struct es_em_ctxt {
    pt_regs *regs;
    struct insn insn;
    es_fault_info fi;
};

// The hypervisor's exception request, in the processor's event-injection
// layout: vector, type, error-code-valid and valid bits, error code above.
constexpr uint64_t EVENT_VECTOR_MASK = 0xff;
constexpr uint64_t EVENT_TYPE_MASK = 7ull << 8;
constexpr uint64_t EVENT_TYPE_EXCEPTION = 3ull << 8;
constexpr uint64_t EVENT_ERROR_CODE_VALID = 1ull << 11;
constexpr uint64_t EVENT_VALID = 1ull << 31;
constexpr uint64_t EXCEPTION_UD = 6;
constexpr uint64_t EXCEPTION_GP = 13;

extern "C" {
// --- MSR protocol ------------------------------------------------------------
// Writes the request, VMGEXIT, returns what the hypervisor left in the MSR.
uint64_t ghcb_msr_exchange(uint64_t request);
// Asks the hypervisor to stop the guest with (set, code) and halts for good.
[[noreturn]] void ghcb_msr_terminate(uint32_t set, uint32_t code);

// --- full protocol -----------------------------------------------------------
// The caller has begun the request (ghcb_begin_request) and filled the other
// fields.
es_result ghcb_hypervisor_call(ghcb *g, es_em_ctxt *ctxt, uint64_t exit_code, uint64_t info1,
                               uint64_t info2);
// The hypervisor's verdict on the exit just made: ES_OK, ES_EXCEPTION when it
// asks for a #GP or #UD (filling fi, which may be null), else ES_VMM_ERROR.
es_result ghcb_exit_result(const ghcb *g, es_fault_info *fi);
// True when `event` (sw_exit_info_2 after an exit that returned 1) asks for
// a #GP or #UD exception; then fills fi (which may be null).
bool ghcb_exception_requested(uint64_t event, es_fault_info *fi);

// --- the loader's GHCB -------------------------------------------------------
extern ghcb loader_ghcb_page;
// Null until the page is prepared, null again once it is retired.
extern ghcb *loader_ghcb;
bool prepare_loader_ghcb(void);
// is_loader_ghcb_page and retire_loader_ghcb: loader_hooks.h.
}
