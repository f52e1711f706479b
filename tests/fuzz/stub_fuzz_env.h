// The fake firmware of the stub's unit tests, set up for one fuzz input: the
// stub's globals back at their entry values, and a firmware with 256 MiB to
// hand out, which refuses a pool or page allocation larger than that as real
// firmware refuses one larger than its memory (the fake alone would ask the
// host for any size).
#pragma once

#include "tests/unit/firmware_stub/fake_firmware.h"

#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_options.h"

#include <cstdint>

struct stub_fuzz_firmware : fake_firmware {
    static constexpr uint64_t MEMORY = 256ull << 20;

    stub_fuzz_firmware() {
        efi_system_table = system_table();
        log_level = 0;
        stub_options = {};
        fake_pool = bs.allocate_pool;
        fake_pages = bs.allocate_pages;
        bs.allocate_pool = bounded_pool;
        bs.allocate_pages = bounded_pages;
    }

  private:
    using pool_fn = efi_status(EFIAPI *)(uint32_t, efi_uintn, void **);
    using pages_fn = efi_status(EFIAPI *)(uint32_t, uint32_t, efi_uintn, efi_u64 *);
    static inline pool_fn fake_pool;
    static inline pages_fn fake_pages;

    static EFIAPI efi_status bounded_pool(uint32_t type, efi_uintn size, void **buffer) {
        return size > MEMORY ? EFI_OUT_OF_RESOURCES : fake_pool(type, size, buffer);
    }
    static EFIAPI efi_status bounded_pages(uint32_t kind, uint32_t type, efi_uintn pages,
                                           efi_u64 *address) {
        return pages > MEMORY / 4096 ? EFI_OUT_OF_RESOURCES
                                     : fake_pages(kind, type, pages, address);
    }
};
