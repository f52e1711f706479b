// Tests of the early console (base/console.cpp): option forms, UART, screen and fatal errors.
#include "base/console.h"

#include "boot/boot_params.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/fakes/port_io_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the early console against fake ports, fake physical memory and a byte array in place of
// video memory. The base fixture models UART registers behind the port fake, so a test can set the
// state that firmware leaves, run the set-up from a command line and look at the registers
// afterwards. A derived fixture adds the text screen, with guard bytes behind it. Console state
// lives in globals, which SetUp puts back; table tests call it again for each row, before they set
// a command line or a screen size. Fatal errors end in the halt fake, whose exception returns
// control to the test.
constexpr uint64_t CMDLINE_ADDR = 0x20000;

// 16550 registers behind the port fake, one set per 8-port base, with the
// divisor latch behind registers 0 and 1 while LCR bit 7 is set.
struct uart {
    uint8_t reg[8] = {};
    uint8_t dll = 0, dlm = 0;
    // High byte 0 and low byte 12 give 12, which is 9600 baud at a base rate of 115200.
    unsigned divisor() const { return unsigned(dlm) << 8 | dll; }
};

struct console_test : ::testing::Test {
    boot_params record{};
    // As long as the whole 64 KiB scan window and zero-filled, so a short text in it is
    // terminated.
    std::vector<char> cmdline = std::vector<char>(0x10000);
    // An entry comes into being zeroed on first access. SetUp does not clear the map, so registers
    // carry over between the rows of one test.
    std::map<uint16_t, uart> uarts;

    void SetUp() override {
        port_fake_reset();
        halt_fake_reset();
        phys_fake_reset();
        active_boot_params = &record;
        port_access_table = {port_read_byte, port_write_byte, port_write_word};
        serial_base_port = 0;
        screen_cols = screen_lines = 0;
        text_video_mem = nullptr;
        vga_crtc_port = 0x3d4;

        port_fake().on_read = [this](uint16_t port) -> uint8_t {
            // The low three bits select the register and the rest selects the UART: 0x3fd is
            // register 5 of the one at 0x3f8.
            uart &u = uarts[port & ~7];
            int r = port & 7;
            if (r == 5)
                return 0x60; // transmitter empty
            // With the latch open, registers 0 and 1 return the divisor, so code that reads the
            // speed has to set LCR bit 7 first.
            if (u.reg[3] & 0x80 && r < 2)
                return r == 0 ? u.dll : u.dlm;
            return u.reg[r];
        };
        port_fake().on_write = [this](uint16_t port, uint8_t value) {
            // The map takes any port, so cursor writes to 0x3d4 land here too, as register 4 of an
            // entry at 0x3d0.
            uart &u = uarts[port & ~7];
            int r = port & 7;
            if (u.reg[3] & 0x80 && r < 2)
                (r == 0 ? u.dll : u.dlm) = value;
            else
                u.reg[r] = value;
        };
    }

    // Call it after SetUp, which resets the physical memory fake and with it the mapping made
    // here.
    void set_cmdline(const char *text) {
        std::strcpy(cmdline.data(), text);
        phys_fake_map(CMDLINE_ADDR, cmdline.data(), cmdline.size());
        record.hdr.cmd_line_ptr = CMDLINE_ADDR;
    }
};

struct option_case {
    const char *cmdline;
    int port;         // 0: no serial console
    unsigned divisor; // programmed divisor for 115200 / baud
};

// earlyprintk forms, console forms, and what falls back to what.
const option_case option_cases[] = {
    {"earlyprintk=serial", 0x3f8, 12},
    {"earlyprintk=serial,ttyS1,115200", 0x2f8, 1},
    {"earlyprintk=serial,0x2e8,57600", 0x2e8, 2},
    {"earlyprintk=ttyS0,9600", 0x3f8, 12},
    {"earlyprintk=ttyS1", 0x2f8, 12},
    {"earlyprintk=ttyS2", 0x3f8, 12},
    {"earlyprintk=ttyS", 0x3f8, 12},
    {"earlyprintk=serial,115200", 0x3f8, 1},
    {"earlyprintk=serial,0x0,115200", 0x3f8, 12},
    {"earlyprintk=serial,0x2f8,ttyS0,38400", 0x2f8, 12},
    {"earlyprintk=,ttyS1,19200", 0x2f8, 6},
    {"earlyprintk=serial,ttyS0,0x4b00", 0x3f8, 6},
    {"earlyprintk=vga console=uart,io,0x3f8,38400", 0x3f8, 3},
    {"earlyprintk=serial,ttyS1,115200 console=uart,io,0x3f8,38400", 0x2f8, 1},
    {"console=uart8250,io,0x3f8,115200", 0x3f8, 1},
    {"console=uart,io,0x2f8,57600", 0x2f8, 2},
    {"console=uart,io,1016,9600", 0x3f8, 12},
    {"console=ttyS0 console=uart,io,0x3f8,38400", 0x3f8, 3},
    {"console=uart,io,0x3f8,38400 console=ttyS0", 0, 0},
    {"console=uart,io,0,9600", 0, 0},
    // A speed with no divisor runs at 9600, as a missing one does.
    {"console=uart,io,0x3f8,0", 0x3f8, 12},
    {"console=uart,io,0x3f8,230400", 0x3f8, 12},
    {"earlyprintk=serial,ttyS0,230400", 0x3f8, 12},
    {"earlyprintk=ttyS1,115201", 0x2f8, 12},
    {"earlyprintk=vga", 0, 0},
    {"earlyprintk= console=", 0, 0},
    {"quiet", 0, 0},
};

// A serial earlyprintk option takes precedence over console; "earlyprintk=vga" names no serial
// port, so the console option is used. Among several console options the last one decides, and a
// final "console=ttyS0" therefore leaves serial off. The divisor is 115200 / baud, such as 3 for
// 38400.
TEST_F(console_test, option_forms_choose_port_and_divisor) {
    for (const option_case &c : option_cases) {
        SCOPED_TRACE(c.cmdline);
        SetUp();
        // As firmware may leave the chosen UART: interrupts on, FIFOs on,
        // loopback and OUT2 set; the set-up must clear what it owns.
        if (c.port) {
            uart &u = uarts[c.port];
            u.reg[1] = 0x0f;
            u.reg[2] = 0xc7;
            u.reg[4] = 0x1b;
        }
        set_cmdline(c.cmdline);
        setup_early_console();
        EXPECT_EQ(serial_base_port, c.port);
        if (c.port) {
            const uart &u = uarts[c.port];
            EXPECT_EQ(u.divisor(), c.divisor);
            EXPECT_EQ(u.reg[3], 0x03); // 8N1, latch closed again
            EXPECT_EQ(u.reg[1], 0);
            EXPECT_EQ(u.reg[2], 0);
            // Only DTR and RTS stay set; loopback and OUT2 from the seeded 0x1b are gone.
            EXPECT_EQ(u.reg[4], 0x03);
        } else {
            // Reads are tolerated, but no byte may be written to a port when no serial console was
            // chosen.
            for (const port_access &a : port_fake().log)
                EXPECT_NE(a.kind, port_access::write_byte) << "port " << a.port;
        }
    }
}

TEST_F(console_test, no_command_line_leaves_serial_off) {
    setup_early_console();
    EXPECT_EQ(serial_base_port, 0);
    EXPECT_TRUE(port_fake().log.empty());
}

TEST_F(console_test, console_without_baud_keeps_the_uart_speed) {
    uarts[0x2f8].dll = 6; // 19200 set up by firmware
    // LCR bit 7 is clear here, so the set-up must open the latch itself to find the divisor.
    uarts[0x2f8].reg[3] = 0x1b;
    set_cmdline("console=uart,io,0x2f8");
    setup_early_console();
    EXPECT_EQ(serial_base_port, 0x2f8);
    // 115200 / 6 is 19200, and programming that speed gives the same divisor again.
    EXPECT_EQ(uarts[0x2f8].divisor(), 6u);
}

// The divisor is still zero here, and 115200 cannot be divided by it, so the default divisor 12
// has to take over.
TEST_F(console_test, divisor_zero_read_back_runs_at_9600) {
    uarts[0x2f8].reg[3] = 0x1b;
    set_cmdline("console=uart,io,0x2f8");
    setup_early_console();
    EXPECT_EQ(serial_base_port, 0x2f8);
    EXPECT_EQ(uarts[0x2f8].divisor(), 12u);
    EXPECT_EQ(uarts[0x2f8].reg[3], 0x03);
}

TEST_F(console_test, serial_port_init_never_programs_divisor_zero) {
    // Zero cannot be a divisor of 115200, and the larger speeds give 115200 / baud = 0 in integer
    // arithmetic. 1 << 40 also has all of its low 32 bits clear, so cutting it to 32 bits would
    // turn it into zero.
    for (uint64_t baud : {0ull, 115201ull, 230400ull, 1ull << 40}) {
        SCOPED_TRACE(baud);
        SetUp();
        serial_port_init(0x3f8, baud);
        EXPECT_EQ(serial_base_port, 0x3f8);
        EXPECT_EQ(uarts[0x3f8].divisor(), 12u);
    }
}

TEST_F(console_test, send_char_waits_for_the_transmitter) {
    serial_base_port = 0x3f8;
    int polls = 0;
    // The first two polls report a busy transmitter; the third sets bit 5, which lets the
    // character go.
    port_fake().on_read = [&](uint16_t) -> uint8_t { return ++polls < 3 ? 0x00 : 0x20; };
    serial_send_char('x');
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(port_fake_written(0x3f8), "x");
}

TEST_F(console_test, send_char_gives_up_after_0xffff_polls) {
    serial_base_port = 0x3f8;
    port_fake().on_read = [](uint16_t) -> uint8_t { return 0x00; };
    serial_send_char('x');
    size_t reads = 0;
    // Counts reads of 0x3fd, the line status register at base + 5. The polling is bounded so that
    // a dead UART cannot hang the boot, and the character is written even after the limit.
    for (const port_access &a : port_fake().log)
        reads += a.kind == port_access::read_byte && a.port == 0x3fd;
    EXPECT_EQ(reads, 0xffffu);
    EXPECT_EQ(port_fake_written(0x3f8), "x");
}

TEST_F(console_test, serial_newline_goes_out_as_cr_lf) {
    serial_base_port = 0x3f8;
    early_console_write("a\nb\n");
    EXPECT_EQ(port_fake_written(0x3f8), "a\r\nb\r\n");
}

// The text screen: a 32 KiB window of (character, attribute) cells, followed
// by guard bytes that no write may reach.
struct screen_test : console_test {
    static constexpr size_t WINDOW = 0x8000;
    std::vector<uint8_t> vram = std::vector<uint8_t>(WINDOW + 0x1000);

    void SetUp() override {
        // The base part runs first, because it sets text_video_mem to null.
        console_test::SetUp();
        // Each cell is a character byte followed by its attribute. The dots mark cells never
        // written, as distinct from the spaces that scrolling brings in.
        for (size_t i = 0; i < vram.size(); i += 2) {
            vram[i] = '.';
            vram[i + 1] = 0x07;
        }
        text_video_mem = vram.data();
    }

    // Call it after SetUp, which sets the size back to zero. The cursor fields are filled through
    // bytes, so a test can start the cursor at up to 255.
    void set_screen(int cols, int lines, int x, int y) {
        screen_cols = cols;
        screen_lines = lines;
        record.screen_info.orig_x = static_cast<uint8_t>(x);
        record.screen_info.orig_y = static_cast<uint8_t>(y);
    }

    char cell(int col, int row) const {
        // Two bytes per cell: column 1 of row 1 on an 8-column screen is at 2 * (8 + 1) = 18. The
        // layout follows screen_cols, so the size must be set first.
        return static_cast<char>(vram[2 * (screen_cols * row + col)]);
    }

    std::string row(int r) const {
        std::string s;
        for (int c = 0; c < screen_cols; ++c)
            s += cell(c, r);
        return s;
    }

    // The CRT controller writes that place the hardware cursor at pos.
    static std::vector<port_access> cursor_writes(int pos) {
        // Registers 14 and 15 hold the high and low byte of the cell number. The register index
        // goes to the first port and the data to the next one.
        return {{port_access::write_byte, 0x3d4, 14},
                {port_access::write_byte, 0x3d5, uint16_t((pos >> 8) & 0xff)},
                {port_access::write_byte, 0x3d4, 15},
                {port_access::write_byte, 0x3d5, uint16_t(pos & 0xff)}};
    }

    bool attributes_and_guard_intact() const {
        // Attribute bytes are checked through the guard area as well; the second loop looks at the
        // guard's character bytes.
        for (size_t i = 1; i < vram.size(); i += 2)
            if (vram[i] != 0x07)
                return false;
        for (size_t i = WINDOW; i < vram.size(); i += 2)
            if (vram[i] != '.')
                return false;
        return true;
    }
};

struct screen_case {
    const char *name;
    // Screen size and the cursor position before the write.
    int cols, lines, x, y;
    const char *text;
    int end_x, end_y;
    std::vector<std::string> rows; // expected rows from the top
};

// A wrap takes effect as soon as the last column is filled. On the 4 x 2 screen "wxyz" fills the
// bottom line, the cursor moves past it and the screen scrolls at once. With the cursor at column
// 3 of that line, "q\n" scrolls for the wrap and again for the newline, which pushes q off the
// top. A start at 200, 100 is clamped to 3, 1 before the first character.
const screen_case screen_cases[] = {
    {"plain text", 8, 3, 0, 0, "hi", 2, 0, {"hi......", "........", "........"}},
    {"newline is only a line step",
     8,
     3,
     1,
     0,
     "ab\ncd",
     2,
     1,
     {".ab.....", "cd......", "........"}},
    {"wrap at the last column", 4, 3, 2, 0, "abcd", 2, 1, {"..ab", "cd..", "...."}},
    {"ending on the last cell scrolls once", 4, 2, 0, 1, "wxyz", 0, 1, {"wxyz", "    "}},
    {"newline on the last line scrolls", 4, 2, 2, 1, "q\n", 0, 1, {"..q.", "    "}},
    {"a full last column and a newline step twice", 4, 2, 3, 1, "q\n", 0, 1, {"    ", "    "}},
    {"two scrolls", 4, 2, 0, 0, "a\nb\nc\n", 0, 1, {"c   ", "    "}},
    {"cursor beyond the screen is clamped", 4, 2, 200, 100, "Q", 0, 1, {"...Q", "    "}},
    {"cursor column beyond the width is clamped", 4, 2, 9, 0, "Z", 0, 1, {"...Z", "...."}},
};

TEST_F(screen_test, writes_wraps_and_scrolls) {
    for (const screen_case &c : screen_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_screen(c.cols, c.lines, c.x, c.y);
        early_console_write(c.text);
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(row(static_cast<int>(r)), c.rows[r]) << "row " << r;
        EXPECT_EQ(record.screen_info.orig_x, c.end_x);
        EXPECT_EQ(record.screen_info.orig_y, c.end_y);
        // The log must hold exactly these four writes, so the cursor is placed once per call and
        // not once per character, and the serial side stays silent.
        EXPECT_EQ(port_fake().log, cursor_writes(c.cols * c.end_y + c.end_x));
        EXPECT_TRUE(attributes_and_guard_intact());
    }
}

TEST_F(screen_test, empty_text_still_places_the_hardware_cursor) {
    set_screen(80, 25, 5, 3);
    early_console_write("");
    // Cell 80 * 3 + 5 = 245 goes out as high byte 0 and low byte 245.
    EXPECT_EQ(port_fake().log, cursor_writes(80 * 3 + 5));
}

TEST_F(screen_test, monochrome_crtc_port_is_used) {
    set_screen(80, 25, 0, 0);
    vga_crtc_port = 0x3b4;
    early_console_write("x");
    // Fatal, because the next lines index the log.
    ASSERT_EQ(port_fake().log.size(), 4u);
    EXPECT_EQ(port_fake().log[0].port, 0x3b4);
    EXPECT_EQ(port_fake().log[1].port, 0x3b5);
}

TEST_F(screen_test, screen_larger_than_the_text_window_is_clamped) {
    // 255 x 255 cells would reach 127 KiB past the window; 64 lines fit.
    set_screen(255, 255, 254, 254);
    // A line takes 510 bytes, so the row is clamped to 63, the last of 64. Z fills column 254
    // there and scrolls up to row 62, and "last" then starts row 63.
    early_console_write("Zlast");
    EXPECT_TRUE(attributes_and_guard_intact());
    EXPECT_EQ(record.screen_info.orig_y, 63);
    EXPECT_EQ(record.screen_info.orig_x, 4);
    EXPECT_EQ(row(62).substr(250), "....Z");
    EXPECT_EQ(row(63).substr(0, 5), "last ");
}

TEST_F(screen_test, no_screen_without_columns_or_lines) {
    // Either dimension being zero turns the screen off, while the serial output goes on as before.
    for (auto [cols, lines] : {std::pair{0, 25}, std::pair{80, 0}}) {
        SetUp();
        serial_base_port = 0x3f8;
        set_screen(cols, lines, 0, 0);
        early_console_write("x\n");
        EXPECT_EQ(port_fake_written(0x3f8), "x\r\n");
        EXPECT_EQ(port_fake_written(0x3d4), "");
        EXPECT_EQ(vram[0], '.');
    }
}

struct number_case {
    uint64_t value;
    int base, min_digits;
    std::string text;
};

// min_digits pads with zeros up to a cap of 79 characters: a request for 100 gives 78 zeros and
// the 7. Zero still prints one digit when no minimum is asked for, and a base below 2 prints
// nothing.
const number_case number_cases[] = {
    {0, 10, 1, "0"},
    {255, 16, 16, "00000000000000ff"},
    {1234567890, 10, 1, "1234567890"},
    {~0ull, 10, 1, "18446744073709551615"},
    {~0ull, 16, 16, "ffffffffffffffff"},
    {5, 2, 8, "00000101"},
    {42, 10, 0, "42"},
    {0, 16, 0, "0"},
    {7, 10, 100, std::string(78, '0') + "7"},
    {~0ull, 2, 1, std::string(64, '1')},
    {99, 0, 1, ""},
    {99, 1, 1, ""},
};

TEST_F(console_test, number_output) {
    for (const number_case &c : number_cases) {
        SCOPED_TRACE(c.text);
        console_capture_start();
        early_console_write_number(c.value, c.base, c.min_digits);
        EXPECT_EQ(console_captured(), c.text);
    }
}

TEST_F(console_test, hex_and_decimal_forms) {
    console_capture_start();
    early_console_write_hex(0xabc);
    early_console_write(" ");
    early_console_write_decimal(0);
    // Hex is padded to 16 digits and decimal is not padded.
    EXPECT_EQ(console_captured(), "0000000000000abc 0");
}

TEST_F(console_test, warning_framing) {
    console_capture_start();
    print_warning("KASLR disabled");
    EXPECT_EQ(console_captured(), "\n\nKASLR disabled\n\n");
    EXPECT_EQ(halt_fake_count(), 0);
}

TEST_F(console_test, fatal_error_prints_the_frame_and_halts) {
    console_capture_start();
    // The halt fake throws where a real processor would stop, so the checks below can run.
    EXPECT_THROW(fatal_error("Destination address too large"), processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("Destination address too large"));
    // console_captured drops carriage returns, so the raw bytes are needed to see CR LF.
    EXPECT_EQ(port_fake_written(CAPTURE_PORT).substr(0, 4), "\r\n\r\n");
    EXPECT_EQ(halt_fake_count(), 1);
}

TEST_F(console_test, nothing_is_printed_or_touched_on_the_firmware_road) {
    // With no port functions in the table the message is dropped, but the halt must still happen.
    port_access_table = {};
    EXPECT_THROW(fatal_error("invisible"), processor_halted);
    EXPECT_TRUE(port_fake().log.empty());
}

} // namespace
