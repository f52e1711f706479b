// VGA register access through the port operations, and the BIOS data area reads.
#include "realmode/vga_regs.h"

#include "realmode/port_ops.h"
#include "realmode/seg_mem.h"

uint8_t rm_vga_in_idx(uint16_t port, uint8_t index) {
    rm_outb(index, port);
    return rm_inb(port + 1);
}

void rm_vga_out_idx(uint8_t value, uint16_t port, uint8_t index) {
    rm_outw(uint16_t((value << 8) | index), port);
}

uint16_t rm_vga_crtc(void) {
    return (rm_inb(VGA_MISC_READ) & 1) ? 0x3d4 : 0x3b4;
}

uint8_t rm_bda_read8(uint16_t off) {
    rm_set_fs(0);
    return rm_rdfs8(off);
}

uint16_t rm_bda_read16(uint16_t off) {
    rm_set_fs(0);
    return rm_rdfs16(off);
}
