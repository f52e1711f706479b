// Leaving the firmware's boot services, and the e820 table after it.
#pragma once

#include "boot/boot_params.h"
#include "firmware_stub/memory_map.h"

struct exit_boot_context {
    boot_params *bp;
    efi_info *info;
};

using exit_boot_callback_fn = efi_status (*)(memory_map_record *map, void *context);

extern "C" {
// Set once ExitBootServices has been called, successfully or not: from then
// on the firmware allows nothing but GetMemoryMap and ExitBootServices.
extern bool exit_boot_services_called;

// Ends boot services (retrying once on a changed map) and converts the final
// map into the record's e820 table. A conversion that lacks room, with the
// firmware already gone, stops the processor.
efi_status exit_boot(efi_handle image, boot_params *bp);
efi_status exit_boot_services_with_retry(efi_handle image, void *context,
                                         exit_boot_callback_fn callback);
// Describes the map in efi_info (context: exit_boot_context). Always succeeds.
efi_status exit_boot_callback(memory_map_record *map, void *context);
}
