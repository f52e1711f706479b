// The setup code's feature record, filled by the shared reader through the setup code's
// instructions.
#include "realmode/cpu_flags.h"

#include "realmode/cpu_insn.h"

cpu_feature_record rm_cpu;
uint32_t rm_cpu_vendor[3];
uint8_t rm_cpu_flags_read;

static constexpr cpu_probe_ops rm_probe_ops = {
    rm_cpuid, rm_eflags_bit_changeable, rm_read_cr0, rm_write_cr0, rm_fpu_init_words,
};

void rm_read_cpu_flags(void) {
    read_cpu_features(rm_probe_ops, &rm_cpu, rm_cpu_vendor, &rm_cpu_flags_read);
}
