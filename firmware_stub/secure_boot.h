// Secure-boot state for boot_params and the memory-overwrite request.
#pragma once

#include <stdint.h>

// Values of boot_params.secure_boot.
enum efi_secureboot_mode : uint8_t {
    efi_secureboot_mode_unset = 0,
    efi_secureboot_mode_unknown = 1,
    efi_secureboot_mode_disabled = 2,
    efi_secureboot_mode_enabled = 3,
};
