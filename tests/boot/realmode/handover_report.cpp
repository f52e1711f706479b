// Hand-over probe: prints, as "standin: key=value" lines on COM1, the
// machine state the real-mode setup code left at the 32-bit entry and the
// boot_params record it built, then leaves QEMU through isa-debug-exit.
// Keys that the sample core also reports carry the core's names.
#include "boot/boot_params.h"
#include "samples/core/port_io.h"
#include "samples/core/serial.h"

#include <stddef.h>
#include <stdint.h>

// What handover_entry.S pushed, lowest address first.
struct __attribute__((packed)) entry_frame {
    // The descriptor-table store writes 6 bytes, a 16-bit limit and then a 32-bit base; pad0
    // rounds that to 8 so the next field starts on a dword. Packing is needed because the base
    // sits at offset 2.
    uint16_t gdt_limit;
    uint32_t gdt_base;
    uint16_t pad0;
    uint16_t idt_limit;
    uint32_t idt_base;
    uint16_t pad1;
    // Each selector takes a full dword here, though just its low 16 bits carry meaning, so
    // report_state masks them with 0xffff.
    uint32_t cr0, ldtr, tr, cs, ds, es, fs, gs, ss;
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax; // PUSHAL
    uint32_t eflags;
};
// 16 bytes of table registers, 9 dwords from cr0 to ss, 8 from PUSHAL and EFLAGS make 88. A change
// to the pushes has to be matched here, or every later field is read from the wrong slot.
static_assert(sizeof(entry_frame) == 16 + 9 * 4 + 8 * 4 + 4);

namespace {

void puts(const char *s) {
    while (*s)
        serial_putc(*s++);
}

// Digits come out lowest first and are printed backwards from buf: 0x1f0 is stored as 0, f, 1. The
// do-while makes zero print as 0x0, and 16 digits hold any 64-bit value.
void put_hex(uint64_t v) {
    char buf[16];
    int n = 0;
    do {
        buf[n++] = "0123456789abcdef"[v & 0xf];
        v >>= 4;
    } while (v);
    puts("0x");
    while (n)
        serial_putc(buf[--n]);
}

// Ten digits are enough for the largest 32-bit value, 4294967295.
void put_dec(uint32_t v) {
    char buf[10];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        serial_putc(buf[--n]);
}

// Leaves the line open: the caller prints the value and then calls end().
void key(const char *k) {
    puts("standin: ");
    puts(k);
    serial_putc('=');
}

// With "gdt." and 2 this prints "standin: gdt.2=", and like key() it leaves the line open.
void key_index(const char *prefix, unsigned i) {
    puts("standin: ");
    puts(prefix);
    put_dec(i);
    serial_putc('=');
}

void end() {
    puts("\r\n");
}

void hex(const char *k, uint64_t v) {
    key(k);
    put_hex(v);
    end();
}

void dec(const char *k, uint32_t v) {
    key(k);
    put_dec(v);
    end();
}

// Two digits per byte with leading zeros kept and no 0x, so the value is always 2 * n characters
// long.
void bytes(const char *k, const uint8_t *p, size_t n) {
    key(k);
    for (size_t i = 0; i < n; i++) {
        serial_putc("0123456789abcdef"[p[i] >> 4]);
        serial_putc("0123456789abcdef"[p[i] & 0xf]);
    }
    end();
}

// A20: the word at 0x7e00 and its alias with bit 20 set differ only when
// the line is on.
bool a20_on() {
    auto *low = reinterpret_cast<volatile uint32_t *>(0x7e00);
    auto *high = reinterpret_cast<volatile uint32_t *>(0x107e00);
    *low = 0x11111111;
    *high = 0x22222222;
    // The high word is written last, so with the line off that write lands on the low word and
    // this reads 0x22222222. volatile keeps the compiler from assuming the first value is still
    // there.
    return *low == 0x11111111;
}

// The setup segment's first bytes: the setup code never writes there, so
// they must still be the file's (a BIOS call whose output the setup code
// does not want must not land at offset 0). The segment is the 16-byte
// boundary below the record whose header (at 0x1f1) carries "HdrS".
void report_setup_head(uint32_t record) {
    // Walks down in 16-byte steps while the record is less than 64 KiB above base. For a record at
    // 0x14f30 the last base tried is 0x4f40. Stopping below 0x10 keeps the unsigned subtraction
    // from wrapping.
    for (uint32_t base = record & ~0xfu; base + 0x10000 > record && base >= 0x10; base -= 0x10) {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(base));
        // The magic is at 0x202, which is 0x11 into the header at 0x1f1. The record holds a copy
        // of that header and would match itself, hence the base != record test. Without a match
        // neither key is printed.
        if (p[0x202] == 'H' && p[0x203] == 'd' && p[0x204] == 'r' && p[0x205] == 'S' &&
            base != record) {
            hex("setup.base", base);
            bytes("setup.head", p, 44);
            return;
        }
    }
}

void report_state(const entry_frame &f) {
    dec("entry", 32);
    hex("record", f.esi);
    report_setup_head(f.esi);
    hex("eax", f.eax);
    hex("ebx", f.ebx);
    hex("ecx", f.ecx);
    hex("edx", f.edx);
    hex("ebp", f.ebp);
    hex("edi", f.edi);
    hex("esp", f.esp + 4); // PUSHAL saw ESP after the EFLAGS push
    hex("eflags", f.eflags);
    // Bit 9 of EFLAGS is the interrupt flag.
    dec("if", (f.eflags >> 9) & 1);
    hex("cs", f.cs & 0xffff);
    hex("ds", f.ds & 0xffff);
    hex("es", f.es & 0xffff);
    hex("fs", f.fs & 0xffff);
    hex("gs", f.gs & 0xffff);
    hex("ss", f.ss & 0xffff);
    hex("tr", f.tr & 0xffff);
    hex("ldtr", f.ldtr & 0xffff);
    hex("cr0", f.cr0);
    hex("gdt_limit", f.gdt_limit);
    hex("gdt_base", f.gdt_base);
    hex("idt_limit", f.idt_limit);
    hex("idt_base", f.idt_base);
    // Reading the data port of each interrupt controller returns its current mask.
    hex("pic_master_mask", inb(0x21));
    hex("pic_slave_mask", inb(0xa1));
    dec("a20", a20_on());
    // The descriptors the selectors name, as stored in the table.
    const auto *gdt = reinterpret_cast<const uint64_t *>(uintptr_t(f.gdt_base));
    // The limit is the offset of the table's last byte, so the loop includes its end: 0x1f gives
    // 0x1f / 8 = 3, entries 0 to 3.
    for (unsigned i = 0; i <= f.gdt_limit / 8u; i++) {
        key_index("gdt.", i);
        put_hex(gdt[i]);
        end();
    }
}

void report_record(const boot_params *bp) {
    const setup_header &h = bp->hdr;
    hex("hdr.header", h.header);
    hex("hdr.type_of_loader", h.type_of_loader);
    hex("hdr.loadflags", h.loadflags);
    hex("hdr.vid_mode", h.vid_mode);
    hex("hdr.code32_start", h.code32_start);
    hex("hdr.heap_end_ptr", h.heap_end_ptr);
    hex("hdr.cmd_line_ptr", h.cmd_line_ptr);
    // A null pointer prints no cmdline line at all, while an empty string prints the key with
    // nothing after it.
    if (h.cmd_line_ptr) {
        key("cmdline");
        const char *c = reinterpret_cast<const char *>(uintptr_t(h.cmd_line_ptr));
        // The cap ends the output even if no terminator is found.
        for (int i = 0; i < 2048 && c[i]; i++)
            serial_putc(c[i]);
        end();
    }

    dec("e820_entries", bp->e820_entries);
    // The count was printed as stored; the second bound keeps the loop inside the table when that
    // count is too large.
    for (unsigned i = 0; i < bp->e820_entries && i < E820_MAX_ENTRIES_ZEROPAGE; i++) {
        const boot_e820_entry &e = bp->e820_table[i];
        key_index("e820.", i);
        put_hex(e.addr);
        serial_putc(',');
        put_hex(e.size);
        serial_putc(',');
        put_hex(e.type);
        end();
    }
    hex("alt_mem_k", bp->alt_mem_k);
    hex("kbd_status", bp->kbd_status);
    hex("ist.signature", bp->ist_info.signature);
    hex("ist.command", bp->ist_info.command);
    hex("ist.event", bp->ist_info.event);
    hex("ist.perf_level", bp->ist_info.perf_level);

    dec("eddbuf_entries", bp->eddbuf_entries);
    for (unsigned i = 0; i < bp->eddbuf_entries && i < EDDMAXNR; i++) {
        const edd_info &e = bp->eddbuf[i];
        key_index("edd.", i);
        put_hex(e.device);
        serial_putc(',');
        put_hex(e.version);
        serial_putc(',');
        put_hex(e.interface_support);
        serial_putc(',');
        put_hex(e.legacy_max_cylinder);
        serial_putc(',');
        put_hex(e.legacy_max_head);
        serial_putc(',');
        put_hex(e.legacy_sectors_per_track);
        serial_putc(',');
        put_hex(e.params.bytes_per_sector);
        serial_putc(',');
        put_hex(e.params.number_of_sectors);
        end();
    }
    dec("edd_mbr_sig_buf_entries", bp->edd_mbr_sig_buf_entries);
    for (unsigned i = 0; i < bp->edd_mbr_sig_buf_entries && i < EDD_MBR_SIG_MAX; i++) {
        key_index("mbr_sig.", i);
        put_hex(bp->edd_mbr_sig_buffer[i]);
        end();
    }

    const screen_info &s = bp->screen_info;
    hex("screen.orig_x", s.orig_x);
    hex("screen.orig_y", s.orig_y);
    hex("screen.ext_mem_k", s.ext_mem_k);
    hex("screen.orig_video_page", s.orig_video_page);
    hex("screen.orig_video_mode", s.orig_video_mode);
    hex("screen.orig_video_cols", s.orig_video_cols);
    hex("screen.flags", s.flags);
    hex("screen.orig_video_ega_bx", s.orig_video_ega_bx);
    hex("screen.orig_video_lines", s.orig_video_lines);
    hex("screen.orig_video_isVGA", s.orig_video_isVGA);
    hex("screen.orig_video_points", s.orig_video_points);
    hex("screen.lfb_width", s.lfb_width);
    hex("screen.lfb_height", s.lfb_height);
    hex("screen.lfb_depth", s.lfb_depth);
    hex("screen.lfb_base", s.lfb_base);
    hex("screen.lfb_size", s.lfb_size);
    hex("screen.lfb_linelength", s.lfb_linelength);
    key("screen.masks");
    // Reads eight consecutive bytes from red_size on, so it depends on the size and position
    // fields staying adjacent single bytes in screen_info.
    const uint8_t *m = &s.red_size;
    for (int i = 0; i < 8; i++) {
        if (i)
            serial_putc(',');
        put_dec(m[i]);
    }
    end();
    hex("screen.vesapm_seg", s.vesapm_seg);
    hex("screen.vesapm_off", s.vesapm_off);
    hex("screen.pages", s.pages);
    hex("screen.vesa_attributes", s.vesa_attributes);
    bytes("edid", bp->edid_info.dummy, 16);
}

} // namespace

// ESI at entry holds the address of boot_params, so the saved value leads to the record.
extern "C" [[noreturn]] void handover_report(const entry_frame *f) {
    report_state(*f);
    report_record(reinterpret_cast<const boot_params *>(uintptr_t(f->esi)));
    puts("standin: done\r\n");
    // The write ends the run, so all output must come before it. QEMU exits with (value << 1) | 1,
    // here 0x21.
    outl(DEBUG_EXIT_PORT, 0x10);
    // Reached if the device is absent. The loop halts again should a non-maskable interrupt wake
    // the CPU.
    for (;;)
        asm volatile("cli; hlt");
}
