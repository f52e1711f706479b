// The protected-mode switch: quieting interrupts, A20, descriptor tables and the jump.
#include "realmode/pmode.h"

#include "realmode/a20.h"
#include "realmode/boot_record.h"
#include "realmode/console.h"
#include "realmode/cpu_insn.h"
#include "realmode/pmode_jump.h"
#include "realmode/port_ops.h"
#include "realmode/seg_mem.h"

// Descriptor: base, limit and the access/flags word (flags in the high
// nibble, access byte in the low byte).
static constexpr uint64_t gdt_entry(uint16_t flags, uint32_t base, uint32_t limit) {
    return ((uint64_t(base) & 0xff000000) << 32) | ((uint64_t(base) & 0x00ffffff) << 16) |
           ((uint64_t(limit) & 0x000f0000) << 32) | (uint64_t(limit) & 0x0000ffff) |
           ((uint64_t(flags) & 0xf0ff) << 40);
}

alignas(16) constinit const uint64_t rm_boot_gdt[5] = {
    0,
    0,
    gdt_entry(0xc09b, 0, 0xfffff), // 0x10: code, 4 GiB, 32-bit
    gdt_entry(0xc093, 0, 0xfffff), // 0x18: data, 4 GiB, 32-bit
    gdt_entry(0x0089, 4096, 103),  // 0x20: TSS, which the start-up code does not use
};
static_assert(gdt_entry(0xc09b, 0, 0xfffff) == 0x00cf9b000000ffffull);
static_assert(gdt_entry(0xc093, 0, 0xfffff) == 0x00cf93000000ffffull);
static_assert(gdt_entry(0x0089, 4096, 103) == 0x0000890010000067ull);

static void mask_all_interrupts(void) {
    rm_outb(0xff, 0xa1); // slave PIC
    rm_io_delay();
    rm_outb(0xfb, 0x21); // master PIC, all but the cascade
    rm_io_delay();
}

// On PC hardware the x87 error signal is latched outside the processor: the
// latch raises IRQ 13 and holds the processor's coprocessor-busy input. A
// write to port 0xf0 clears that latch, a write to port 0xf1 resets the
// coprocessor, so that an error the BIOS or the boot loader left behind
// neither stalls nor interrupts the code after the switch.
static void reset_coprocessor(void) {
    rm_outb(0, 0xf0);
    rm_io_delay();
    rm_outb(0, 0xf1);
    rm_io_delay();
}

void rm_enter_protected_mode(void) {
    uint32_t hook = rm_boot_params.hdr.realmode_swtch;
    if (hook) {
        rm_call_realmode_hook(hook);
    } else {
        rm_cli();
        rm_outb(0x80, 0x70); // NMI off
        rm_io_delay();
    }

    if (rm_a20_enable()) {
        rm_puts("A20 gate not responding, unable to boot...\n");
        rm_halt();
    }

    reset_coprocessor();
    mask_all_interrupts();

    rm_load_idt(0, 0);
    rm_load_gdt(sizeof(rm_boot_gdt) - 1, rm_linear(rm_boot_gdt));
    rm_pmode_jump(rm_boot_params.hdr.code32_start, rm_linear(&rm_boot_params));
}
