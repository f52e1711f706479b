// The once-only feature reader, free of any instruction of its own so that
// the 64-bit loader and the 16-bit setup code build it alike.
#include "base/cpu_features.h"

namespace {

constexpr uint32_t CR0_EM = 1u << 2;
constexpr uint32_t CR0_TS = 1u << 3;
constexpr uint32_t EFLAGS_ID = 1u << 21;
constexpr uint16_t FPU_CONTROL_MASK = 0x103f;
constexpr uint16_t FPU_CONTROL_AFTER_INIT = 0x003f;
constexpr uint32_t ENCRYPTION_COHERENT_EBX = 1u << 31;

constexpr uint32_t feature_mask(uint32_t bit) {
    return 1u << (bit % 32);
}

void set_feature(cpu_feature_record *record, uint32_t bit) {
    record->flags[bit / 32] |= feature_mask(bit);
}

// A working x87 leaves a clear status word and the default control word after
// FNINIT; without one the preset slots keep 0xffff.
bool fpu_present(const cpu_probe_ops &ops) {
    uint32_t cr0 = ops.read_cr0();
    if (cr0 & (CR0_EM | CR0_TS))
        ops.write_cr0(cr0 & ~(CR0_EM | CR0_TS));
    uint16_t status = 0xffff;
    uint16_t control = 0xffff;
    ops.fpu_init_and_store(&status, &control);
    return status == 0 && (control & FPU_CONTROL_MASK) == FPU_CONTROL_AFTER_INIT;
}

} // namespace

void read_cpu_features(const cpu_probe_ops &ops, cpu_feature_record *record, uint32_t vendor[3],
                       uint8_t *read_once) {
    if (*read_once)
        return;
    *read_once = 1;

    if (fpu_present(ops))
        set_feature(record, CPU_FEATURE_FPU);

    if (!ops.eflags_bit_changeable(EFLAGS_ID))
        return; // no CPUID

    cpuid_regs r;
    ops.cpuid(0, 0, &r);
    uint32_t max_leaf = r.eax;
    vendor[0] = r.ebx;
    vendor[1] = r.edx;
    vendor[2] = r.ecx;

    if (max_leaf >= 1 && max_leaf <= 0xffff) {
        ops.cpuid(1, 0, &r);
        // The probe's fpu bit stays: the x87 was found working, whatever
        // EDX says.
        record->flags[0] = r.edx | (record->flags[0] & feature_mask(CPU_FEATURE_FPU));
        record->flags[4] = r.ecx;
        record->family = record->level = static_cast<int32_t>((r.eax >> 8) & 0xf);
        record->model = static_cast<int32_t>((r.eax >> 4) & 0xf);
        if (record->family >= 6)
            record->model += static_cast<int32_t>((r.eax >> 12) & 0xf0);
    }

    // Leaves 7 and 0x8000001f go by the raw maximum, even a bogus one.
    if (max_leaf >= 7) {
        ops.cpuid(7, 0, &r);
        record->flags[16] = r.ecx;
    }

    ops.cpuid(0x80000000, 0, &r);
    uint32_t max_ext = r.eax;
    if (max_ext >= 0x80000001 && max_ext <= 0x8000ffff) {
        ops.cpuid(0x80000001, 0, &r);
        record->flags[1] = r.edx;
        record->flags[6] = r.ecx;
    }

    if (max_ext >= 0x8000001f) {
        ops.cpuid(0x8000001f, 0, &r);
        if (r.ebx & ENCRYPTION_COHERENT_EBX)
            set_feature(record, CPU_FEATURE_COHERENT_ENCRYPTION);
    }
}
