// The payload the build produced, unpacked in place: the frame at the top of
// the output region and the core decompressed from the bottom up over it.
#include "loader/unpack.h"

#include "loader/boot_heap.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/console_capture.h"
#include "tests/unit/loader/payload_file.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr uint64_t OUTPUT = 0x1000000;
constexpr uint64_t DELTA = 0x200000;
constexpr size_t GUARD = 0x1000;

struct placed_core {
    std::vector<uint8_t> region;
    int64_t entry;
};

// An output region sized the way the image is laid out: room for the core's
// memory image and for the decompressed data plus the decoder's in-place
// margin, the payload at its very top.
placed_core unpack_in_place(const payload_file &p, uint64_t virtual_offset) {
    size_t margin = ZSTD_decompressionMargin(p.bytes.data(), p.frame_length);
    // The size trailer after the frame moves the frame 4 bytes down.
    uint64_t size = std::max<uint64_t>(p.memory_size, p.unpacked.size() + margin + 4);
    size = (size + 0xfff) & ~uint64_t(0xfff);

    placed_core core;
    core.region.assign(size + GUARD, 0xcc);
    uint8_t *frame = core.region.data() + size - p.bytes.size();
    std::memcpy(frame, p.bytes.data(), p.bytes.size());

    phys_fake_reset();
    phys_fake_map(OUTPUT, core.region.data(), core.region.size());
    payload_fake_set(p.layout(frame));
    boot_heap_start = boot_heap_next = nullptr;
    boot_heap_live_count = 0;
    core.entry = unpack_load_relocate(OUTPUT, virtual_offset, fatal_error);

    for (size_t i = size; i < core.region.size(); ++i)
        EXPECT_EQ(core.region[i], 0xcc) << "guard byte " << i - size;
    EXPECT_EQ(boot_heap_live_count, 0);
    return core;
}

// Fields the lists name, by offset from the output address: +4 add, -4
// subtract, 8 add to a u64.
std::map<uint64_t, int> relocated_fields(const payload_file &p) {
    std::map<uint64_t, int> fields;
    size_t pos = p.unpacked.size();
    for (int kind : {4, -4, 8}) {
        for (;;) {
            pos -= 4;
            int32_t e;
            std::memcpy(&e, p.unpacked.data() + pos, 4);
            if (!e)
                break;
            fields[uint64_t(int64_t(e)) - KERNEL_LINK_VIRT] = kind;
        }
    }
    return fields;
}

TEST(unpack_payload, real_payload_in_place) {
    payload_file p = read_payload_file(PAYLOAD_BIN);
    console_capture_start();

    placed_core linked = unpack_in_place(p, KERNEL_LINK_PHYS);
    EXPECT_EQ(linked.entry, int64_t(p.entry - KERNEL_LINK_PHYS));
    ASSERT_FALSE(p.loads.empty());
    for (const elf64_phdr &ph : p.loads) {
        SCOPED_TRACE(ph.p_paddr);
        EXPECT_EQ(0, std::memcmp(linked.region.data() + ph.p_paddr - KERNEL_LINK_PHYS,
                                 p.unpacked.data() + ph.p_offset, ph.p_filesz));
    }

    placed_core moved = unpack_in_place(p, KERNEL_LINK_PHYS + DELTA);
    EXPECT_EQ(moved.entry, linked.entry);
    std::map<uint64_t, int> fields = relocated_fields(p);
    EXPECT_FALSE(fields.empty());
    std::vector<bool> patched(linked.region.size());
    for (auto [offset, kind] : fields) {
        SCOPED_TRACE(offset);
        const uint8_t *a = linked.region.data() + offset;
        const uint8_t *b = moved.region.data() + offset;
        if (kind == 8) {
            uint64_t va, vb;
            std::memcpy(&va, a, 8);
            std::memcpy(&vb, b, 8);
            EXPECT_EQ(vb, va + DELTA);
        } else {
            uint32_t va, vb;
            std::memcpy(&va, a, 4);
            std::memcpy(&vb, b, 4);
            EXPECT_EQ(vb, kind > 0 ? va + uint32_t(DELTA) : va - uint32_t(DELTA));
        }
        for (int i = 0; i < (kind == 8 ? 8 : 4); ++i)
            patched[offset + i] = true;
    }
    // Outside the named fields the placed segments are the same.
    for (const elf64_phdr &ph : p.loads) {
        uint64_t start = ph.p_paddr - KERNEL_LINK_PHYS;
        for (uint64_t i = start; i < start + ph.p_filesz; ++i) {
            if (!patched[i]) {
                ASSERT_EQ(moved.region[i], linked.region[i]) << "offset " << i;
            }
        }
    }
    EXPECT_EQ(console_captured(), "");
    EXPECT_EQ(halt_fake_count(), 0);
}

} // namespace
