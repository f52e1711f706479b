// Basic UEFI types, status codes and the memory map's records, as the stub
// uses them and the loader reads them in the map the stub hands over.
//
// Width convention: `efi_uintn` (UINTN) and `efi_u64` (UINT64, physical
// addresses) are both 64 bits in the 64-bit form, but they are distinct C++
// types, so that the 32-bit form can tell one 32-bit word from two when it
// splits the arguments of a call.
#pragma once

#include <stddef.h>
#include <stdint.h>

using efi_status = unsigned long;   // UINTN-sized; the error bit is the top bit
using efi_uintn = unsigned long;    // UINTN
using efi_u64 = unsigned long long; // UINT64 and EFI_PHYSICAL_ADDRESS
using efi_handle = void *;
using efi_char16 = uint16_t;

static_assert(sizeof(efi_uintn) == 8 && sizeof(efi_u64) == 8);

constexpr efi_status EFI_ERROR_BIT = 1ul << 63;
constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr efi_status EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr efi_status EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr efi_status EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr efi_status EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr efi_status EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr efi_status EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr efi_status EFI_TIMEOUT = EFI_ERROR_BIT | 18;

// 32-bit firmware reports the error bit as bit 31; the code below it is the
// same. Widening moves bit 31 to bit 63; narrowing ORs the two halves.
constexpr efi_status efi_status_widen(uint32_t status) {
    return (status & 0x80000000u) ? (EFI_ERROR_BIT | (status & 0x7fffffffu)) : status;
}
constexpr uint32_t efi_status_narrow(efi_status status) {
    return static_cast<uint32_t>(status) | static_cast<uint32_t>(status >> 32);
}

struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

inline bool efi_guid_equal(const efi_guid &a, const efi_guid &b) {
    return __builtin_memcmp(&a, &b, sizeof a) == 0;
}

// Memory types and allocation kinds the stub passes.
enum efi_memory_type : uint32_t {
    EFI_RESERVED_MEMORY_TYPE = 0,
    EFI_LOADER_CODE = 1,
    EFI_LOADER_DATA = 2,
    EFI_BOOT_SERVICES_CODE = 3,
    EFI_BOOT_SERVICES_DATA = 4,
    EFI_RUNTIME_SERVICES_CODE = 5,
    EFI_RUNTIME_SERVICES_DATA = 6,
    EFI_CONVENTIONAL_MEMORY = 7,
    EFI_UNUSABLE_MEMORY = 8,
    EFI_ACPI_RECLAIM_MEMORY = 9,
    EFI_ACPI_MEMORY_NVS = 10,
    EFI_MEMORY_MAPPED_IO = 11,
    EFI_MEMORY_MAPPED_IO_PORT_SPACE = 12,
    EFI_PAL_CODE = 13,
    EFI_PERSISTENT_MEMORY = 14,
    EFI_UNACCEPTED_MEMORY = 15,
};

enum efi_allocate_type : uint32_t {
    EFI_ALLOCATE_ANY_PAGES = 0,
    EFI_ALLOCATE_MAX_ADDRESS = 1,
    EFI_ALLOCATE_ADDRESS = 2,
};

enum efi_locate_search_type : uint32_t {
    EFI_ALL_HANDLES = 0,
    EFI_BY_REGISTER_NOTIFY = 1,
    EFI_BY_PROTOCOL = 2,
};

constexpr efi_u64 EFI_PAGE_SIZE = 4096;
constexpr efi_u64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr efi_u64 EFI_MEMORY_SP = 0x40000;
// Attribute bit 20: memory the stub never places the kernel core in.
constexpr efi_u64 EFI_MEMORY_BIT20 = 0x100000;

// EFI_MEMORY_DESCRIPTOR; the firmware's stride (desc_size) may exceed it.
struct efi_memory_desc_t {
    uint32_t type;
    uint32_t pad;
    uint64_t phys_addr;
    uint64_t virt_addr;
    uint64_t num_pages;
    uint64_t attribute;
};
static_assert(sizeof(efi_memory_desc_t) == 40);
static_assert(__builtin_offsetof(efi_memory_desc_t, phys_addr) == 0x08);
static_assert(__builtin_offsetof(efi_memory_desc_t, virt_addr) == 0x10);
static_assert(__builtin_offsetof(efi_memory_desc_t, num_pages) == 0x18);
static_assert(__builtin_offsetof(efi_memory_desc_t, attribute) == 0x20);
