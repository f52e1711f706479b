// Tests of the main extraction routine's steps (loader/extract.cpp).
#include "loader/extract.h"

#include "base/console.h"
#include "loader/exceptions.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint64_t CMDLINE_AT = 0x200000;      // above the low-memory fixture
constexpr uint64_t LOW_MEMORY_SIZE = 0x100000; // BIOS data area to the BIOS ROM
constexpr uint64_t RSDP_AT = 0xe0000;

struct Extract : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        phys_fake_reset();
        port_fake_reset();
        halt_fake_reset();
        payload_fake_reset();
        serial_base_port = 0;
        active_boot_params = &bp;
    }
    void TearDown() override {
        active_boot_params = nullptr;
        phys_fake_reset();
    }
    void command_line(const std::string &text) {
        unsigned char *mem = phys_fake_alloc(CMDLINE_AT, text.size() + 1);
        std::memcpy(mem, text.c_str(), text.size() + 1);
        bp.hdr.cmd_line_ptr = static_cast<uint32_t>(CMDLINE_AT);
    }
    // What reached the serial console at 0x3f8, without the CRs.
    static std::string serial_text() {
        std::string out;
        for (char c : port_fake_written(0x3f8))
            if (c != '\r')
                out += c;
        return out;
    }
    // Low memory with an ACPI root pointer (revision 0) in the BIOS area.
    void bios_with_rsdp() {
        unsigned char *low = phys_fake_alloc(0, LOW_MEMORY_SIZE);
        unsigned char *p = low + RSDP_AT;
        std::memcpy(p, "RSD PTR ", 8);
        uint8_t sum = 0;
        for (int i = 0; i < 20; i++)
            sum = static_cast<uint8_t>(sum + p[i]);
        p[8] = static_cast<uint8_t>(-sum);
    }
};

TEST_F(Extract, MemoryEncryptionFollowsTheLaterWord) {
    struct {
        const char *line;
        bool requested;
    } cases[] = {
        {"mem_encrypt=on", true},
        {"quiet mem_encrypt=off", false},
        {"mem_encrypt=off quiet mem_encrypt=on", true},
        {"mem_encrypt=on mem_encrypt=off", false},
        {"mem_encrypt=onx", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        phys_fake_reset();
        command_line(c.line);
        EXPECT_EQ(memory_encryption_requested(), c.requested);
    }
    bp.hdr.cmd_line_ptr = 0;
    EXPECT_FALSE(memory_encryption_requested()) << "no command line";
}

TEST_F(Extract, DestinationChecksInOrder) {
    constexpr uint64_t OK_OUT = 0x3000000, OK_VOFF = 0x1000000, OK_HEAP = 0x5000000;
    constexpr uint64_t NEED = 0x3800000;
    struct {
        uint64_t output, voff, heap, needed;
        const char *message;
    } cases[] = {
        {OK_OUT, OK_VOFF, OK_HEAP, NEED, nullptr},
        {OK_OUT + 0x1000, OK_VOFF + 0x1000, DESTINATION_ADDRESS_LIMIT, 0x40000000,
         "Destination physical address inappropriately aligned"},
        {OK_OUT, OK_VOFF + 0x100000, DESTINATION_ADDRESS_LIMIT, NEED,
         "Destination virtual address inappropriately aligned"},
        {OK_OUT, OK_VOFF, DESTINATION_ADDRESS_LIMIT - 1, NEED, nullptr},
        {OK_OUT, OK_VOFF, DESTINATION_ADDRESS_LIMIT, 0x40000000, "Destination address too large"},
        {OK_OUT, CORE_KERNEL_MAPPING_SIZE - NEED, OK_HEAP, NEED, nullptr},
        {OK_OUT, CORE_KERNEL_MAPPING_SIZE - NEED + EXTRACT_ALIGN, OK_HEAP, NEED,
         "Destination virtual address is beyond the kernel mapping area"},
        // A sum that wraps around must not pass for a small one.
        {OK_OUT, 0xffffffffffe00000, OK_HEAP, 0x400000,
         "Destination virtual address is beyond the kernel mapping area"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        const char *got = destination_error(c.output, c.voff, c.heap, c.needed);
        if (c.message)
            EXPECT_STREQ(got, c.message);
        else
            EXPECT_EQ(got, nullptr);
    }
}

// The placement works with the region the image claims, init_size bytes
// from the output, not with what the payload's sizes round up to (2 MiB
// here). "mem=" puts the placement limit just at or just below output +
// init_size: at it, the placement goes on to walk the (empty) memory map and
// finds no slot; below it, it gives up before the walk.
TEST_F(Extract, PlacementUsesTheRegionTheImageClaims) {
    constexpr uint64_t OUTPUT = 0x1000000;
    constexpr uint32_t INIT_SIZE = 0x100000;
    struct {
        const char *line;
        bool walked;
    } cases[] = {
        {"earlyprintk=serial mem=0x1100000", true},
        {"earlyprintk=serial mem=0x10ff000", false},
    };
    payload_fake_set({nullptr, 0x100, 0x313c, 0x7120, 0x7000});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        phys_fake_reset();
        port_fake_reset();
        halt_fake_reset();
        serial_base_port = 0;
        bp = boot_params{};
        command_line(c.line);
        bp.hdr.init_size = INIT_SIZE;
        // The host's heap lies above the loader's address limit, so the
        // destination checks stop the routine after the placement.
        EXPECT_THROW(run_kernel_extraction(&bp, OUTPUT), processor_halted);
        std::string out = serial_text();
        EXPECT_NE(out.find("Physical KASLR disabled: no suitable memory region!"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Invalid physical address chosen!") != std::string::npos, c.walked)
            << out;
    }
}

TEST_F(Extract, TextScreenFromScreenInfo) {
    screen_info s{};
    s.orig_video_mode = 7;
    s.orig_video_cols = 80;
    s.orig_video_lines = 25;
    setup_text_screen(s);
    EXPECT_EQ(screen_cols, 80);
    EXPECT_EQ(screen_lines, 25);
    EXPECT_EQ(text_video_mem, reinterpret_cast<uint8_t *>(0xb0000));
    EXPECT_EQ(vga_crtc_port, 0x3b4);
    s.orig_video_mode = 3;
    s.orig_video_cols = 0;
    setup_text_screen(s);
    EXPECT_EQ(screen_cols, 0);
    EXPECT_EQ(text_video_mem, reinterpret_cast<uint8_t *>(0xb8000));
    EXPECT_EQ(vga_crtc_port, 0x3d4);
}

TEST_F(Extract, StrayNmisAreReportedAfterUnpacking) {
    struct {
        int count;
        const char *text;
    } cases[] = {{0, ""},
                 {1, "Spurious early NMIs ignored: 1\n"},
                 {2, "Spurious early NMIs ignored: 2\n"},
                 {1234, "Spurious early NMIs ignored: 1234\n"}};
    port_access_table = {port_read_byte, port_write_byte, port_write_word};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        port_fake_reset();
        serial_base_port = 0x3f8;
        stray_nmi_count = c.count;
        report_stray_nmis();
        std::string out = serial_text();
        EXPECT_EQ(out, c.text);
    }
    stray_nmi_count = 0;
    serial_base_port = 0;
}

// The routine up to its destination checks: the record is prepared, the
// console comes up from the command line, and a bad destination ends in the
// framed message and a halt.
TEST_F(Extract, BadDestinationStopsOnTheConsole) {
    bios_with_rsdp();
    command_line("nokaslr earlyprintk=serial mem_encrypt=on");
    bp.hdr.loadflags = LOADED_HIGH | KASLR_FLAG;
    bp.hdr.header = SETUP_HEADER_MAGIC;
    EXPECT_THROW(run_kernel_extraction(&bp, 0x1100000), processor_halted);
    EXPECT_EQ(halt_fake_count(), 1);
    EXPECT_EQ(active_boot_params, &bp);
    EXPECT_EQ(bp.hdr.loadflags, LOADED_HIGH) << "randomisation mark cleared, nokaslr kept it off";
    EXPECT_EQ(bp.hdr.xloadflags & XLF_MEM_ENCRYPTION, XLF_MEM_ENCRYPTION);
    EXPECT_EQ(bp.acpi_rsdp_addr, RSDP_AT);
    EXPECT_EQ(serial_base_port, 0x3f8);
    std::string out = serial_text();
    EXPECT_NE(out.find("KASLR disabled: 'nokaslr' on cmdline."), std::string::npos) << out;
    EXPECT_NE(out.find(fatal_text("Destination physical address inappropriately aligned")),
              std::string::npos)
        << out;
}

// The start-up code kept the image in place because the output region is not
// RAM: the extraction says so on the console before it looks for anything.
TEST_F(Extract, OutputRegionThatIsNotRamStopsFirst) {
    bios_with_rsdp();
    command_line("earlyprintk=serial");
    bp.hdr.init_size = 0xa3000;
    bp.e820_entries = 2;
    bp.e820_table[0] = {0, 0x9fc00, E820_TYPE_RAM};
    bp.e820_table[1] = {0x100000, 0xee0000, E820_TYPE_RAM}; // -m 16M
    EXPECT_THROW(run_kernel_extraction(&bp, 0x1000000), processor_halted);
    EXPECT_EQ(halt_fake_count(), 1);
    EXPECT_EQ(bp.acpi_rsdp_addr, 0u) << "stopped before the firmware tables";
    const std::string out = serial_text();
    EXPECT_NE(out.find(fatal_text("Not enough memory: the kernel needs RAM from 16 MiB to 17 MiB")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("KASLR"), std::string::npos) << "stopped before the placement: " << out;

    // RAM up to the region's end: the routine goes on to the placement.
    halt_fake_reset();
    port_fake_reset();
    bp.e820_table[1].size = 0x1000000 + 0xa3000 - 0x100000;
    EXPECT_THROW(run_kernel_extraction(&bp, 0x1000000), processor_halted);
    EXPECT_EQ(serial_text().find("Not enough memory"), std::string::npos) << serial_text();
    EXPECT_EQ(bp.acpi_rsdp_addr, RSDP_AT);
}

// A careless loader's record: the scrub drops its root pointer, the search
// finds the one in the BIOS area; a clean record keeps what its loader set.
TEST_F(Extract, RootPointerAfterTheScrub) {
    struct {
        uint8_t sentinel;
        uint64_t expected;
    } cases[] = {{0xff, RSDP_AT}, {0, 0x12340}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sentinel);
        phys_fake_reset();
        halt_fake_reset();
        bios_with_rsdp();
        bp = boot_params{};
        command_line("nokaslr");
        bp.sentinel = c.sentinel;
        bp.acpi_rsdp_addr = 0x12340;
        EXPECT_THROW(run_kernel_extraction(&bp, 0x1100000), processor_halted);
        EXPECT_EQ(bp.acpi_rsdp_addr, c.expected);
        EXPECT_EQ(bp.sentinel, 0);
    }
}

} // namespace
