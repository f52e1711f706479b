// The loader's calls into confidential-guest support (SEV, SEV-ES, SEV-SNP),
// and the stub option that the placement asks about. Until that support is
// built, loader_hooks_none.cpp answers "no guest": nothing is encrypted, no
// GHCB page exists, and specific-purpose memory stays reserved.
#pragma once

#include <stdint.h>

struct pt_regs;

extern "C" {
// Copy of the SEV status MSR (bit 1: SEV-ES, bit 2: SNP); 0 without SEV.
extern uint64_t sev_status_bits;
// Page-table bit that marks encrypted memory; 0 without SEV.
extern uint64_t memory_encryption_mask;

// True unless the "efi" option said "nosoftreserve".
bool soft_reserve_enabled(void);

// Maps the confidential-computing tables under the new top-level table and
// checks the encryption bit there; returns the table.
uint64_t map_sev_tables_and_verify(uint64_t top_table);
void enforce_supported_sev_features(void);

void make_page_shared(uint64_t page);
void make_page_private(uint64_t page);

void vc_handler_cpuid_only(pt_regs *regs, uint64_t exit_code);
void vc_handler_full(pt_regs *regs, uint64_t exit_code);

bool is_loader_ghcb_page(uint64_t address);
void retire_loader_ghcb(void);
}
