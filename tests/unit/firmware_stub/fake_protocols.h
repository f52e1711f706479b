// Fakes of the firmware interfaces the stub's randomness and image
// protection use: the RNG protocol, the memory-attribute protocol and the
// DXE services table. Each records its calls and answers as scripted.
#pragma once

#include "firmware_stub/efi_tables.h"

#include <cstdint>
#include <vector>

struct fake_rng {
    efi_rng_protocol_t<efi_form64> protocol{}; // first: the interface pointer is this
    struct call {
        bool raw; // EFI_RNG_ALGORITHM_RAW asked for; otherwise the default (null)
        uint64_t size;
    };
    std::vector<call> calls;
    efi_status raw_status = EFI_SUCCESS;
    efi_status default_status = EFI_SUCCESS;
    uint8_t next_byte = 0x11; // bytes handed out count up from here

    fake_rng();
};

struct fake_memory_attribute {
    efi_memory_attribute_t<efi_form64> protocol{};
    struct call {
        bool set; // SetMemoryAttributes; otherwise ClearMemoryAttributes
        uint64_t base, length, attributes;
    };
    std::vector<call> calls;
    efi_status set_status = EFI_SUCCESS;
    efi_status clear_status = EFI_SUCCESS;

    fake_memory_attribute();
};

struct fake_dxe_services {
    efi_dxe_services_t<efi_form64> table{};
    // The GCD map: GetMemorySpaceDescriptor answers with the descriptor
    // that holds the address.
    std::vector<efi_gcd_memory_space_desc_t<efi_form64>> map;
    std::vector<uint64_t> lookups;
    struct call {
        uint64_t base, length, attributes;
    };
    std::vector<call> set_calls;
    efi_status set_status = EFI_SUCCESS;
    // Lookups answered before GetMemorySpaceDescriptor fails (-1: never).
    int lookup_budget = -1;
    // Answer every lookup with the first descriptor, wherever the address.
    bool answer_first = false;

    fake_dxe_services();
    ~fake_dxe_services();
    fake_dxe_services(const fake_dxe_services &) = delete;
    fake_dxe_services &operator=(const fake_dxe_services &) = delete;
};

efi_gcd_memory_space_desc_t<efi_form64> fake_gcd(uint64_t base, uint64_t length, uint32_t type,
                                                 uint64_t attributes);
