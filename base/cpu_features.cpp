// The loader's feature record: filled once through the CPU seams, then asked bit by bit.
#include "base/cpu_features.h"

#include "base/fpu_probe.h"

namespace {

// Local entries for the table: the address of a function in this unit needs
// no GOT slot in the position-independent image.
void probe_cpuid(uint32_t leaf, uint32_t subleaf, cpuid_regs *out) {
    cpu_cpuid(leaf, subleaf, out);
}
void probe_fpu(uint16_t *status, uint16_t *control) {
    fpu_init_and_store(status, control);
}
uint32_t read_cr0_low(void) {
    return static_cast<uint32_t>(cpu_read_cr0());
}
void write_cr0_low(uint32_t value) {
    cpu_write_cr0(value);
}

} // namespace

extern "C" {

cpu_feature_record loader_cpu_features;
uint32_t loader_cpu_vendor[3];
uint8_t loader_cpu_features_read;

void detect_cpu_features(void) {
    // Filled at run time: a static table of code addresses would need
    // relocating before the image has relocated itself.
    cpu_probe_ops ops;
    ops.cpuid = probe_cpuid;
    ops.eflags_bit_changeable = eflags_bit_changeable;
    ops.read_cr0 = read_cr0_low;
    ops.write_cr0 = write_cr0_low;
    ops.fpu_init_and_store = probe_fpu;
    read_cpu_features(ops, &loader_cpu_features, loader_cpu_vendor, &loader_cpu_features_read);
}

bool cpu_feature_present(uint32_t bit) {
    detect_cpu_features();
    if (bit / 32 >= CPU_FEATURE_WORDS)
        return false;
    return (loader_cpu_features.flags[bit / 32] >> (bit % 32)) & 1;
}

void cpuid_query(uint32_t leaf, uint32_t subleaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx,
                 uint32_t *edx) {
    cpuid_regs r;
    cpu_cpuid(leaf, subleaf, &r);
    *eax = r.eax;
    *ebx = r.ebx;
    *ecx = r.ecx;
    *edx = r.edx;
}

bool eflags_bit_changeable(uint32_t mask) {
    uint64_t before = cpu_read_flags();
    cpu_write_flags(before ^ mask);
    uint64_t after = cpu_read_flags();
    cpu_write_flags(before);
    return ((before ^ after) & mask) != 0;
}
}
