// Fresh fakes and guest-support state for a test or a fuzz input: what a
// boot starts with, on an SNP guest's processor unless the caller says
// otherwise. Free of the test framework, so fuzz targets use it too.
#pragma once

#include "base/cpu_features.h"
#include "guest/ghcb.h"
#include "guest/sev.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/guest/sev_insn_fake.h"
#include "tests/unit/loader/standins/standins.h"

#include <cstring>

inline void reset_sev_test_env() {
    phys_fake_reset();
    cpu_fake_reset();
    sev_fake_reset();
    halt_fake_reset();
    standins_reset();
    loader_cpu_features_read = 0;
    sev_status_bits = 0;
    memory_encryption_mask = 0;
    ghcb_protocol_level = 0;
    std::memset(&snp_cpuid_copy, 0, sizeof(snp_cpuid_copy));
    snp_max_std_leaf = snp_max_hyp_leaf = snp_max_ext_leaf = 0;
    guest_vmpl = 0;
    svsm_area_va = nullptr;
    svsm_area_pa = 0;
    snp_detected = false;
    loader_ghcb = nullptr;
    cbit_probe = 0;
    // The processor is an SNP guest's unless a test says otherwise: the SEV
    // instructions' fakes refuse what this status does not allow.
    cpu_fake().msr[MSR_SEV_STATUS] = SEV_STATUS_SEV | SEV_STATUS_ES | SEV_STATUS_SNP;
}

// The tables a firmware leaves live, for code that reads firmware-given
// pages only where they are mapped (guest/reachable.h): the first 512 GiB
// identity-mapped in 1 GiB pages, with the encryption bit in every entry
// and in CR3. The fixture memory decides the rest. Returns the page of
// 1 GiB entries, for a caller that takes a range out.
constexpr uint64_t FIRMWARE_TABLES = 0x7f0000000000ull;
inline uint64_t *firmware_identity_tables(unsigned encryption_bit) {
    uint64_t enc = encryption_bit < CBIT_NONE ? 1ull << encryption_bit : 0;
    auto *top = reinterpret_cast<uint64_t *>(phys_fake_alloc(FIRMWARE_TABLES, 2 * 4096));
    uint64_t *gib = top + 512;
    top[0] = (FIRMWARE_TABLES + 4096) | enc | 0x3;
    for (uint64_t i = 0; i < 512; i++)
        gib[i] = i << 30 | enc | 0x83;
    cpu_fake().cr3 = FIRMWARE_TABLES | enc;
    return gib;
}
