// The disk probe: EDD records and MBR signatures of drives 80h-8Fh.
#include "realmode/edd.h"

#include "realmode/bios_call.h"
#include "realmode/boot_record.h"
#include "realmode/cmdline.h"
#include "realmode/console.h"
#include "realmode/heap.h"
#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"
#include "realmode/string_ops.h"

constexpr uint8_t EDD_FIRST_DRIVE = 0x80;
constexpr unsigned EDD_DRIVES = 16;
constexpr uint16_t EDD_MBR_SIG_OFFSET = 0x1b8;
constexpr uint16_t MBR_BOOT_SIG_OFFSET = 0x1fe;
constexpr uint16_t MBR_SIZE = 0x200;

// Reads the first sector of drive into heap space aligned to its sector
// size and records the signature in slot i; no read (and no signature) when
// that buffer does not fit the heap.
static void read_mbr_signature(uint8_t drive, unsigned i, uint16_t bytes_per_sector) {
    if (!(rm_boot_params.hdr.loadflags & CAN_USE_HEAP))
        return;

    uint32_t sector = bytes_per_sector ? bytes_per_sector : 512;
    uint32_t seg_base = uint32_t(rm_ds()) << 4;
    uint32_t lin = seg_base + rm_setup_end();
    lin += (sector - lin % sector) % sector;
    uint32_t buf_off = lin - seg_base;
    // The signature words lie within the first 512 bytes even when a BIOS
    // reports a shorter sector, so the buffer is never smaller than that.
    // It must end within the heap as computed at start-up (rm_heap_end),
    // which stops short of the stack; heap_end_ptr alone may reach into it.
    uint32_t buf_len = sector > MBR_SIZE ? sector : MBR_SIZE;
    if (buf_off + buf_len > rm_heap_end)
        return;

    uint8_t *buf = static_cast<uint8_t *>(rm_seg_ptr(uint16_t(buf_off)));
    rm_memset(buf, 0, buf_len);

    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0x0201; // read one sector
    ireg.cx = 0x0001; // cylinder 0, sector 1
    ireg.dh = 0;
    ireg.dl = drive;
    rm_far_ptr fp = rm_far(buf);
    ireg.es = fp.seg;
    ireg.bx = fp.off;
    rm_bios_call(0x13, &ireg, &oreg);
    if (oreg.eflags & RM_EFLAGS_CF)
        return;

    uint32_t sig;
    uint16_t boot_sig;
    rm_memcpy(&sig, buf + EDD_MBR_SIG_OFFSET, 4);
    rm_memcpy(&boot_sig, buf + MBR_BOOT_SIG_OFFSET, 2);
    rm_boot_params.edd_mbr_sig_buffer[i] = sig;
    if (boot_sig == 0xaa55)
        rm_boot_params.edd_mbr_sig_buf_entries = uint8_t(i + 1);
}

// Fills ei for drive; false when the drive has no EDD.
static bool get_edd_info(uint8_t drive, edd_info *ei) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ah = 0x41;
    ireg.bx = 0x55aa;
    ireg.dl = drive;
    rm_bios_call(0x13, &ireg, &oreg);
    if ((oreg.eflags & RM_EFLAGS_CF) || oreg.bx != 0xaa55)
        return false;

    ei->device = drive;
    ei->version = oreg.ah;
    ei->interface_support = oreg.cx;

    // The answer is not tested: params holds whatever the BIOS wrote.
    ei->params.length = sizeof(ei->params);
    ireg.ah = 0x48;
    rm_far_ptr fp = rm_far(&ei->params);
    ireg.ds = fp.seg;
    ireg.si = fp.off;
    rm_bios_call(0x13, &ireg, nullptr);

    rm_init_regs(&ireg);
    ireg.ah = 0x08;
    ireg.dl = drive;
    ireg.es = 0;
    ireg.di = 0;
    rm_bios_call(0x13, &ireg, &oreg);
    if (!(oreg.eflags & RM_EFLAGS_CF)) {
        ei->legacy_max_cylinder = uint16_t(oreg.ch + ((oreg.cl & 0xc0) << 2));
        ei->legacy_max_head = oreg.dh;
        ei->legacy_sectors_per_track = oreg.cl & 0x3f;
    }
    return true;
}

void rm_probe_edd(void) {
    uint32_t cmdline = rm_cmdline_ptr();
    bool do_mbr = true, do_edd = true;
    char eddarg[8];
    if (rm_cmdline_value(cmdline, "edd", eddarg, sizeof(eddarg)) > 0) {
        if (!rm_strcmp(eddarg, "skipmbr") || !rm_strcmp(eddarg, "skip"))
            do_mbr = false;
        else if (!rm_strcmp(eddarg, "off"))
            do_edd = false;
    }
    if (!do_edd)
        return;
    bool quiet = rm_cmdline_flag(cmdline, "quiet") != 0;

    if (!quiet)
        rm_puts("Probing EDD (edd=off to disable)... ");

    for (unsigned i = 0; i < EDD_DRIVES; i++) {
        uint8_t drive = uint8_t(EDD_FIRST_DRIVE + i);
        edd_info ei;
        rm_memset(&ei, 0, sizeof(ei));
        if (get_edd_info(drive, &ei) && rm_boot_params.eddbuf_entries < EDDMAXNR)
            rm_memcpy(&rm_boot_params.eddbuf[rm_boot_params.eddbuf_entries++], &ei, sizeof(ei));
        if (do_mbr)
            read_mbr_signature(drive, i, ei.params.bytes_per_sector);
    }

    if (!quiet)
        rm_puts("ok\n");
}
