// CPUID results for an SEV-ES or SEV-SNP guest, whose CPUID instruction
// traps: from the SNP CPUID table (trusted, used whenever present, a few
// fields patched), or from the hypervisor through the GHCB MSR protocol or
// a full GHCB exit.
#pragma once

#include "guest/ghcb.h"

#include <stdint.h>

struct cpuid_leaf {
    uint32_t fn;
    uint32_t subfn;
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};
static_assert(sizeof(cpuid_leaf) == 24);

constexpr int CPUID_EINVAL = -22;
constexpr int CPUID_EIO = -5;
constexpr int CPUID_ENOTABLE = -95;

extern "C" {
// True for the leaves whose result depends on the subleaf.
bool cpuid_leaf_has_subleaves(uint32_t fn);
// Four MSR-protocol requests; 0, -22 (a subleaf it cannot carry) or -5.
int msr_protocol_cpuid(cpuid_leaf *leaf);
// From the hypervisor: the MSR protocol without a GHCB, a full exit with
// one; terminates (1, 5) on failure.
void ghcb_cpuid(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf);
// One full CPUID exit with RAX, RCX and the current XCR0; ES_OK only when the
// hypervisor returned all four registers, which go to out (RAX, RBX, RCX,
// RDX, as returned).
es_result ghcb_cpuid_exit(ghcb *g, es_em_ctxt *ctxt, uint64_t rax, uint64_t rcx, uint64_t out[4]);
// From snp_cpuid_copy: 0, -22 (inconsistent table) or -95 (no table).
int cpuid_from_snp_table(ghcb *g, es_em_ctxt *ctxt, cpuid_leaf *leaf);
}
