// Files named by an option of the load options, loaded end to end into one
// block of firmware pages.
#pragma once

#include "base/efi_types.h"

extern "C" {
// Kept once found; a failed lookup is tried again at the next name.
extern const void *device_path_from_text;

// Loads every file that `option` (UTF-16, `option_bytes` long) names in the
// load options of `loaded_image`. EFI_SUCCESS with the block stored when at
// least one byte was loaded; EFI_NOT_READY with base and size 0 when none
// was; after any other failure nothing stays allocated and the outputs are
// untouched.
efi_status load_cmdline_files(const void *loaded_image, const efi_char16 *option,
                              uint64_t option_bytes, uint64_t soft_limit, uint64_t hard_limit,
                              uint64_t *out_base, uint64_t *out_size);
}
