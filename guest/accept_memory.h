// Acceptance of memory that the firmware of a confidential guest handed
// over unaccepted, on TDX or SEV-SNP.
#pragma once

#include <stdint.h>

extern "C" {
// The TDX test runs once, on the first acceptance.
extern bool tdx_checked;
extern bool tdx_guest;

// Accepts the physical range [start, end); returns only on success.
void accept_memory_range(uint64_t start, uint64_t end);
// Accepts [start, end) on TDX in the largest pages that fit, falling back
// to smaller ones where the TDX module refuses; false when some part cannot
// be accepted even in 4 KiB pages.
bool tdx_accept_range(uint64_t start, uint64_t end);

// Provided by the SEV support: SNP detection that works before its set-up
// has run, and the acceptance of [start, end) page by page on SNP.
bool snp_detect_cached(void);
void accept_range_snp(uint64_t start, uint64_t end);
}
