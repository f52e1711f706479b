// Stands in for the SEV support's SNP detection and page acceptance until
// that support is built: no SNP guest, so nothing is accepted this way.
#include "guest/accept_memory.h"

extern "C" {

bool snp_detect_cached(void) {
    return false;
}

void accept_range_snp(uint64_t, uint64_t) {}
}
