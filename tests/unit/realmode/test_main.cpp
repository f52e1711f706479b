// The main sequence with QEMU's loader values on a scripted BIOS, the old
// command-line convention, and the early failures.
#include "realmode/main.h"

#include "realmode/boot_record.h"
#include "realmode/console.h"
#include "realmode/heap.h"
#include "realmode/port_ops.h"
#include "realmode/seg_mem.h"
#include "realmode/setup_layout.h"
#include "tests/unit/realmode/realmode_test.h"

#include <cstring>
#include <vector>

namespace {

class main_flow : public realmode_test {
  protected:
    void SetUp() override {
        realmode_test::SetUp();
        rm_port_ops = {};
        fake_cpu_64bit("AuthenticAMD", 0xf);
        // What QEMU writes into the setup header.
        hdr.header = SETUP_HEADER_MAGIC;
        hdr.version = SETUP_HEADER_VERSION;
        hdr.loadflags = LOADED_HIGH | CAN_USE_HEAP;
        hdr.heap_end_ptr = 0xfe00;
        hdr.cmd_line_ptr = 0x20000;
        hdr.type_of_loader = 0xb0;
        hdr.vid_mode = 0xffff;
        hdr.code32_start = 0x100000;
        hdr.setup_move_size = 0x8000;
        hdr.kernel_alignment = 0x200000;
        hdr.init_size = 0xa3000;
        poke_string(0x20000, "quiet");
        fake_memory().sp = 0xffec;
    }
    cpu_pmode_jump run() {
        try {
            rm_main();
        } catch (const cpu_pmode_jump &j) {
            return j;
        }
        ADD_FAILURE() << "no jump";
        return {};
    }
};

TEST_F(main_flow, qemu_values_reach_the_jump) {
    cpu_pmode_jump j = run();
    EXPECT_EQ(j.entry, 0x100000u);
    EXPECT_EQ(j.record, rm_linear(&rm_boot_params));
    EXPECT_EQ(rm_boot_params.hdr.type_of_loader, 0xb0);
    EXPECT_EQ(rm_boot_params.hdr.cmd_line_ptr, 0x20000u);
    // 0xffec - 0x400 is 0xfbec, the limit set by the stack.
    EXPECT_EQ(rm_heap_end, 0xffec - 0x400); // not the wrapped 0xfe00 + 0x200
    EXPECT_EQ(rm_port_ops.read_byte, rm_direct_port_ops.read_byte);
    EXPECT_EQ(tty_text(), "");
    // The long-mode announcement, the IST query.
    bool ec00 = false, ist = false;
    for (const auto &r : bios_calls(0x15)) {
        ec00 |= r.ax == 0xec00 && r.bx == 2;
        ist |= r.ax == 0xe980 && r.edx == 0x47534943;
    }
    EXPECT_TRUE(ec00);
    EXPECT_TRUE(ist);
    // A BIOS without IST support leaves its registers: stored unchecked.
    EXPECT_EQ(rm_boot_params.ist_info.signature, 0xe980u);
    EXPECT_EQ(rm_boot_params.ist_info.perf_level, 0x47534943u);
}

TEST_F(main_flow, messages_by_command_line) {
    struct message_case {
        const char *line;
        uint32_t at;
        bool early;
    };
    const message_case cases[] = {
        {"quiet", 0x20000, false},
        {"debug quiet", 0x20000, true},
        {"", 0, true},             // no command line at all
        {"quiet", 0x100000, true}, // unreachable: "debug" counts as present
    };
    for (const auto &c : cases) {
        SetUp();
        poke_string(c.at ? c.at : 0x20000, c.line);
        hdr.cmd_line_ptr = c.at;
        run();
        std::string out = tty_text();
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // allows other output after it.
        EXPECT_EQ(out.rfind("early console in setup code\n", 0) == 0, c.early) << c.line;
    }
}

TEST_F(main_flow, ancient_loader_gets_no_heap) {
    // Dropping CAN_USE_HEAP makes heap_end_ptr meaningless, so the heap ends where it starts and
    // stays empty.
    hdr.loadflags = LOADED_HIGH;
    run();
    EXPECT_EQ(tty_text(), "WARNING: Ancient bootloader, some functionality may be limited!\n");
    EXPECT_EQ(rm_heap_end, rm_setup_end());
}

TEST_F(main_flow, cpu_refusal_halts_before_any_query) {
    // Long mode is bit 29 of this word, so clearing it turns the processor into a 32-bit one.
    fake_cpu().cpuid[0x80000001].edx = 0;
    EXPECT_THROW(rm_main(), cpu_halted);
    EXPECT_EQ(tty_text(), "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\n"
                          "Unable to boot - please use a kernel appropriate for your CPU.\n");
    // The CPU check has to come before the memory and disk queries, so neither interrupt may have
    // been called.
    EXPECT_TRUE(bios_calls(0x15).empty());
    EXPECT_TRUE(bios_calls(0x13).empty());
}

// INT 15h E820h answering with map, one entry per call.
void bios_e820_map(const std::vector<boot_e820_entry> &map) {
    fake_bios().on[0x15] = [map](rm_regs &r) {
        if (r.eax != 0xe820 || r.ebx >= map.size())
            return;
        std::memcpy(far_to_host(r.es, r.di), &map[r.ebx], sizeof map[r.ebx]);
        r.eax = 0x534d4150;
        r.ebx = r.ebx + 1 < map.size() ? r.ebx + 1 : 0;
        r.eflags &= ~RM_EFLAGS_CF;
    };
}

// The start-up code would move the image into memory that is not there:
// the message and a halt, right after the memory map, before the disks.
TEST_F(main_flow, output_region_beyond_ram_halts) {
    bios_e820_map({{0, 0x9fc00, 1}, {0x100000, 0xee0000, 1}}); // -m 16M
    EXPECT_THROW(rm_main(), cpu_halted);
    EXPECT_EQ(tty_text(), "Not enough memory: the kernel needs RAM from 16 MiB to 17 MiB.\n");
    EXPECT_TRUE(bios_calls(0x13).empty());

    SetUp();
    bios_e820_map({{0, 0x9fc00, 1}, {0x100000, 0xfee0000, 1}}); // -m 256M
    EXPECT_EQ(run().entry, 0x100000u);
    EXPECT_EQ(tty_text(), "");
}

TEST_F(main_flow, old_command_line_convention) {
    struct old_case {
        const char *what;
        uint32_t cmd_line_ptr;
        uint16_t magic, offset;
        uint32_t expect;
    };
    const uint32_t ds = uint32_t(fake_memory().ds) << 4;
    const old_case cases[] = {
        {"offset beyond setup_move_size: segment 0x9000", 0, 0xa33f, 0x9000, 0x99000},
        {"offset at setup_move_size: segment 0x9000", 0, 0xa33f, 0x8000, 0x98000},
        {"offset inside the setup segment", 0, 0xa33f, 0x7000, ds + 0x7000},
        {"no magic", 0, 0x1234, 0x7000, 0},
        {"a loader's pointer is never replaced", 0x20000, 0xa33f, 0x7000, 0x20000},
    };
    for (const auto &c : cases) {
        SetUp();
        rm_boot_params.hdr.cmd_line_ptr = c.cmd_line_ptr;
        rm_boot_params.hdr.setup_move_size = 0x8000;
        poke16(ds + 0x20, c.magic);
        poke16(ds + 0x22, c.offset);
        rm_adopt_old_cmdline();
        EXPECT_EQ(rm_boot_params.hdr.cmd_line_ptr, c.expect) << c.what;
    }
}

TEST_F(main_flow, missing_signature_message_uses_the_teletype_only) {
    rm_port_ops = {}; // a port access would crash here
    EXPECT_THROW(rm_no_setup_signature(), cpu_halted);
    EXPECT_EQ(tty_text(), "\aNo setup signature found...\n");
}

} // namespace
