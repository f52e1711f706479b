// Opening the A20 line: the wrap probe and the BIOS, keyboard-controller and port 0x92 methods.
#include "realmode/a20.h"

#include "realmode/bios_call.h"
#include "realmode/port_ops.h"
#include "realmode/seg_mem.h"

constexpr uint16_t KBC_DATA = 0x60;
constexpr uint16_t KBC_STATUS = 0x64;
constexpr uint16_t SYSTEM_CONTROL_A = 0x92;

rm_a20_effort rm_a20_tries = A20_EFFORT;

int rm_a20_probe(uint32_t passes) {
    rm_set_fs(0x0000);
    rm_set_gs(0xffff);
    uint32_t saved = rm_rdfs32(0x200);
    uint32_t ctr = saved;
    int ok = 0;
    while (passes--) {
        rm_wrfs32(++ctr, 0x200);
        rm_io_delay();
        // 0xffff:0x0210 is linear 0x100200, which wraps to 0x200 with A20
        // off.
        if (rm_rdgs32(0x210) != ctr) {
            ok = 1;
            break;
        }
    }
    rm_wrfs32(saved, 0x200);
    return ok;
}

int rm_kbc_drain(void) {
    int ff_left = 32;
    for (uint32_t loops = 100000; loops; loops--) {
        rm_io_delay();
        uint8_t status = rm_inb(KBC_STATUS);
        if (status == 0xff) {
            // A floating bus: no controller there.
            if (!--ff_left)
                return -1;
        }
        if (status & 1) {
            rm_io_delay();
            rm_inb(KBC_DATA); // discard
        } else if (!(status & 2)) {
            return 0;
        }
    }
    return -1;
}

static void enable_a20_bios(void) {
    rm_regs ireg;
    rm_init_regs(&ireg);
    ireg.ax = 0x2401;
    rm_bios_call(0x15, &ireg, nullptr);
}

static void enable_a20_kbc(void) {
    rm_kbc_drain();
    rm_outb(0xd1, KBC_STATUS); // write output port
    rm_kbc_drain();
    rm_outb(0xdf, KBC_DATA); // A20 on
    rm_kbc_drain();
    rm_outb(0xff, KBC_STATUS); // null command, for UHCI legacy emulation
    rm_kbc_drain();
}

static void enable_a20_fast(void) {
    uint8_t v = rm_inb(SYSTEM_CONTROL_A);
    v |= 0x02;  // A20
    v &= ~0x01; // not the reset bit
    rm_outb(v, SYSTEM_CONTROL_A);
}

int rm_a20_enable(void) {
    const uint32_t short_probe = rm_a20_tries.short_probe;
    const uint32_t long_probe = rm_a20_tries.long_probe;
    for (unsigned loops = rm_a20_tries.rounds; loops; loops--) {
        if (rm_a20_probe(short_probe))
            return 0;

        enable_a20_bios();
        if (rm_a20_probe(short_probe))
            return 0;

        bool kbc_ok = rm_kbc_drain() == 0;
        if (rm_a20_probe(short_probe))
            return 0;

        if (kbc_ok) {
            enable_a20_kbc();
            if (rm_a20_probe(long_probe))
                return 0;
        }

        enable_a20_fast();
        if (rm_a20_probe(long_probe))
            return 0;
    }
    return -1;
}
