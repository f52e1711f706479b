// Disk probe on a scripted INT 13h: EDD records for up to six drives, MBR
// signatures into the heap, and the "edd" and "quiet" options.
#include "realmode/edd.h"

#include "realmode/boot_record.h"
#include "realmode/heap.h"
#include "tests/unit/realmode/realmode_test.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Runs rm_probe_edd against scripted disks and checks what it leaves in rm_boot_params. A test
// describes its drives in a disk_script keyed by BIOS drive number, installs that as the INT 13h
// handler and then calls the probe. The handler answers each service from the script and notes
// where every sector read lands, so a test can check the buffer address as well as the stored
// data. The fixture has to reset the fakes before a script is installed, because the reset also
// drops the handler.
struct fake_drive {
    bool edd = true;
    uint16_t bytes_per_sector = 512;
    bool geometry = true;
    bool readable = true;
    uint32_t signature = 0;
    bool boot_sig = true;
};

struct disk_script {
    std::map<uint8_t, fake_drive> drives;
    std::vector<uint32_t> read_buffers; // linear addresses of the reads
};

// The handler refers to the script itself, so s must stay alive while the probe runs, and drives
// may still be changed after installation. Each service clears CF only on success; an early return
// hands the caller's registers back unchanged, which reads as a failed call.
void install_disks(disk_script &s) {
    fake_bios().on[0x13] = [&s](rm_regs &r) {
        auto d = s.drives.find(r.dl);
        if (d == s.drives.end())
            return; // no such drive: CF stays set
        const fake_drive &drv = d->second;
        switch (r.ah) {
        case 0x41:
            if (!drv.edd || r.bx != 0x55aa)
                return;
            r.bx = 0xaa55;
            r.ah = 0x30; // EDD 3.0
            r.cx = 0x0007;
            r.eflags &= ~RM_EFLAGS_CF;
            break;
        case 0x48: {
            // The caller's parameter block may be an object in host memory, so DS:SI has to go
            // through far_to_host. The length must already be filled in on entry: it tells the
            // BIOS how much room the block has.
            auto *p = static_cast<edd_device_params *>(far_to_host(r.ds, r.si));
            EXPECT_EQ(p->length, 0x4a);
            p->bytes_per_sector = drv.bytes_per_sector;
            p->number_of_sectors = 0x10000;
            std::memcpy(p->host_bus_type, "PCI ", 4);
            r.eflags &= ~RM_EFLAGS_CF;
            break;
        }
        case 0x08:
            if (!drv.geometry)
                return;
            // CL's top two bits extend the cylinder: 0xff + (0xc0 << 2) = 0x3ff, and its low six
            // bits give 0x3f sectors. DH is the last head number, 15, not a count.
            r.ch = 0xff; // low 8 bits of the last cylinder
            r.cl = 0xff; // bits 8-9 of it, 63 sectors
            r.dh = 0x0f;
            r.eflags &= ~RM_EFLAGS_CF;
            break;
        case 0x02: {
            // One sector from cylinder 0, head 0, sector 1, which is where the MBR lies; sector
            // numbers start at 1.
            EXPECT_EQ(r.al, 1);
            EXPECT_EQ(r.cx, 1);
            EXPECT_EQ(r.dh, 0);
            if (!drv.readable)
                return;
            // Real-mode addressing: ES 0x1000 with BX 0x5a00 gives 0x15a00. Only reads that
            // succeed are noted, so an unreadable drive adds no entry.
            uint32_t lin = (uint32_t(r.es) << 4) + r.bx;
            s.read_buffers.push_back(lin);
            // The disk's first 512 bytes; a drive with shorter sectors
            // transfers only its sector's part of them.
            uint8_t first[512];
            // The filler is nonzero, so a signature taken from a wrong offset shows up as 0xcc
            // bytes instead of passing for an empty one.
            std::memset(first, 0xcc, sizeof(first));
            std::memcpy(first + 0x1b8, &drv.signature, 4);
            first[0x1fe] = drv.boot_sig ? 0x55 : 0;
            first[0x1ff] = drv.boot_sig ? 0xaa : 0;
            // A drive that reports sector size 0 still transfers 512 bytes.
            uint32_t len = drv.bytes_per_sector ? drv.bytes_per_sector : 512;
            uint8_t *buf = lin_ptr(lin);
            // The whole sector is overwritten, so a 4096-byte drive really touches 4096 bytes of
            // simulated memory. The copy after it is limited to the 512 bytes that first holds;
            // with 256-byte sectors neither 0x1b8 nor 0x1fe is reached.
            std::memset(buf, 0xcc, len);
            std::memcpy(buf, first, std::min<uint32_t>(len, sizeof(first)));
            r.eflags &= ~RM_EFLAGS_CF;
            break;
        }
        }
    };
}

class edd : public realmode_test {
  protected:
    // The base reset comes first because it would wipe the heap and the command line set after it.
    // With "quiet" as the default, a test expects no output unless it sets another line.
    void SetUp() override {
        realmode_test::SetUp();
        qemu_heap();
        set_cmdline("quiet");
    }
};

TEST_F(edd, one_ide_disk_as_qemu_has_it) {
    disk_script s;
    s.drives[0x80].signature = 0x12345678;
    install_disks(s);
    rm_probe_edd();

    ASSERT_EQ(rm_boot_params.eddbuf_entries, 1);
    const edd_info &e = rm_boot_params.eddbuf[0];
    EXPECT_EQ(e.device, 0x80);
    EXPECT_EQ(e.version, 0x30);
    EXPECT_EQ(e.interface_support, 7);
    // Decoded from CH and CL together; taking CH alone would give 0xff.
    EXPECT_EQ(e.legacy_max_cylinder, 0x3ff);
    EXPECT_EQ(e.legacy_max_head, 0x0f);
    EXPECT_EQ(e.legacy_sectors_per_track, 0x3f);
    EXPECT_EQ(e.params.length, 0x4a);
    EXPECT_EQ(e.params.number_of_sectors, 0x10000u);
    EXPECT_EQ(std::memcmp(e.params.host_bus_type, "PCI ", 4), 0);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buf_entries, 1);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[0], 0x12345678u);
    EXPECT_EQ(tty_text(), "");
}

TEST_F(edd, options) {
    struct option_case {
        const char *line;
        bool records, signatures, messages;
    };
    const option_case cases[] = {
        {"edd=off", false, false, false},
        {"edd=skipmbr", true, false, true},
        {"edd=skip", true, false, true},
        {"edd=skipmbrfoo", true, false, true}, // cut to 7 bytes first
        {"edd=on", true, true, true},
        {"edd=whatever", true, true, true},
        {"", true, true, true},
        {"quiet", true, true, false},
        {"edd=skipmbr quiet", true, false, false},
    };
    for (const auto &c : cases) {
        // Each case needs a full reset: the records and text of the previous one would add up, and
        // the old handler still refers to a script that no longer exists.
        SetUp();
        set_cmdline(c.line);
        disk_script s;
        s.drives[0x80].signature = 0xcafe;
        install_disks(s);
        rm_probe_edd();
        EXPECT_EQ(rm_boot_params.eddbuf_entries, c.records ? 1 : 0) << c.line;
        EXPECT_EQ(rm_boot_params.edd_mbr_sig_buf_entries, c.signatures ? 1 : 0) << c.line;
        EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[0], c.signatures ? 0xcafeu : 0u) << c.line;
        EXPECT_EQ(tty_text(), c.messages ? "Probing EDD (edd=off to disable)... ok\n" : "")
            << c.line;
        // Only "edd=off" gets here. It must keep the probe from calling the disk BIOS at all, not
        // merely from storing results.
        if (!c.records && !c.signatures) {
            EXPECT_TRUE(bios_calls(0x13).empty()) << c.line;
        }
    }
}

TEST_F(edd, no_command_line_or_one_above_1m_reads_signatures_quietly) {
    for (uint32_t at : {0u, 0x100000u}) {
        SetUp();
        rm_boot_params.hdr.cmd_line_ptr = at;
        // The text sits where the second pointer leads. If the probe did read it, "edd=off" would
        // suppress the signature and the check below would fail.
        poke_string(0x100000, "edd=off");
        disk_script s;
        s.drives[0x80].signature = 0x77;
        install_disks(s);
        rm_probe_edd();
        EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[0], 0x77u) << at;
        EXPECT_EQ(tty_text(), "") << at;
    }
}

// A signature's slot is the drive number minus 0x80, and the entry count is the highest slot with
// a boot signature plus one: 0x82 gives 3. EDD records are packed instead, so without a record for
// 0x80 the first one belongs to 0x81.
TEST_F(edd, signature_slots_follow_drive_numbers) {
    disk_script s;
    s.drives[0x80] = {.edd = false, .signature = 0x1111, .boot_sig = false};
    s.drives[0x81] = {.readable = false};
    s.drives[0x82] = {.signature = 0x3333};
    s.drives[0x83] = {.bytes_per_sector = 256, .signature = 0x4444};
    install_disks(s);
    rm_probe_edd();
    // Drive 0x82 is the highest with a boot signature; the drive without
    // EDD still has its signature read, the unreadable one keeps 0. The
    // 256-byte sector of drive 0x83 ends before the signature words, and
    // its read lands where drive 0x82's sector lay: 0, not 0x82's words.
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buf_entries, 3);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[0], 0x1111u);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[1], 0u);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[2], 0x3333u);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[3], 0u);
    // Drive 0x81 fails before its read is noted, so entries 1 and 2 belong to drives 0x82 and
    // 0x83. Their equal addresses prove that the second read reused a buffer still holding the
    // first one's data.
    ASSERT_EQ(s.read_buffers.size(), 3u);
    EXPECT_EQ(s.read_buffers[2], s.read_buffers[1]);
    EXPECT_EQ(rm_boot_params.eddbuf_entries, 3);
    EXPECT_EQ(rm_boot_params.eddbuf[0].device, 0x81);
    EXPECT_EQ(rm_boot_params.eddbuf[1].device, 0x82);
}

// Drives 0x86 and 0x87 find the record table full, yet their signatures must still arrive in slots
// 6 and 7.
TEST_F(edd, at_most_six_records_but_every_signature) {
    disk_script s;
    for (uint8_t d = 0x80; d < 0x88; d++)
        s.drives[d].signature = d;
    install_disks(s);
    rm_probe_edd();
    EXPECT_EQ(rm_boot_params.eddbuf_entries, 6);
    EXPECT_EQ(rm_boot_params.eddbuf[5].device, 0x85);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buf_entries, 8);
    EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[7], 0x87u);
    // The walk covers exactly the 16 hard-disk numbers.
    auto probes = bios_calls(0x13, 0x41);
    // Drives 0x88 to 0x8f do not exist, so a missing drive must not end the walk.
    ASSERT_EQ(probes.size(), 16u);
    EXPECT_EQ(probes.front().dl, 0x80);
    EXPECT_EQ(probes.back().dl, 0x8f);
}

// The failed geometry call returns the registers as they went in. The probe has to look at CF and
// leave the legacy fields 0 rather than decode those registers.
TEST_F(edd, no_legacy_geometry_still_stores_the_record) {
    disk_script s;
    s.drives[0x80].geometry = false;
    install_disks(s);
    rm_probe_edd();
    ASSERT_EQ(rm_boot_params.eddbuf_entries, 1);
    EXPECT_EQ(rm_boot_params.eddbuf[0].legacy_max_cylinder, 0);
    EXPECT_EQ(rm_boot_params.eddbuf[0].legacy_sectors_per_track, 0);
}

// The buffer goes at setup_end, aligned to the sector size, and must end
// within the heap as start-up computed it from heap_end_ptr and the stack
// pointer (rm_heap_end_for): heap_end_ptr 0xfe00 with the stack at 0x7000
// leaves a heap ending at 0x6c00, and a 4096-byte sector at 0x6000 would
// cover the live stack.
TEST_F(edd, sector_buffer_is_aligned_and_bounded_by_the_heap_end) {
    struct buffer_case {
        const char *what;
        uint16_t bytes_per_sector;
        uint16_t setup_end, heap_end_ptr, sp;
        uint8_t loadflags;
        uint32_t expect_lin; // 0: no read
    };
    // The simulated setup segment is 0x1000 after a reset, so base is 0x10000 and offset 0x5a00 is
    // expected at 0x15a00.
    const uint32_t base = setup_lin(0);
    // The heap ends 0x200 above heap_end_ptr unless the stack bounds it lower. A 4096-byte buffer
    // at 0x6000 ends at 0x7000: 0x6e00 gives exactly that end, 0x6dff falls one byte short. In the
    // short-sector case the heap ends at 0x5b00, enough for 256 bytes at 0x5a00 but not for 512.
    const buffer_case cases[] = {
        {"512-byte sectors at setup_end", 512, 0x5a00, 0xfe00, 0xfffc, 0x81, base + 0x5a00},
        {"unaligned setup_end rounds up", 512, 0x5a10, 0xfe00, 0xfffc, 0x81, base + 0x5c00},
        {"4096-byte sectors align to 4096", 4096, 0x5a00, 0xfe00, 0xfffc, 0x81, base + 0x6000},
        {"4096 bytes do not fit", 4096, 0x5a00, 0x6dff, 0xfffc, 0x81, 0},
        {"4096 bytes just fit", 4096, 0x5a00, 0x6e00, 0xfffc, 0x81, base + 0x6000},
        {"the stack below heap_end_ptr bounds the heap", 4096, 0x5a00, 0xfe00, 0x7000, 0x81, 0},
        {"512 bytes below that stack still fit", 512, 0x5a00, 0xfe00, 0x7000, 0x81, base + 0x5a00},
        {"a short sector still needs 512 bytes", 256, 0x5a00, 0x5900, 0xfffc, 0x81, 0},
        {"no heap flag: no signatures", 512, 0x5a00, 0xfe00, 0xfffc, 0x01, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        fake_memory().setup_end = c.setup_end;
        rm_boot_params.hdr.heap_end_ptr = c.heap_end_ptr;
        rm_boot_params.hdr.loadflags = c.loadflags;
        // SetUp has already made a heap from QEMU's values, so it must be set up again once the
        // case's header fields are in place; otherwise every case would run with the same heap
        // end.
        rm_heap_init(rm_heap_end_for(&rm_boot_params.hdr, c.sp, c.setup_end));
        disk_script s;
        s.drives[0x80] = {.bytes_per_sector = c.bytes_per_sector, .signature = 0xabcd};
        install_disks(s);
        rm_probe_edd();
        // Zero can stand for "no read" because each real buffer address lies at base or above.
        if (c.expect_lin) {
            ASSERT_EQ(s.read_buffers.size(), 1u) << c.what;
            EXPECT_EQ(s.read_buffers[0], c.expect_lin) << c.what;
            EXPECT_EQ(rm_boot_params.edd_mbr_sig_buffer[0], 0xabcdu) << c.what;
        } else {
            EXPECT_TRUE(s.read_buffers.empty()) << c.what;
            // The drive does carry a boot signature, so a count of 0 shows that the sector was
            // never looked at.
            EXPECT_EQ(rm_boot_params.edd_mbr_sig_buf_entries, 0) << c.what;
        }
    }
}

} // namespace
