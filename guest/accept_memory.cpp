// Memory acceptance: on TDX through the TDX module's page-accept call, on
// SEV-SNP through page validation.
#include "guest/accept_memory.h"

#include "base/console.h"
#include "base/cpu_ops.h"
#include "guest/tdx.h"
#include "guest/tdx_insn.h"

namespace {

constexpr uint64_t PAGE_4K = 0x1000;
constexpr uint64_t PAGE_2M = 0x200000;
constexpr uint64_t PAGE_1G = 0x40000000;

// Page-size levels of the page-accept call, carried in RCX's low bits.
enum : uint64_t {
    TDX_LEVEL_4K = 0,
    TDX_LEVEL_2M = 1,
    TDX_LEVEL_1G = 2,
};

bool tdx_accept_page(uint64_t address, uint64_t level) {
    tdx_module_args args{};
    args.rcx = address | level;
    return tdcall_basic(TDG_MEM_PAGE_ACCEPT, &args) == 0;
}

// The largest page that starts at `start`, fits in `len` bytes and that the
// TDX module accepts; 0 when not even a 4 KiB page is accepted.
uint64_t tdx_accept_largest(uint64_t start, uint64_t len) {
    static constexpr struct {
        uint64_t size, level;
    } sizes[] = {{PAGE_1G, TDX_LEVEL_1G}, {PAGE_2M, TDX_LEVEL_2M}, {PAGE_4K, TDX_LEVEL_4K}};
    for (const auto &s : sizes)
        if ((start & (s.size - 1)) == 0 && len >= s.size && tdx_accept_page(start, s.level))
            return s.size;
    return 0;
}

} // namespace

extern "C" {

bool tdx_checked;
bool tdx_guest;

bool tdx_accept_range(uint64_t start, uint64_t end) {
    while (start < end) {
        uint64_t accepted = tdx_accept_largest(start, end - start);
        if (accepted == 0)
            return false;
        start += accepted;
    }
    return true;
}

void accept_memory_range(uint64_t start, uint64_t end) {
    if (!tdx_checked) {
        cpuid_regs r;
        cpu_cpuid(TDX_CPUID_LEAF, 0, &r);
        tdx_guest = tdx_signature_matches(r.ebx, r.edx, r.ecx);
        tdx_checked = true;
    }
    if (tdx_guest) {
        if (!tdx_accept_range(start, end))
            fatal_error_fmt("TDX: Failed to accept memory\n");
        return;
    }
    if (snp_detect_cached()) {
        accept_range_snp(start, end);
        return;
    }
    fatal_error("Cannot accept memory: unknown platform\n");
}
}
