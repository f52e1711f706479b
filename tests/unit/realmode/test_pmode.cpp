// The protected-mode switch up to the jump: interrupt quieting (or the
// loader's hook), A20, coprocessor reset, interrupt masks, descriptor
// tables, and the jump's arguments.
#include "realmode/pmode.h"

#include "realmode/a20.h"
#include "realmode/boot_record.h"
#include "realmode/seg_mem.h"
#include "tests/unit/realmode/realmode_test.h"

#include <cstring>

namespace {

class pmode : public realmode_test {
  protected:
    cpu_pmode_jump jump() {
        try {
            rm_enter_protected_mode();
        } catch (const cpu_pmode_jump &j) {
            return j;
        }
        ADD_FAILURE() << "no jump";
        return {};
    }
};

TEST_F(pmode, quiets_the_machine_and_jumps_with_the_record) {
    rm_boot_params.hdr.code32_start = 0x100000;
    cpu_pmode_jump j = jump();
    EXPECT_EQ(j.entry, 0x100000u);
    EXPECT_EQ(j.record, rm_linear(&rm_boot_params));
    EXPECT_FALSE(fake_cpu().interrupts);
    std::vector<port_write> expect = {
        {0x70, 0x80, false},                      // NMI off
        {0xf0, 0x00, false}, {0xf1, 0x00, false}, // coprocessor reset
        {0xa1, 0xff, false}, {0x21, 0xfb, false}, // everything masked but the cascade
    };
    EXPECT_EQ(port_writes(), expect);
    EXPECT_EQ(fake_cpu().idt_limit, 0);
    EXPECT_EQ(fake_cpu().idt_base, 0u);
    EXPECT_EQ(fake_cpu().gdt_limit, 0x27);
    EXPECT_EQ(fake_cpu().gdt_base, rm_linear(rm_boot_gdt));
}

// No method opens A20: the message, then the halt, and no jump.
TEST_F(pmode, a20_that_does_not_open_stops_the_boot) {
    fake_memory().a20 = false;
    rm_a20_tries = {2, 2, 4};
    EXPECT_THROW(rm_enter_protected_mode(), cpu_halted);
    EXPECT_EQ(tty_text(), "A20 gate not responding, unable to boot...\n");
    EXPECT_EQ(bios_calls(0x15, 0x24).size(), 2u);
}

TEST_F(pmode, a_loader_hook_replaces_the_interrupt_quieting) {
    rm_boot_params.hdr.realmode_swtch = 0x12345678;
    jump();
    EXPECT_EQ(fake_cpu().hook_calls, std::vector<uint32_t>{0x12345678});
    EXPECT_TRUE(fake_cpu().interrupts);
    EXPECT_FALSE(port_touched(0x70));
}

TEST_F(pmode, descriptor_table) {
    const uint8_t expect[5][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xff, 0xff, 0, 0, 0, 0x9b, 0xcf, 0},
        {0xff, 0xff, 0, 0, 0, 0x93, 0xcf, 0},
        {0x67, 0, 0, 0x10, 0, 0x89, 0, 0},
    };
    EXPECT_EQ(std::memcmp(rm_boot_gdt, expect, sizeof(expect)), 0);
}

} // namespace
