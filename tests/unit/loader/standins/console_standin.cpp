// Stand-in for the loader's console in placement tests: captures output, fatal errors throw.
// These definitions replace those of base/console.cpp by link order:
// loader_standins comes before loader_host in LOADER_TEST_LIBS
// (tests/unit/loader/CMakeLists.txt), so the linker takes early_console_write,
// early_console_write_hex, print_warning and fatal_error from here.
#include "base/console.h"
#include "tests/unit/loader/standins/standins.h"

#include <cstdio>

static std::string text;

std::string &console_text() {
    return text;
}

extern "C" {
void early_console_write(const char *s) {
    text += s;
}

void early_console_write_hex(uint64_t value) {
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016llx", (unsigned long long)value);
    text += buf;
}

void print_warning(const char *message) {
    early_console_write("\n\n");
    early_console_write(message);
    early_console_write("\n\n");
}

void fatal_error(const char *message) {
    print_warning(message);
    early_console_write(" -- System halted");
    throw fatal_stop{message};
}
}
