// Tests of fatal_error_fmt's formatted message.
#include "base/console.h"

#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/halt_fake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case is sent through fatal_error_fmt while the console is captured, and the text is
// compared with what fatal_text builds for the expected message. The halt fake throws
// processor_halted, which lets a function that does not return come back to the test.
struct fmt_case {
    const char *name;
    std::string format;
    std::string message;
};

// One short of the 1023 characters kept, so the next character, a newline or a 'z', is the last to
// survive the cut.
const std::string x1022(1022, 'x');

// One trailing newline goes; a cut output loses the newline only when it sits
// on the last character kept.
const fmt_case fmt_cases[] = {
    {"newline dropped", "TDX: Failed to accept memory\n", "TDX: Failed to accept memory"},
    {"only one newline dropped", "two\n\n", "two\n"},
    {"no newline", "plain", "plain"},
    {"empty output", "", ""},
    {"newline alone", "\n", ""},
    {"cut output ending in newline", x1022 + "\ntail", x1022},
    {"cut output", std::string(2000, 'y'), std::string(1023, 'y')},
    {"cut output with newline later", x1022 + "z\n", x1022 + "z"},
};

TEST(fatal_error_fmt, formats_drops_one_newline_and_halts) {
    for (const fmt_case &c : fmt_cases) {
        SCOPED_TRACE(c.name);
        console_capture_start();
        // The text goes in as an argument to "%s", so the cases test the output and not format
        // parsing.
        EXPECT_THROW(fatal_error_fmt("%s", c.format.c_str()), processor_halted);
        EXPECT_EQ(console_captured(), fatal_text(c.message));
        EXPECT_EQ(halt_fake_count(), 1);
    }
}

TEST(fatal_error_fmt, arguments_are_formatted) {
    console_capture_start();
    // %lx takes an unsigned long, hence the ul suffix.
    EXPECT_THROW(fatal_error_fmt("SNP: PVALIDATE failed at 0x%lx (%d)\n", 0x1000ul, -5),
                 processor_halted);
    EXPECT_EQ(console_captured(), fatal_text("SNP: PVALIDATE failed at 0x1000 (-5)"));
}

} // namespace
