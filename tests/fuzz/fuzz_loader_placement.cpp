// What a boot loader hands the loader for the placement of the kernel core:
// the record's e820 table or UEFI memory map (any stride and size), its
// command line ("memmap=", "mem=", "hugepagesz=", "hugepages=", "nokaslr"),
// and its setup_data chain, direct and indirect nodes, which must stay clear.
//
// Input: 16 bytes of controls, then four parts, each after a 16-bit length:
// the e820 entries (20 bytes each, at most 128 used), the UEFI map, the
// command line, the setup_data area. The parts lie in fake physical memory
// (exactly sized, so reads past them are caught), the record on the heap.
//   c[0] bits 0-1: no UEFI map, a 64-bit one, a 32-bit one (signature only);
//        bit 2: five-level paging; bit 3: a command line; bit 4: a chain.
//   c[1] image size in 2 MiB units; c[2] the UEFI map's stride;
//   c[3..4] first node's offset in the setup_data area; c[5..12] the random
//   value; c[13..15] the image's address in 2 MiB units.
//
// Checks: a placement chosen is slot-aligned, at or above the minimum, below
// the limit, and clear of every reserved range (image, initrd, command
// line, record, memmap regions) and of every setup_data node and indirect
// target in the chain; the virtual offset is 2 MiB-aligned in [16 MiB,
// 1 GiB); a refusal is a fatal error with its message, never a fault.
#include "loader/placement.h"

#include "base/phys_mem.h"
#include "base/setup_data_chain.h"
#include "base/unaligned.h"
#include "boot/boot_params.h"
#include "loader/ident_map.h"
#include "tests/fuzz/fuzz_fail.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/fakes/loader_fakes.h"
#include "tests/unit/loader/standins/standins.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t CMDLINE = 0x3000000, EFI_MAP = 0x4000000, NODES = 0x5000000;

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) {
    return alen && blen && a < saturating_end(b, blen) && b < saturating_end(a, alen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 16)
        return 0;
    const uint8_t *c = data;
    std::vector<uint8_t> part[4];
    size_t at = 16;
    for (auto &p : part) {
        if (at + 2 > size)
            break;
        size_t len = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        p.assign(data + at + 2, data + at + 2 + len);
        at += 2 + len;
    }

    phys_fake_reset();
    cpu_fake_reset();
    standins_reset();
    loader_fakes_reset();
    placement = {};
    five_level_paging = c[0] & 4 ? 1 : 0;
    const uint64_t random = load_unaligned<uint64_t>(c + 5);
    random_script({random, random >> 7});

    boot_params bp{};
    active_boot_params = &bp;
    const size_t e820_count = std::min<size_t>(part[0].size() / sizeof(boot_e820_entry), 128);
    bp.e820_entries = static_cast<uint8_t>(e820_count);
    if (e820_count)
        std::memcpy(bp.e820_table, part[0].data(), e820_count * sizeof(boot_e820_entry));
    if (c[0] & 3) {
        bp.efi_info.efi_loader_signature =
            (c[0] & 3) == 2 ? EFI32_LOADER_SIGNATURE : EFI64_LOADER_SIGNATURE;
        bp.efi_info.efi_memmap = static_cast<uint32_t>(EFI_MAP);
        bp.efi_info.efi_memmap_size = static_cast<uint32_t>(part[1].size());
        bp.efi_info.efi_memdesc_size = c[2];
        if (!part[1].empty())
            phys_fake_map(EFI_MAP, part[1].data(), part[1].size());
    }
    if (c[0] & 8) {
        part[2].push_back(0);
        phys_fake_map(CMDLINE, part[2].data(), part[2].size());
        bp.hdr.cmd_line_ptr = static_cast<uint32_t>(CMDLINE);
    }
    if (c[0] & 0x10 && !part[3].empty()) {
        phys_fake_map(NODES, part[3].data(), part[3].size());
        bp.hdr.setup_data = NODES + (c[3] | c[4] << 8);
    }
    bp.hdr.init_size = 0x4000000;
    const uint64_t image_size = (c[1] + 1ull) * 2 * MiB;
    const uint64_t input = 16 * MiB + (c[13] | c[14] << 8 | (c[15] & 0x3f) << 16) * 2 * MiB;
    uint64_t output = input, offset = 0x1000000;

    try {
        pick_random_placement(input, 0, &output, image_size, &offset);
    } catch (const fatal_stop &) {
        return 0;
    }

    if (output != input) {
        const placement_state &st = placement;
        uint64_t minimum = std::min<uint64_t>(input, PLACEMENT_MINIMUM_CAP);
        minimum = (minimum + SLOT_SIZE - 1) & ~(SLOT_SIZE - 1);
        if (output % SLOT_SIZE || output < minimum || output + image_size > st.placement_limit)
            fail("placement outside the limits");
        for (unsigned i = 0; i < AVOID_RANGE_COUNT; i++)
            if (overlaps(output, image_size, st.reserved_ranges[i].start,
                         st.reserved_ranges[i].size))
                fail("placement over a reserved range");
        for_each_setup_data(&bp, [&](uint64_t addr, const setup_data *node) {
            if (overlaps(output, image_size, addr, sizeof(setup_data) + uint64_t{node->len}))
                fail("placement over a setup_data node");
            if (node->type == SETUP_DATA_INDIRECT) {
                const auto *ind = static_cast<const setup_indirect *>(
                    setup_data_payload(addr, node, sizeof(setup_indirect)));
                if (ind && ind->type != SETUP_DATA_INDIRECT &&
                    overlaps(output, image_size, ind->addr, ind->len))
                    fail("placement over an indirect node's data");
            }
            return true;
        });
    }
    if (offset != 0x1000000 &&
        (offset % (2 * MiB) || offset < 16 * MiB || offset + image_size > 1024 * MiB))
        fail("virtual offset outside its range");
    return 0;
}
