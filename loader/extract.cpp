// The loader's main routine on the boot-protocol road, and its steps.
#include "loader/extract.h"

#include "base/cmdline.h"
#include "base/console.h"
#include "base/output_region.h"
#include "base/port_io.h"
#include "base/startup_layout.h"
#include "guest/loader_hooks.h"
#include "loader/boot_heap.h"
#include "loader/exceptions.h"
#include "loader/firmware_tables.h"
#include "loader/payload.h"
#include "loader/placement.h"
#include "loader/unpack.h"

// The loader's gates and the kernel core's entry use the start-up table.
static_assert(LOADER_CODE_SELECTOR == STARTUP_CODE64_SEL);

namespace {

constexpr uint8_t VIDEO_MODE_MONOCHROME = 7;
constexpr uintptr_t MONOCHROME_TEXT_MEMORY = 0xb0000;
constexpr uintptr_t COLOUR_TEXT_MEMORY = 0xb8000;
constexpr int MONOCHROME_CRTC_PORT = 0x3b4;
constexpr int COLOUR_CRTC_PORT = 0x3d4;

} // namespace

void report_stray_nmis() {
    if (stray_nmi_count == 0)
        return;
    early_console_write("Spurious early NMIs ignored: ");
    early_console_write_number(static_cast<uint64_t>(stray_nmi_count), 10, 1);
    early_console_write("\n");
}

bool memory_encryption_requested() {
    // Two words: the later one decides; no command line gives -1 for both.
    int on = find_option_flag("mem_encrypt=on");
    int off = find_option_flag("mem_encrypt=off");
    return on > off;
}

void setup_text_screen(const screen_info &screen) {
    screen_lines = screen.orig_video_lines;
    screen_cols = screen.orig_video_cols;
    const bool mono = screen.orig_video_mode == VIDEO_MODE_MONOCHROME;
    text_video_mem =
        reinterpret_cast<uint8_t *>(mono ? MONOCHROME_TEXT_MEMORY : COLOUR_TEXT_MEMORY);
    vga_crtc_port = mono ? MONOCHROME_CRTC_PORT : COLOUR_CRTC_PORT;
}

const char *destination_error(uint64_t output, uint64_t virtual_offset, uint64_t heap_address,
                              uint64_t needed) {
    if (output & (EXTRACT_ALIGN - 1))
        return "Destination physical address inappropriately aligned";
    if (virtual_offset & (EXTRACT_ALIGN - 1))
        return "Destination virtual address inappropriately aligned";
    if (heap_address >= DESTINATION_ADDRESS_LIMIT)
        return "Destination address too large";
    if (virtual_offset > CORE_KERNEL_MAPPING_SIZE ||
        needed > CORE_KERNEL_MAPPING_SIZE - virtual_offset)
        return "Destination virtual address is beyond the kernel mapping area";
    return nullptr;
}

extern "C" uint64_t run_kernel_extraction(boot_params *bp, uint64_t output) {
    bp->hdr.loadflags &= static_cast<uint8_t>(~KASLR_FLAG);
    active_boot_params = bp;
    // Unrelocated unless the placement randomises it.
    uint64_t virtual_offset = CORE_LINK_PHYS;

    // Before the scrub, which may clear the command line's upper address half.
    if (memory_encryption_requested())
        bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;
    scrub_boot_params(bp);

    setup_text_screen(bp->screen_info);
    port_access_table.read_byte = port_read_byte;
    port_access_table.write_byte = port_write_byte;
    port_access_table.write_word = port_write_word;
    tdx_detect_hook_port_io();
    setup_early_console();

    // The start-up code left the image in place instead of moving it into
    // memory that is not there; nothing has used the region yet.
    if (!output_region_is_ram(bp, output)) {
        const output_region_mib mib = output_region_in_mib(bp, output);
        fatal_error_fmt(OUTPUT_REGION_NOT_RAM, mib.first, mib.end);
    }

    bp->acpi_rsdp_addr = find_acpi_root_pointer();

    boot_heap_start = boot_heap;
    boot_heap_end = boot_heap + BOOT_HEAP_SIZE;

    // The region the image claims from the output: the start-up code moved
    // the image to its top, and the build sized it for the decompressed data
    // and the core's memory image. Acceptance, placement and the checks all
    // use this one size.
    const payload_layout payload = image_payload();
    const uint64_t needed = bp->hdr.init_size;
    pick_random_placement(reinterpret_cast<uint64_t>(payload.frame), payload.length, &output,
                          needed, &virtual_offset);

    if (const char *error = destination_error(output, virtual_offset,
                                              reinterpret_cast<uint64_t>(boot_heap), needed))
        fatal_error(error);

    if (find_unaccepted_table())
        accept_recorded_range(output, needed);

    // The unpacker switches SSE on and the decoder's canary in around the
    // library call; with fatal_error as callback it cannot return -1.
    const int64_t entry_offset = unpack_load_relocate(output, virtual_offset, fatal_error);

    teardown_exception_table();
    report_stray_nmis();
    return output + static_cast<uint64_t>(entry_offset);
}
