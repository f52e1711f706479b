// Reading a UEFI variable through the runtime services.
#pragma once

#include "base/efi_types.h"

// A UTF-16 literal (u"...") as the firmware's text type.
inline const efi_char16 *efi_text16(const char16_t *text) {
    return reinterpret_cast<const efi_char16 *>(text);
}

extern "C" {
// `attributes` may be null; `size` is the room in `data` on entry and the
// variable's size on return (also when the room was too small).
efi_status get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                        efi_uintn *size, void *data);
}
