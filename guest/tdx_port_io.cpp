// Port I/O of a TDX guest, which cannot execute IN and OUT: each access is a
// hypercall that the host carries out.
#include "guest/tdx.h"

#include "base/console.h"
#include "base/cpu_features.h"
#include "guest/loader_hooks.h"

namespace {

uint64_t port_hypercall(uint64_t size, uint64_t direction, uint16_t port, uint64_t value,
                        uint64_t *read_value) {
    tdx_module_args args{};
    args.r10 = TDVMCALL_STANDARD;
    args.r11 = TDVMCALL_INSTRUCTION_IO;
    args.r12 = size;
    args.r13 = direction;
    args.r14 = port;
    args.r15 = value;
    uint64_t status = tdx_hypercall(&args);
    *read_value = args.r11;
    return status;
}

} // namespace

extern "C" {

// A write the host refuses is dropped, as one to an absent device.
void tdx_port_out8(uint8_t value, uint16_t port) {
    uint64_t ignored;
    port_hypercall(1, TDVMCALL_PORT_WRITE, port, value, &ignored);
}

void tdx_port_out16(uint16_t value, uint16_t port) {
    uint64_t ignored;
    port_hypercall(2, TDVMCALL_PORT_WRITE, port, value, &ignored);
}

uint8_t tdx_port_in8(uint16_t port) {
    uint64_t value;
    if (port_hypercall(1, TDVMCALL_PORT_READ, port, 0, &value) != 0)
        return 0xff;
    return static_cast<uint8_t>(value);
}

void tdx_detect_hook_port_io(void) {
    uint32_t eax, ebx, ecx, edx;
    cpuid_query(TDX_CPUID_LEAF, 0, &eax, &ebx, &ecx, &edx);
    if (!tdx_signature_matches(ebx, edx, ecx))
        return;
    port_access_table.read_byte = tdx_port_in8;
    port_access_table.write_byte = tdx_port_out8;
    port_access_table.write_word = tdx_port_out16;
}
}
