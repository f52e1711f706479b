// Keyboard BIOS queries: shift state and repeat rate.
#include "realmode/keyboard.h"

#include "realmode/bios_call.h"
#include "realmode/boot_record.h"

// Wraps INT 16h: start-up records the shift state and sets the repeat rate, while the other two
// routines let a caller poll before reading.
void rm_query_keyboard(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x02; // shift flags
    rm_bios_call(0x16, &ireg, &oreg);
    rm_boot_params.kbd_status = oreg.al;

    // Shortest delay, fastest repeat.
    ireg.ax = 0x0305;
    ireg.bx = 0;
    rm_bios_call(0x16, &ireg, nullptr);
}

// The zero flag means an empty buffer; a waiting key stays there for rm_read_key.
bool rm_key_pending(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x01;
    rm_bios_call(0x16, &ireg, &oreg);
    return !(oreg.eflags & RM_EFLAGS_ZF);
}

// Waits for a key when none is pending.
uint8_t rm_read_key(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x00;
    rm_bios_call(0x16, &ireg, &oreg);
    return oreg.al;
}
