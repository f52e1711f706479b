// The stub's main flow, from either entry to the jump into the kernel core.
#pragma once

#include "base/efi_types.h"
#include "boot/boot_params.h"

constexpr uint64_t KERNEL_REGION_ALIGN = 0x200000;
constexpr uint64_t KERNEL_CODE_PROTECT_SIZE = 0x1000000;

// The setup_header values of a record that the PE entry builds.
constexpr uint8_t STUB_TYPE_OF_LOADER = 0x21;
constexpr uint32_t STUB_INITRD_ADDR_MAX = 0x7fffffff;

constexpr unsigned KASLR_WORD_SLOT = 14;
extern const char kaslr_disabling_words[3][KASLR_WORD_SLOT];

extern "C" {
extern void *efi_loaded_image;
extern void *efi_dxe_services;
extern void *efi_memory_attribute;
extern const char *kaslr_disabling_word;

// Ownership the PE entry hands to the main flow: its record page and
// command line, given back to the firmware when the boot fails.
extern uint64_t pe_owned_record;
extern uint64_t pe_owned_cmdline;

[[noreturn]] void efi_stub_entry(efi_handle image, const void *system_table, boot_params *bp);
// Body of the PE entry, after self-relocation.
[[noreturn]] void pe_image_entry_main(efi_handle image, const void *system_table);
[[noreturn]] void exit_to_firmware(efi_handle image, efi_status status);
void *find_config_table(efi_guid guid);
void decompress_error_callback(const char *message);

// The first of "mem=", "memmap=", "hugepages=" that appears as an option of
// its own (at the start or after a space), or null.
const char *find_kaslr_disabling_word(const char *cmdline);
// Virtual offset for the kernel core from the seed's upper half.
uint64_t kernel_virtual_offset(uint64_t seed, uint64_t core_mem_size);
}
