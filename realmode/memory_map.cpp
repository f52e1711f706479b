// The BIOS memory queries: the E820h map, E801h and 88h sizes.
#include "realmode/memory_map.h"

#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/seg_mem.h"
#include "realmode/string_ops.h"

constexpr uint32_t SMAP = 0x534d4150; // "SMAP" in register byte order

// Each answer lands here first. A BIOS may write fewer than 20 bytes, so the
// buffer is cleared before every call: fields it leaves out read 0 instead
// of the previous entry's.
static boot_e820_entry e820_buf;

static void detect_memory_e820(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.eax = 0xe820;
    ireg.ecx = sizeof(e820_buf);
    ireg.edx = SMAP;
    rm_far_ptr buf = rm_far(&e820_buf);
    ireg.es = buf.seg;
    ireg.di = buf.off;

    unsigned count = 0;
    boot_e820_entry *table = rm_boot_params.e820_table;
    do {
        rm_memset(&e820_buf, 0, sizeof(e820_buf));
        rm_bios_call(0x15, &ireg, &oreg);
        ireg.ebx = oreg.ebx; // continuation value

        if (oreg.eflags & RM_EFLAGS_CF)
            break;
        // A BIOS that answers without the signature does not implement the
        // call properly; nothing it said can be trusted.
        if (oreg.eax != SMAP) {
            count = 0;
            break;
        }
        rm_memcpy(&table[count++], &e820_buf, sizeof(e820_buf));
    } while (oreg.ebx && count < E820_MAX_ENTRIES_ZEROPAGE);

    rm_boot_params.e820_entries = uint8_t(count);
}

static void detect_memory_e801(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0xe801;
    rm_bios_call(0x15, &ireg, &oreg);
    if (oreg.eflags & RM_EFLAGS_CF)
        return;

    // Some BIOSes answer in CX/DX instead of AX/BX.
    if (oreg.cx || oreg.dx) {
        oreg.ax = oreg.cx;
        oreg.bx = oreg.dx;
    }
    if (oreg.ax > 15 * 1024)
        return; // bogus
    if (oreg.ax == 15 * 1024)
        rm_boot_params.alt_mem_k = (uint32_t(oreg.bx) << 6) + oreg.ax;
    else
        rm_boot_params.alt_mem_k = oreg.ax;
}

static void detect_memory_88(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x88;
    rm_bios_call(0x15, &ireg, &oreg);
    rm_boot_params.screen_info.ext_mem_k = oreg.ax;
}

void rm_detect_memory(void) {
    detect_memory_e820();
    detect_memory_e801();
    detect_memory_88();
}
