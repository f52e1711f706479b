// The build's payload unpacked in place, as on the loader road: an output
// region of the built image's init_size bytes with the moved image at its
// top, the payload inside it, and the core decompressed from the bottom up
// over it.
#include "loader/unpack.h"

#include "loader/boot_heap.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/halt_fake.h"
#include "tests/unit/fakes/payload_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/payload_file.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr uint64_t OUTPUT = 0x1000000;
constexpr uint64_t DELTA = 0x200000;
constexpr size_t GUARD = 0x1000;
constexpr uint64_t PM_START = 0x5000;

// The protected-mode part as the start-up code moves it.
struct moved_image {
    uint64_t init_size;
    uint64_t image_size; // protected-mode start to image end
    uint64_t payload_offset;
    std::vector<uint8_t> file_part; // the part's bytes in the file
};

template <typename T> T read_at(const std::vector<uint8_t> &b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// The layout the built image's headers give: setup_header fields at their
// record offsets, SizeOfImage in the PE optional header (at 0x58), which
// counts from file offset 0.
moved_image image_layout(const payload_file &p) {
    std::ifstream in(BOOTIMAGE_FILE, std::ios::binary);
    std::vector<uint8_t> file(std::istreambuf_iterator<char>(in), {});
    moved_image m;
    m.init_size = read_at<uint32_t>(file, 0x260);
    m.payload_offset = read_at<uint32_t>(file, 0x248);
    m.image_size = read_at<uint32_t>(file, 0x58 + 56) - PM_START;
    m.file_part.assign(file.begin() + PM_START, file.end());
    EXPECT_EQ(read_at<uint32_t>(file, 0x24c), p.bytes.size());
    EXPECT_EQ(0,
              std::memcmp(m.file_part.data() + m.payload_offset, p.bytes.data(), p.bytes.size()));
    return m;
}

struct placed_core {
    std::vector<uint8_t> region;
    int64_t entry;
};

placed_core unpack_in_place(const payload_file &p, const moved_image &m, uint64_t virtual_offset) {
    placed_core core;
    core.region.assign(m.init_size + GUARD, 0xcc);
    uint64_t moved = m.init_size - m.image_size;
    std::memcpy(core.region.data() + moved, m.file_part.data(), m.file_part.size());

    phys_fake_reset();
    phys_fake_map(OUTPUT, core.region.data(), core.region.size());
    payload_fake_set(p.layout(core.region.data() + moved + m.payload_offset));
    boot_heap_start = boot_heap_next = nullptr;
    boot_heap_live_count = 0;
    core.entry = unpack_load_relocate(OUTPUT, virtual_offset, fatal_error);

    // The loader code after the payload, and everything past init_size,
    // survive the unpacking.
    uint64_t code = moved + m.payload_offset + p.bytes.size();
    for (uint64_t i = code; i < moved + m.file_part.size(); ++i) {
        if (core.region[i] != m.file_part[i - moved]) {
            ADD_FAILURE() << "image byte " << i - moved << " overwritten";
            break;
        }
    }
    for (size_t i = m.init_size; i < core.region.size(); ++i) {
        if (core.region[i] != 0xcc) {
            ADD_FAILURE() << "byte " << i - m.init_size << " past init_size written";
            break;
        }
    }
    EXPECT_EQ(boot_heap_live_count, 0);
    return core;
}

// Fields the lists name, by offset from the output address: 4 add, -4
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
            fields[uint64_t(int64_t(e)) - (CORE_KERNEL_MAP + CORE_LINK_PHYS)] = kind;
        }
    }
    return fields;
}

TEST(unpack_payload, real_payload_in_place) {
    payload_file p = read_payload_file(PAYLOAD_BIN);
    moved_image m = image_layout(p);
    console_capture_start();

    placed_core linked = unpack_in_place(p, m, CORE_LINK_PHYS);
    EXPECT_EQ(linked.entry, int64_t(CORE_ENTRY_OFFSET));
    EXPECT_EQ(linked.entry, int64_t(p.entry - CORE_LINK_PHYS));
    ASSERT_FALSE(p.loads.empty());
    for (const elf64_phdr &ph : p.loads) {
        SCOPED_TRACE(ph.p_paddr);
        EXPECT_EQ(0, std::memcmp(linked.region.data() + ph.p_paddr - CORE_LINK_PHYS,
                                 p.unpacked.data() + ph.p_offset, ph.p_filesz));
    }

    placed_core moved = unpack_in_place(p, m, CORE_LINK_PHYS + DELTA);
    EXPECT_EQ(moved.entry, linked.entry);
    std::map<uint64_t, int> fields = relocated_fields(p);
    EXPECT_FALSE(fields.empty());
    std::vector<bool> patched(linked.region.size());
    for (auto [offset, kind] : fields) {
        SCOPED_TRACE(offset);
        const uint8_t *a = linked.region.data() + offset;
        const uint8_t *b = moved.region.data() + offset;
        if (kind == 8) {
            EXPECT_EQ(read_at<uint64_t>(moved.region, offset),
                      read_at<uint64_t>(linked.region, offset) + DELTA);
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
        uint64_t start = ph.p_paddr - CORE_LINK_PHYS;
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
