// The firmware services of the stub, one typed function each. Every call of
// the stub into the firmware goes through these, so that the firmware's
// width is handled in one place (efi_call.h).
#pragma once

#include "firmware_stub/efi_call.h"

extern "C" {
// The firmware's system table, in the form native64 selects.
extern const void *efi_system_table;
}

// System table fields.
uint64_t efi_systab_signature();
uint32_t efi_systab_revision();
const efi_char16 *efi_systab_fw_vendor();
// Configuration table: entry count and the address of entry `index`'s GUID
// and table.
uint64_t efi_systab_table_count();
const efi_guid *efi_config_entry_guid(uint64_t index);
uint64_t efi_config_entry_table(uint64_t index);

// Boot services.
efi_status efi_bs_allocate_pages(efi_allocate_type kind, efi_memory_type type, efi_uintn pages,
                                 efi_u64 *address);
efi_status efi_bs_free_pages(efi_u64 address, efi_uintn pages);
efi_status efi_bs_get_memory_map(efi_uintn *map_size, void *map, efi_uintn *map_key,
                                 efi_uintn *desc_size, uint32_t *desc_ver);
efi_status efi_bs_allocate_pool(efi_memory_type type, efi_uintn size, void **buffer);
efi_status efi_bs_free_pool(void *buffer);
efi_status efi_bs_handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface);
efi_status efi_bs_locate_protocol(const efi_guid *protocol, void **interface);
efi_status efi_bs_install_configuration_table(const efi_guid *guid, void *table);
efi_status efi_bs_exit_boot_services(efi_handle image, efi_uintn map_key);
efi_status efi_bs_exit(efi_handle image, efi_status status);

// Runtime services.
efi_status efi_rt_get_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t *attributes,
                               efi_uintn *size, void *data);
efi_status efi_rt_set_variable(const efi_char16 *name, const efi_guid *vendor, uint32_t attributes,
                               efi_uintn size, const void *data);

// OutputString of the system table's ConOut.
efi_status efi_con_out_output_string(const efi_char16 *text);

// EFI_LOADED_IMAGE_PROTOCOL fields.
uint64_t efi_loaded_image_options(const void *loaded_image);
uint32_t efi_loaded_image_options_size(const void *loaded_image);

// --- initrd loading ---
efi_status efi_bs_locate_device_path(const efi_guid *protocol, void **path, efi_handle *device);
uint64_t efi_loaded_image_device_handle(const void *loaded_image);
// --- end initrd loading ---

// --- graphics output ------------------------------------------------------------
// LocateHandle(search, protocol, no key): `buffer` receives the handles in
// the firmware's form (8 or 4 bytes each); null with *size 0 probes the size.
efi_status efi_bs_locate_handle(efi_locate_search_type search, const efi_guid *protocol,
                                efi_uintn *size, void *buffer);
efi_status efi_bs_stall(efi_uintn microseconds);
efi_status efi_bs_create_event(uint32_t type, efi_uintn tpl, void **event);
efi_status efi_bs_set_timer(void *event, uint32_t type, efi_u64 trigger);
// Waits for one of `count` (at most 4) events given as plain pointers.
efi_status efi_bs_wait_for_event(efi_uintn count, void *const *events, efi_uintn *index);
efi_status efi_bs_close_event(void *event);
// Handle `index` of a LocateHandle list in the firmware's form.
efi_handle efi_handle_at(const void *list, efi_uintn index);
// Bytes one handle takes in such a list.
efi_uintn efi_handle_size();

// The system table's ConIn protocol (null when absent), its WaitForKey
// event and ReadKeyStroke.
const void *efi_con_in();
void *efi_con_in_wait_for_key();
efi_status efi_con_in_read_key(efi_input_key *key);
// --- end graphics output --------------------------------------------------------

// --- early PCI DMA disable -------------------------------------------------------
efi_status efi_bs_disconnect_controller(efi_handle controller, efi_handle driver,
                                        efi_handle child);
// --- end early PCI DMA disable ---------------------------------------------------
