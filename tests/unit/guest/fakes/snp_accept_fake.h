// Stand-in for the SEV support's SNP detection and page acceptance. It
// replaces guest/sev_detect.cpp's snp_detect_cached and guest/page_state.cpp's
// accept_range_snp by link order: compiled into the test program, its
// definitions come before guest_host's, so the tests choose SNP or not and
// see the ranges handed over without a scripted hypervisor.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct snp_accept_fake_state {
    bool snp = false;
    std::vector<std::pair<uint64_t, uint64_t>> accepted; // [start, end) in call order
};

snp_accept_fake_state &snp_accept_fake();
