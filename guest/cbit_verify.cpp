// Whether new page tables map the image encrypted: a random value stored
// through the current mapping must read back the same through the new one.
#include "base/cpu_features.h"
#include "base/cpu_ops.h"
#include "base/halt.h"
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "guest/sev_insn.h"

namespace {
constexpr uint64_t CR4_PGE = 1ull << 7;
}

extern "C" {

// Initialised data: the 32-bit start-up check uses it before the image has
// cleared anything.
__attribute__((section(".data"))) uint64_t cbit_probe = 0;

void encryption_check_failed(void) {
    if (sev_status_bits & SEV_STATUS_ES)
        ghcb_msr_terminate(TERM_SET_SYSTEM, TERM_ENCRYPTION_CHECK);
    halt_forever();
}

uint64_t verify_cbit_mapping(uint64_t top_table) {
    if (!memory_encryption_mask || !sev_status_bits)
        return top_table;
    // Without a random value the check proves nothing, and a processor
    // whose RDRAND never succeeds must not hang the boot in silence.
    if (!cpu_feature_present(CPU_FEATURE_RDRAND))
        encryption_check_failed();
    uint64_t value = 0;
    unsigned tries = 0;
    while (!cpu_rdrand64(&value))
        if (++tries == RDRAND_TRIES)
            encryption_check_failed();
    // No global translation of the old tables may survive the switch.
    uint64_t cr4 = cpu_read_cr4();
    cpu_write_cr4(cr4 & ~CR4_PGE);
    *static_cast<volatile uint64_t *>(&cbit_probe) = value;
    bool same = sev_probe_reads_back(top_table, &cbit_probe, value);
    cpu_write_cr4(cr4);
    if (!same)
        sev_halt_on_bad_mapping();
    return top_table;
}
}
