// The steps of the stub's main flow that live in files of their own:
// five-level paging, kernel-image protection, initrd loading, the random
// seed and RNG, secure boot and memory overwrite, measurement and the TPM
// event log, graphics and the video option, the early PCI DMA disable,
// firmware device data and the unaccepted-memory table.
#pragma once

#include <stdint.h>

#include "base/efi_types.h"

struct boot_params;
struct screen_info;
struct memory_map_record;

// The initrd location table that load_initrd publishes.
struct vorna_efi_initrd {
    uint64_t base;
    uint64_t size;
};

extern "C" {
efi_status efi_setup_5level_paging(void);
void efi_switch_paging_levels(void);

efi_status set_kernel_code_protection(uint64_t start, uint64_t size);

// *out stays untouched when there is no initrd.
efi_status load_initrd(const void *loaded_image, uint64_t soft_limit, uint64_t hard_limit,
                       vorna_efi_initrd **out);

// efi_secureboot_mode: 1 unknown, 2 disabled, 3 enabled.
uint8_t get_secure_boot_state(void);
void request_memory_overwrite(void);
efi_status install_random_seed_table(void);
efi_status rng_get_bytes(uint64_t size, void *out);
void install_tpm_event_log(void);
efi_status measure_tagged_event(const void *data, uint64_t size, uint32_t event);

// Fills screen_info from the graphics protocols (already zeroed).
void setup_graphics(screen_info *si);
void parse_video_option(const char *text);

void disable_bridge_busmaster(void);
// PCI option ROMs, Apple device properties and set_os, memory acceptance.
void collect_firmware_device_data(boot_params *bp);

efi_status setup_unaccepted_table(uint32_t descriptor_count, memory_map_record *map);
void record_unaccepted_range(uint64_t start, uint64_t end);
}
