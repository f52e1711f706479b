// The hypercall to the host of a TDX guest, its fatal stop, and the CPUID
// signature of the TDX module.
#include "guest/tdx.h"

#include "base/console.h"
#include "guest/tdx_insn.h"

namespace {

// "IntelTDX    " as CPUID returns it in EBX, EDX, ECX.
constexpr uint32_t TDX_SIGNATURE_EBX = 0x65746e49; // "Inte"
constexpr uint32_t TDX_SIGNATURE_EDX = 0x5844546c; // "lTDX"
constexpr uint32_t TDX_SIGNATURE_ECX = 0x20202020; // "    "

} // namespace

extern "C" {

bool tdvmcall_stopping;

bool tdx_signature_matches(uint32_t ebx, uint32_t edx, uint32_t ecx) {
    return ebx == TDX_SIGNATURE_EBX && edx == TDX_SIGNATURE_EDX && ecx == TDX_SIGNATURE_ECX;
}

void tdvmcall_failed_stop(void) {
    tdvmcall_stopping = true;
    fatal_error("TDVMCALL failed. TDX module bug?");
}

uint64_t tdx_hypercall(tdx_module_args *args) {
    args->rcx = TDVMCALL_EXPOSE_REGS_MASK;
    if (tdcall_saved_regs(TDG_VP_VMCALL, args) == 0)
        return args->r10;
    if (!tdvmcall_stopping)
        tdvmcall_failed_stop();
    // While the stop is printed: report a refusal, so that writes are
    // dropped and reads yield an absent device.
    return ~uint64_t{0};
}
}
