#include "realmode/cpu_flags.h"

#include "realmode/cpu_insn.h"

cpu_feature_record rm_cpu;
uint32_t rm_cpu_vendor[3];
uint8_t rm_cpu_flags_read;

constexpr uint32_t CR0_EM = 1u << 2;
constexpr uint32_t CR0_TS = 1u << 3;
constexpr uint32_t EFLAGS_ID = 1u << 21;

static bool has_fpu(void) {
    uint32_t cr0 = rm_read_cr0();
    if (cr0 & (CR0_EM | CR0_TS))
        rm_write_cr0(cr0 & ~(CR0_EM | CR0_TS));
    uint16_t status, control;
    rm_fpu_init_words(&status, &control);
    return status == 0 && (control & 0x103f) == 0x003f;
}

void rm_read_cpu_flags(void) {
    if (rm_cpu_flags_read)
        return;
    rm_cpu_flags_read = 1;

    if (has_fpu())
        rm_set_cpu_bit(X86_FEATURE_FPU);

    if (!rm_eflags_bit_changeable(EFLAGS_ID))
        return;

    rm_cpuid_regs r;
    rm_cpuid(0, 0, &r);
    uint32_t max_leaf = r.eax;
    rm_cpu_vendor[0] = r.ebx;
    rm_cpu_vendor[1] = r.edx;
    rm_cpu_vendor[2] = r.ecx;

    if (max_leaf >= 1 && max_leaf <= 0xffff) {
        rm_cpuid(1, 0, &r);
        rm_cpu.flags[0] = r.edx;
        rm_cpu.flags[4] = r.ecx;
        rm_cpu.level = rm_cpu.family = int32_t((r.eax >> 8) & 0xf);
        rm_cpu.model = int32_t((r.eax >> 4) & 0xf);
        if (rm_cpu.family > 5)
            rm_cpu.model += int32_t((r.eax >> 12) & 0xf0);
    }

    // Tested on the raw maximum, also when it was out of range above.
    if (max_leaf >= 7) {
        rm_cpuid(7, 0, &r);
        rm_cpu.flags[16] = r.ecx;
    }

    rm_cpuid(0x80000000, 0, &r);
    uint32_t max_ext = r.eax;
    if (max_ext >= 0x80000001 && max_ext <= 0x8000ffff) {
        rm_cpuid(0x80000001, 0, &r);
        rm_cpu.flags[1] = r.edx;
        rm_cpu.flags[6] = r.ecx;
    }

    if (max_ext >= 0x8000001f) {
        rm_cpuid(0x8000001f, 0, &r);
        if (r.ebx & (1u << 31))
            rm_set_cpu_bit(X86_FEATURE_SEV_BIT31);
    }
}
