// Whether new page tables map the image encrypted: a random value stored
// through the current mapping must read back the same through the new one.
#include "guest/sev.h"
#include "guest/sev_insn.h"
#include "loader/cpu_ops.h"

namespace {
constexpr uint64_t CR4_PGE = 1ull << 7;
}

extern "C" {

// Initialised data: the 32-bit start-up check uses it before the image has
// cleared anything.
__attribute__((section(".data"))) uint64_t cbit_probe = 0;

uint64_t verify_cbit_mapping(uint64_t top_table) {
    if (!memory_encryption_mask || !sev_status_bits)
        return top_table;
    // No global translation of the old tables may survive the switch.
    uint64_t cr4 = cpu_read_cr4();
    cpu_write_cr4(cr4 & ~CR4_PGE);
    uint64_t value;
    while (!cpu_rdrand64(&value)) {
    }
    *static_cast<volatile uint64_t *>(&cbit_probe) = value;
    bool same = sev_probe_reads_back(top_table, &cbit_probe, value);
    cpu_write_cr4(cr4);
    if (!same)
        sev_halt_on_bad_mapping();
    return top_table;
}
}
