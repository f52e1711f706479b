// The setup code's main sequence, from the copied header to the protected-mode switch.
#include "realmode/main.h"

#include "base/output_region.h"
#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/cmdline.h"
#include "realmode/console.h"
#include "realmode/cpu_check.h"
#include "realmode/cpu_flags.h"
#include "realmode/cpu_insn.h"
#include "realmode/edd.h"
#include "realmode/heap.h"
#include "realmode/ist.h"
#include "realmode/keyboard.h"
#include "realmode/memory_map.h"
#include "realmode/pmode.h"
#include "realmode/port_ops.h"
#include "realmode/seg_mem.h"
#include "realmode/serial_console.h"
#include "realmode/setup_layout.h"
#include "realmode/string_ops.h"
#include "realmode/video.h"

const char rm_no_signature_text[] = "\aNo setup signature found...\r\n";

void rm_no_setup_signature(void) {
    for (const char *msg = rm_no_signature_text; *msg; ++msg)
        rm_bios_putchar(*msg);
    rm_halt();
}

void rm_adopt_old_cmdline(void) {
    setup_header &h = rm_boot_params.hdr;
    uint16_t ds = rm_ds();
    // rm_rdfs16 reads through FS, so FS must point at the setup segment first.
    rm_set_fs(ds);
    // A command line pointer already set by the loader takes precedence over the old convention.
    if (h.cmd_line_ptr || rm_rdfs16(OLD_CL_MAGIC_OFF) != OLD_CL_MAGIC)
        return;
    uint16_t off = rm_rdfs16(OLD_CL_OFFSET_OFF);
    // An offset inside the moved setup area belongs to the setup segment, others to 0x9000. With
    // setup_move_size 0x8000, offset 0xa000 gives linear address 0x9a000.
    uint16_t seg = off < h.setup_move_size ? ds : OLD_CL_BASE_SEG;
    h.cmd_line_ptr = (uint32_t(seg) << 4) + off;
}

// Tell the BIOS that the operating system runs in long mode only (INT 15h
// EC00h, the target operating mode).
static void announce_long_mode_target(void) {
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ax = 0xec00;
    ireg.bx = 2;
    rm_bios_call(0x15, &ireg, nullptr);
}

// The start-up code moves the image to the top of its output region and
// builds its page tables there before anything can print: memory that the
// map just read does not hold would reset the machine in silence.
static void check_output_region(void) {
    const setup_header &h = rm_boot_params.hdr;
    const uint64_t output = output_for_load(h.code32_start, h.kernel_alignment);
    if (output_region_is_ram(&rm_boot_params, output))
        return;
    const output_region_mib mib = output_region_in_mib(&rm_boot_params, output);
    rm_printf(OUTPUT_REGION_NOT_RAM ".\n", mib.first, mib.end);
    rm_halt();
}

static void init_heap(void) {
    const setup_header &h = rm_boot_params.hdr;
    // Without the flag the boot goes on, but rm_heap_end_for returns an empty heap.
    if (!(h.loadflags & CAN_USE_HEAP))
        rm_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
    rm_heap_init(rm_heap_end_for(&h, rm_stack_pointer(), rm_setup_end()));
}

void rm_main(void) {
    rm_port_ops = rm_direct_port_ops;
    rm_memcpy(&rm_boot_params.hdr, &hdr, sizeof(hdr));
    rm_adopt_old_cmdline();

    rm_console_init();
    if (rm_cmdline_flag(rm_cmdline_ptr(), "debug"))
        rm_puts("early console in setup code\n");

    init_heap();

    if (rm_validate_cpu()) {
        rm_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        rm_halt();
    }

    announce_long_mode_target();
    rm_detect_memory();
    check_output_region();
    rm_query_keyboard();
    if (rm_cpu.level > 5)
        rm_query_ist();
    rm_probe_edd();
    rm_select_video_mode();
    rm_enter_protected_mode();
}
