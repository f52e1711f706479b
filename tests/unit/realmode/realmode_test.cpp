// The setup code's test fixture: every fake and every global reset before each test.
#include "tests/unit/realmode/realmode_test.h"
#include "tests/unit/realmode/realmode_state.h"

#include "realmode/boot_record.h"

void realmode_test::SetUp() {
    realmode_state_reset();
}

void realmode_test::set_cmdline(const std::string &text, uint32_t linear) {
    poke_string(linear, text);
    rm_boot_params.hdr.cmd_line_ptr = linear;
}

void realmode_test::qemu_heap() {
    realmode_qemu_heap();
}

uint32_t setup_lin(uint16_t off) {
    return (uint32_t(fake_memory().ds) << 4) + off;
}
