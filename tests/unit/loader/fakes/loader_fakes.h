// Host fakes of the loader's own seams (IDT and CR2, image layout, the
// paging trampoline call) and a recording stand-in for the calls into
// confidential-guest support.
#pragma once

#include "loader/exceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct idt_fake_state {
    std::vector<desc_ptr> loads; // every descriptor loaded, in order
    uint64_t cr2 = 0;
};
idt_fake_state &idt_fake();

struct image_addresses_fake_state {
    uint64_t head = 0, end = 0, table_area = 0;
};
image_addresses_fake_state &image_addresses_fake();

// Plays the processor's part of the trampoline; the default does nothing.
std::function<void(uint64_t code, uint64_t top_table)> &trampoline_fake();

struct guest_hooks_state {
    // "shared 0x...", "private 0x...", "map_sev 0x...", "enforce", "retire",
    // "vc_early", "vc_full", in call order.
    std::vector<std::string> calls;
    bool soft_reserve = true;
    uint64_t ghcb_page = 0; // 0: no GHCB page
    std::function<void(uint64_t page)> on_shared, on_private;
    std::function<void(pt_regs *, uint64_t)> on_vc;
};
guest_hooks_state &guest_hooks();

// Resets all of the above, sev_status_bits and memory_encryption_mask.
void loader_fakes_reset();
