// Stand-in for the SEV support's SNP detection and page acceptance, compiled
// into the tests that need it so that it takes the place of the image's
// "no SNP" answers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct snp_accept_fake_state {
    bool snp = false;
    std::vector<std::pair<uint64_t, uint64_t>> accepted; // [start, end) in call order
};

snp_accept_fake_state &snp_accept_fake();
