// Stand-in SNP detection and page acceptance for the acceptance tests.
#include "tests/unit/guest/fakes/snp_accept_fake.h"

#include "guest/accept_memory.h"

namespace {
snp_accept_fake_state state;
}

snp_accept_fake_state &snp_accept_fake() {
    return state;
}

extern "C" {

bool snp_detect_cached(void) {
    return state.snp;
}

void accept_range_snp(uint64_t start, uint64_t end) {
    state.accepted.emplace_back(start, end);
}
}
