// The PE entry's own work: the boot record and the command line that the
// firmware's loaded-image protocol gives, then the main flow.
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/load_options.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"

extern "C" [[noreturn]] void pe_image_entry_main(efi_handle image, const void *system_table) {
    efi_system_table = system_table;
    if (efi_systab_signature() != EFI_SYSTEM_TABLE_SIGNATURE)
        exit_to_firmware(image, EFI_INVALID_PARAMETER);

    efi_status status =
        efi_bs_handle_protocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &efi_loaded_image);
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        exit_to_firmware(image, status);
    }

    uint64_t record = 0;
    status = allocate_pages_below(sizeof(boot_params), &record, ~0ull);
    if (status != EFI_SUCCESS)
        exit_to_firmware(image, status);
    auto *bp = reinterpret_cast<boot_params *>(record);
    __builtin_memset(bp, 0, sizeof *bp);
    // The magic tells the kernel core that the header fields below are set.
    bp->hdr.header = SETUP_HEADER_MAGIC;
    bp->hdr.type_of_loader = STUB_TYPE_OF_LOADER;
    bp->hdr.root_flags = 1;
    bp->hdr.vid_mode = 0xffff;
    bp->hdr.initrd_addr_max = STUB_INITRD_ADDR_MAX;

    uint32_t cmdline_size = 0;
    char *cmdline = convert_load_options(efi_loaded_image, &cmdline_size);
    if (!cmdline) {
        free_pages(sizeof(boot_params), record);
        exit_to_firmware(image, EFI_OUT_OF_RESOURCES);
    }
    const uint64_t cmdline_address = reinterpret_cast<uint64_t>(cmdline);
    bp->hdr.cmd_line_ptr = static_cast<uint32_t>(cmdline_address);
    bp->ext_cmd_line_ptr = static_cast<uint32_t>(cmdline_address >> 32);

    pe_owned_record = record;
    pe_owned_cmdline = cmdline_address;
    efi_stub_entry(image, system_table, bp);
}
