// The confidential-guest support as the loader sees it: every call the
// loader makes into guest/ (SEV set-up and the state it leaves, the
// page-state changes around an encryption change, the #VC handlers and the
// loader's GHCB page, TDX port I/O, memory acceptance) and the 32-bit
// routines of the start-up code. The loader includes nothing else of guest/,
// so a new call from the loader into the guest support is declared here.
#pragma once

#include <stdint.h>

struct pt_regs;
struct boot_params;

// Bits of the SEV status MSR and of its copy.
constexpr uint64_t SEV_STATUS_SEV = 1ull << 0;
constexpr uint64_t SEV_STATUS_ES = 1ull << 1;
constexpr uint64_t SEV_STATUS_SNP = 1ull << 2;

extern "C" {
// Copy of the SEV status MSR; 0 without SEV.
extern uint64_t sev_status_bits;
// Page-table bit that marks encrypted memory; 0 without SEV.
extern uint64_t memory_encryption_mask;

// Maps the confidential-computing tables under the new top-level table and
// checks the encryption bit there; returns the table.
uint64_t map_sev_tables_and_verify(uint64_t top_table);
void enforce_supported_sev_features(void);

void make_page_shared(uint64_t page);
void make_page_private(uint64_t page);

// #VC: the frame and the exit code; return only when the instruction was
// served (ip moved past it, or left on it to trap again).
void vc_handler_cpuid_only(pt_regs *regs, uint64_t exit_code);
void vc_handler_full(pt_regs *regs, uint64_t exit_code);

bool is_loader_ghcb_page(uint64_t address);
void retire_loader_ghcb(void);

// Called by the 64-bit start-up code before the image moves; bp may be null.
// Without SEV it clears the record's cc_blob_address.
void sev_setup(boot_params *bp);
// Replaces the slots of port_access_table on a TDX guest.
void tdx_detect_hook_port_io(void);
// True when the firmware left a table of memory not yet accepted.
bool find_unaccepted_table(void);
// Accepts every recorded unit of the table that overlaps [start, start + size).
void accept_recorded_range(uint64_t start, uint64_t size);
}

// 32-bit routines that the 32-bit start-up entry calls (32-bit code, so not
// declared for C++), before the image knows much more than its own address.
// Each preserves EBX, ESI, EDI and EBP.
//   load_idt_32       installs the 32-bit #VC handler and an NMI gate that
//                     returns at once, and loads the IDT
//   cbit_position_32  EAX = the encryption-bit position, 0 without SEV
//   check_cbit_32     returns only when the new tables map memory encrypted
//                     (called with them in CR3, paging still off)
