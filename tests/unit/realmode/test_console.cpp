// Console output: the teletype call, CR before LF, and rm_printf.
#include "realmode/console.h"

#include "tests/unit/realmode/realmode_test.h"

#include <string>

namespace {

// Prints through rm_putchar and rm_printf and checks what reached the scripted BIOS, as raw call
// records for the registers and as collected text for the content.
class console : public realmode_test {};

TEST_F(console, teletype_call_and_newline) {
    rm_putchar('\n');
    auto calls = fake_bios().calls;
    ASSERT_EQ(calls.size(), 2u);
    for (const auto &c : calls) {
        EXPECT_EQ(c.int_no, 0x10);
        EXPECT_EQ(c.in.ah, 0x0e);
        EXPECT_EQ(c.in.bx, 0x0007);
        EXPECT_EQ(c.in.cx, 1);
    }
    EXPECT_EQ(calls[0].in.al, '\r');
    EXPECT_EQ(calls[1].in.al, '\n');
    // Port 0x3fd is the line status register of a UART at 0x3f8.
    EXPECT_FALSE(port_touched(0x3fd)); // no serial console yet
}

TEST_F(console, printf_returns_the_length_and_prints_it_all) {
    // 900 characters plus the two digits of 42 make 902.
    std::string long_text(900, 'x');
    EXPECT_EQ(rm_printf("%s%d", long_text.c_str(), 42), 902);
    EXPECT_EQ(tty_text(), long_text + "42");
}

} // namespace
