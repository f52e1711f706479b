// The BIOS memory queries on a scripted INT 15h: the E820h walk and its
// failure modes, and the E801h/88h fallbacks.
#include "realmode/memory_map.h"

#include "realmode/boot_record.h"
#include "tests/unit/realmode/realmode_test.h"

#include <cstring>
#include <vector>

static bool operator==(const boot_e820_entry &a, const boot_e820_entry &b) {
    return a.addr == b.addr && a.size == b.size && a.type == b.type;
}

namespace {

constexpr uint32_t SMAP = 0x534d4150;

// What SeaBIOS reports for -m 256.
const std::vector<boot_e820_entry> seabios_256m = {
    {0x0, 0x9fc00, 1},        {0x9fc00, 0x400, 2},     {0xf0000, 0x10000, 2},
    {0x100000, 0xfee0000, 1}, {0xffe0000, 0x20000, 2}, {0xfeffc000, 0x4000, 2},
    {0xfffc0000, 0x40000, 2},
};

struct e820_script {
    std::vector<boot_e820_entry> entries;
    int cf_on_call = -1;                 // call index (0-based) that returns CF
    int bad_sig_on_call = -1;            // call index that returns a wrong EAX
    bool endless = false;                // never returns EBX = 0
    std::vector<uint32_t> short_answers; // per call: bytes written (0: all 20)
    std::vector<uint32_t> ebx_seen;
};

// E820h as a BIOS answers it: the entry for the continuation value in EBX
// goes to ES:DI, the next continuation comes back in EBX (0 after the last).
void install_e820(e820_script &s) {
    fake_bios().on[0x15] = [&s](rm_regs &r) {
        if (r.eax == 0xe820) {
            int call = int(s.ebx_seen.size());
            s.ebx_seen.push_back(r.ebx);
            ASSERT_EQ(r.edx, SMAP);
            ASSERT_EQ(r.ecx, 20u);
            if (call == s.cf_on_call) {
                r.eflags |= RM_EFLAGS_CF;
                return;
            }
            size_t i = s.endless ? 0 : r.ebx;
            uint32_t bytes = size_t(call) < s.short_answers.size() && s.short_answers[call]
                                 ? s.short_answers[call]
                                 : 20;
            std::memcpy(far_to_host(r.es, r.di), &s.entries.at(i), bytes);
            r.eax = call == s.bad_sig_on_call ? 0xe820 : SMAP;
            r.ecx = bytes;
            r.ebx = s.endless ? r.ebx + 1 : (i + 1 < s.entries.size() ? uint32_t(i + 1) : 0);
            r.eflags &= ~RM_EFLAGS_CF;
        }
    };
}

class memory_map : public realmode_test {
  protected:
    std::vector<boot_e820_entry> table() {
        return {rm_boot_params.e820_table, rm_boot_params.e820_table + rm_boot_params.e820_entries};
    }
};

TEST_F(memory_map, copies_every_entry_in_order) {
    e820_script s;
    s.entries = seabios_256m;
    install_e820(s);
    rm_detect_memory();
    EXPECT_EQ(table(), seabios_256m);
    EXPECT_EQ(s.ebx_seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// A BIOS may answer with fewer than 20 bytes (ECX says how many): the
// fields it did not write read 0, never the previous answer's.
TEST_F(memory_map, a_short_answer_leaves_no_field_of_the_one_before) {
    e820_script s;
    s.entries = {{0x0, 0x9fc00, 1}, {0x9fc00, 0x400, 2}, {0x100000, 0xfee0000, 1}};
    s.short_answers = {0, 16, 8};
    install_e820(s);
    rm_detect_memory();
    EXPECT_EQ(table(), (std::vector<boot_e820_entry>{
                           {0x0, 0x9fc00, 1}, {0x9fc00, 0x400, 0}, {0x100000, 0, 0}}));
}

struct e820_case {
    const char *what;
    size_t entries;
    int cf_on_call, bad_sig_on_call;
    bool endless;
    unsigned expect_count;
};

TEST_F(memory_map, walk_endings) {
    const e820_case cases[] = {
        {"EBX 0 with the first entry", 1, -1, -1, false, 1},
        {"CF on the third call keeps two", 7, 2, -1, false, 2},
        {"CF on the first call: no map", 7, 0, -1, false, 0},
        {"wrong signature in the second answer discards all", 7, -1, 1, false, 0},
        {"an endless continuation stops at 128", 1, -1, -1, true, 128},
    };
    for (const auto &c : cases) {
        SetUp();
        e820_script s;
        s.entries.assign(seabios_256m.begin(), seabios_256m.begin() + c.entries);
        s.cf_on_call = c.cf_on_call;
        s.bad_sig_on_call = c.bad_sig_on_call;
        s.endless = c.endless;
        install_e820(s);
        rm_detect_memory();
        EXPECT_EQ(rm_boot_params.e820_entries, c.expect_count) << c.what;
        if (c.expect_count && !c.endless) {
            EXPECT_EQ(table(), std::vector<boot_e820_entry>(seabios_256m.begin(),
                                                            seabios_256m.begin() + c.expect_count))
                << c.what;
        }
    }
}

struct size_case {
    const char *what;
    bool e801_cf;
    uint16_t ax, bx, cx, dx;
    uint32_t alt_mem_k;
};

TEST_F(memory_map, e801_and_88_sizes) {
    const size_case cases[] = {
        {"answer in CX/DX", false, 0, 0, 0x3c00, 0x0100, 0x7c00},
        {"answer in AX/BX", false, 0x3c00, 0x0f00, 0, 0, 0x3c00 + (0x0f00 << 6)},
        {"less than 16 MiB", false, 0x2000, 0x55, 0, 0, 0x2000},
        {"bogus AX leaves it", false, 0x4000, 0, 0, 0, 0xdead},
        {"CF leaves it", true, 0x3c00, 0x100, 0, 0, 0xdead},
        // QEMU -m 5G: 15 MiB, then 0xf00 blocks of 64 KiB up to 4 GiB - 256 MiB.
        {"QEMU -m 5G", false, 0x3c00, 0xef00, 0x3c00, 0xef00, 0x3c00 + (0xef00u << 6)},
    };
    for (const auto &c : cases) {
        SetUp();
        rm_boot_params.alt_mem_k = 0xdead;
        fake_bios().on[0x15] = [&c](rm_regs &r) {
            if (r.ax == 0xe801) {
                if (c.e801_cf)
                    return;
                r.eflags &= ~RM_EFLAGS_CF;
                r.ax = c.ax;
                r.bx = c.bx;
                r.cx = c.cx;
                r.dx = c.dx;
            } else if (r.ah == 0x88) {
                r.ax = 0xfc00; // CF stays set: the answer is stored anyway
            }
        };
        rm_detect_memory();
        EXPECT_EQ(rm_boot_params.alt_mem_k, c.alt_mem_k) << c.what;
        EXPECT_EQ(rm_boot_params.screen_info.ext_mem_k, 0xfc00) << c.what;
        EXPECT_EQ(rm_boot_params.e820_entries, 0) << c.what;
    }
}

TEST_F(memory_map, queries_run_in_order_whatever_the_earlier_ones_found) {
    e820_script s;
    s.entries = seabios_256m;
    install_e820(s);
    rm_detect_memory();
    std::vector<uint16_t> order;
    for (const auto &c : fake_bios().calls) {
        uint16_t what = c.in.ah == 0x88 ? 0x88 : c.in.ax;
        if (c.int_no == 0x15 && (order.empty() || order.back() != what))
            order.push_back(what);
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{0xe820, 0xe801, 0x88}));
}

} // namespace
