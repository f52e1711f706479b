// Formats that SEV firmware leaves for the guest: the confidential-computing
// blob, the SNP CPUID page and the fields of the SNP secrets page that the
// loader reads. All come from outside and are read, never written.
#pragma once

#include "base/efi_config_tables.h"

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t CC_BLOB_SEV_HDR_MAGIC = 0x45444d41; // "AMDE"

struct cc_blob_sev_info {
    uint32_t magic;
    uint16_t version;
    uint16_t reserved;
    uint64_t secrets_phys;
    uint32_t secrets_len;
    uint32_t rsvd1;
    uint64_t cpuid_phys;
    uint32_t cpuid_len;
    uint32_t rsvd2;
};
static_assert(sizeof(cc_blob_sev_info) == 0x28);
static_assert(offsetof(cc_blob_sev_info, secrets_phys) == 0x08);
static_assert(offsetof(cc_blob_sev_info, secrets_len) == 0x10);
static_assert(offsetof(cc_blob_sev_info, cpuid_phys) == 0x18);
static_assert(offsetof(cc_blob_sev_info, cpuid_len) == 0x20);

constexpr efi_guid CC_BLOB_TABLE_GUID = {
    0x067b1f5f, 0xcf26, 0x44c5, {0x85, 0x54, 0x93, 0xd7, 0x77, 0x91, 0x2d, 0x42}};

constexpr unsigned SNP_CPUID_COUNT_MAX = 64;

struct snp_cpuid_fn {
    uint32_t eax_in;
    uint32_t ecx_in;
    uint64_t xcr0_in;
    uint64_t xss_in;
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
    uint64_t __reserved;
};
static_assert(sizeof(snp_cpuid_fn) == 48);
static_assert(offsetof(snp_cpuid_fn, xcr0_in) == 0x08);
static_assert(offsetof(snp_cpuid_fn, xss_in) == 0x10);
static_assert(offsetof(snp_cpuid_fn, eax) == 0x18);
static_assert(offsetof(snp_cpuid_fn, edx) == 0x24);

struct snp_cpuid_table {
    uint32_t count;
    uint32_t __reserved1;
    uint64_t __reserved2;
    snp_cpuid_fn fn[SNP_CPUID_COUNT_MAX];
};
static_assert(sizeof(snp_cpuid_table) == 0xc10);
static_assert(offsetof(snp_cpuid_table, fn) == 0x10);

// The CPUID page the firmware describes must be at least one page.
constexpr uint32_t SNP_CPUID_PAGE_MIN = 4096;

// SNP secrets page: 4096 bytes, of which only the SVSM fields are read.
constexpr uint32_t SNP_SECRETS_PAGE_SIZE = 4096;
constexpr uint64_t SECRETS_SVSM_SIZE = 0x148;       // u64, 0 = no SVSM
constexpr uint64_t SECRETS_SVSM_CAA = 0x150;        // u64, calling area address
constexpr uint64_t SECRETS_SVSM_GUEST_VMPL = 0x15c; // u8
