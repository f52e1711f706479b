// Serial console set-up from "earlyprintk" and "console", against a UART
// model that records the divisor latch.
#include "realmode/serial_console.h"

#include "realmode/boot_record.h"
#include "realmode/console.h"
#include "tests/unit/realmode/realmode_test.h"

namespace {

// Each test puts options on the fake command line, runs rm_console_init, and checks rm_serial_base
// and the divisor left in the UART at that port. The fixture offers fake UARTs at 0x3f8, 0x2f8 and
// 0x2e8 and makes new ones in SetUp, so tests that loop over cases call SetUp again before each
// one. The last tests send characters once the console is up and compare what the UART and the
// BIOS received.
class serial_console : public realmode_test {
  protected:
    fake_uart com1, com2, com4;
    void SetUp() override {
        realmode_test::SetUp();
        com1 = fake_uart(0x3f8);
        com2 = fake_uart(0x2f8);
        com4 = fake_uart(0x2e8);
        install_uart(com1);
        install_uart(com2);
        install_uart(com4);
    }
    // Null means that no fake UART sits at the port; options asserts on that before it reads the
    // divisor.
    fake_uart *uart_at(uint32_t base) {
        for (fake_uart *u : {&com1, &com2, &com4})
            if (u->base == base)
                return u;
        return nullptr;
    }
};

// The rate is used only when port is not 0, so rows without a console can hold a baud of 0 and the
// test never divides by it.
struct console_case {
    const char *line;
    uint16_t port; // 0: no serial console
    uint32_t baud;
};

// The rate is checked through the divisor, 115200 / baud: 115200 gives 1, 57600 gives 2 and 9600
// gives 12. A requested rate of 230400 would give 0 in integer division, so those rows expect
// 9600, as do the rows with rate 0. When both options are present, console is used only if
// earlyprintk chose no serial port.
TEST_F(serial_console, options) {
    const console_case cases[] = {
        {"earlyprintk=serial,ttyS1,115200", 0x2f8, 115200},
        {"earlyprintk=serial,ttyS0,115200", 0x3f8, 115200},
        {"earlyprintk=ttyS0", 0x3f8, 9600},
        {"earlyprintk=ttyS1,57600", 0x2f8, 57600},
        {"earlyprintk=serial,0x2e8,57600", 0x2e8, 57600},
        {"earlyprintk=serial,0x0,38400", 0x3f8, 9600}, // invalid number: the rate is not read
        {"earlyprintk=serial,0x,38400", 0x3f8, 9600},
        {"earlyprintk=serial", 0x3f8, 9600},
        {"earlyprintk=serial,19200", 0x3f8, 19200},
        {"earlyprintk=serial,ttyS", 0x3f8, 9600},
        {"earlyprintk=vga", 0, 0},
        {"earlyprintk=", 0, 0},
        {"earlyprintk=serial,ttyS1,0", 0x2f8, 9600},
        {"console=uart8250,io,0x3f8,115200n8", 0x3f8, 115200},
        {"console=uart,io,0x2f8,38400", 0x2f8, 38400},
        {"console=ttyS0", 0, 0},
        {"console=uart8250,mmio,0xfe000000", 0, 0},
        {"console=uart8250,io,0x3f8,0", 0x3f8, 9600},  // no division by zero
        {"console=uart,io,0x3f8,230400", 0x3f8, 9600}, // no zero divisor
        {"earlyprintk=serial,ttyS0,230400", 0x3f8, 9600},
        {"earlyprintk=serial,ttyS1 console=uart,io,0x3f8,115200", 0x2f8, 9600},
        {"earlyprintk=vga console=uart,io,0x3f8,115200", 0x3f8, 115200},
        {"quiet", 0, 0},
    };
    for (const auto &c : cases) {
        // New UARTs for each row keep a divisor written for the previous row from passing for this
        // one.
        SetUp();
        set_cmdline(c.line);
        rm_console_init();
        EXPECT_EQ(rm_serial_base, c.port) << c.line;
        if (c.port) {
            fake_uart *u = uart_at(c.port);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->divisor(), 115200 / c.baud) << c.line;
            EXPECT_EQ(u->lcr, 0x03) << c.line; // 8N1, divisor latch closed
        }
    }
}

TEST_F(serial_console, console_without_rate_reads_the_running_divisor) {
    struct readback_case {
        uint16_t divisor;
        uint16_t expect_divisor;
    };
    const readback_case cases[] = {{1, 1}, {12, 12}, {0, 12}}; // 0 runs at 9600
    for (const auto &c : cases) {
        SetUp();
        // The latch is loaded before the set-up runs, as if firmware had already chosen a rate. A
        // divisor of 12 reads back as 115200 / 12 = 9600 baud, which programs 12 again; a divisor
        // of 0 gives no rate to compute.
        com2.dll = uint8_t(c.divisor);
        com2.dlh = uint8_t(c.divisor >> 8);
        // 8N1 with bit 7 clear: the latch starts closed, so the code has to open it to read the
        // divisor.
        com2.lcr = 0x03;
        set_cmdline("console=uart,io,0x2f8");
        rm_console_init();
        EXPECT_EQ(rm_serial_base, 0x2f8u);
        EXPECT_EQ(com2.divisor(), c.expect_divisor) << c.divisor;
    }
}

TEST_F(serial_console, long_earlyprintk_value_is_cut_to_31_bytes) {
    // 33 bytes: the cut leaves the rate 12 of 1200.
    set_cmdline("earlyprintk=serial,0x00000000000000002f8,1200");
    rm_console_init();
    EXPECT_EQ(rm_serial_base, 0x2f8u);
    // A rate of 12 gives divisor 9600, or 0x2580, so this case also needs the high latch byte to
    // be written.
    EXPECT_EQ(com2.divisor(), 115200 / 12);
}

TEST_F(serial_console, above_1m_or_without_command_line_sets_up_nothing) {
    poke_string(0x100000, "earlyprintk=ttyS0");
    // 0 stands for no command line, and 0x100000 is the first address above 1 MiB.
    for (uint32_t at : {0u, 0x100000u}) {
        SetUp();
        rm_boot_params.hdr.cmd_line_ptr = at;
        rm_console_init();
        EXPECT_EQ(rm_serial_base, 0u);
        EXPECT_TRUE(port_writes().empty());
    }
}

TEST_F(serial_console, console_writes_reach_both_outputs) {
    set_cmdline("earlyprintk=ttyS0,115200");
    rm_console_init();
    rm_puts("a\nb");
    EXPECT_EQ(std::string(com1.sent.begin(), com1.sent.end()), "a\r\nb");
    EXPECT_EQ(fake_bios().tty, "a\r\nb");
}

TEST_F(serial_console, a_stuck_transmitter_is_written_after_the_poll_limit) {
    set_cmdline("earlyprintk=ttyS0,115200");
    rm_console_init();
    size_t lsr_reads = 0;
    // Port 0x3fd is the line status register of the UART at 0x3f8. The reader is replaced after
    // rm_console_init, so the count covers the one rm_putchar below. Reading 0 means the
    // transmitter never reports empty, and the byte must still go out after 0xffff polls.
    fake_ports().readers[0x3fd] = [&] {
        lsr_reads++;
        return uint8_t(0);
    };
    rm_putchar('x');
    EXPECT_EQ(lsr_reads, 0xffffu);
    EXPECT_EQ(com1.sent, std::vector<uint8_t>{'x'});
}

} // namespace
