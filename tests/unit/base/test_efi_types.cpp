// Tests of the status conversions between 32-bit and 64-bit firmware.
#include "base/efi_types.h"

#include <gtest/gtest.h>

TEST(efi_status_width, widening_moves_bit_31_to_bit_63) {
    const struct {
        uint32_t in;
        efi_status out;
    } cases[] = {
        {0x80000005u, EFI_BUFFER_TOO_SMALL},
        {0x80000002u, EFI_INVALID_PARAMETER},
        {0x8000000eu, EFI_NOT_FOUND},
        {0x80000000u, EFI_ERROR_BIT},
        {0xffffffffu, EFI_ERROR_BIT | 0x7fffffffu},
        {0u, EFI_SUCCESS},
        {4u, 4u}, // a warning code: no error bit
        {0x7fffffffu, 0x7fffffffu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(efi_status_widen(c.in), c.out) << std::hex << c.in;
}

TEST(efi_status_width, narrowing_ors_the_halves) {
    const struct {
        efi_status in;
        uint32_t out;
    } cases[] = {
        {EFI_INVALID_PARAMETER, 0x80000002u},
        {EFI_LOAD_ERROR, 0x80000001u},
        {EFI_SUCCESS, 0u},
        {4u, 4u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(efi_status_narrow(c.in), c.out) << std::hex << c.in;
    // Round trip of every 32-bit error code the stub names.
    for (uint32_t code : {1u, 2u, 3u, 5u, 6u, 9u, 14u, 18u})
        EXPECT_EQ(efi_status_narrow(efi_status_widen(0x80000000u | code)), 0x80000000u | code);
}
