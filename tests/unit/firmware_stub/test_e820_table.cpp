// Tests of the e820 table built from the firmware's memory map, and of its extension node on the
// setup_data chain.
#include "firmware_stub/e820_table.h"
#include "guest/unaccepted_table.h"
#include "phys_mem_fake.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Larger than the 40 bytes of a descriptor, so that stepping by sizeof instead of the reported
// stride would read the second descriptor 8 bytes early.
constexpr uint64_t STRIDE = 48;

// A final map as efi_info describes it, with the firmware's stride.
struct final_map {
    std::vector<uint8_t> bytes;
    // The buffer starts zeroed and each descriptor fills only the front of its slot; the last 8
    // bytes of every 48 stay zero.
    explicit final_map(const std::vector<efi_memory_desc_t> &descs) : bytes(descs.size() * STRIDE) {
        for (size_t i = 0; i < descs.size(); i++)
            std::memcpy(&bytes[i * STRIDE], &descs[i], sizeof descs[i]);
    }
    // Stores only the address of `bytes`, split into two 32-bit halves, so the final_map must
    // outlive every conversion that reads `bp`.
    void describe(boot_params &bp) {
        const uint64_t a = reinterpret_cast<uint64_t>(bytes.data());
        bp.efi_info.efi_memmap = static_cast<uint32_t>(a);
        bp.efi_info.efi_memmap_hi = static_cast<uint32_t>(a >> 32);
        bp.efi_info.efi_memmap_size = static_cast<uint32_t>(bytes.size());
        bp.efi_info.efi_memdesc_size = STRIDE;
    }
};

// n descriptors that cannot merge: alternating types, each one page.
std::vector<efi_memory_desc_t> unmergeable(size_t n) {
    std::vector<efi_memory_desc_t> d;
    // The pages touch without a gap, so only the change of type keeps them apart: index 0 is RAM
    // at 0x100000, index 1 is ACPI at 0x101000, and n descriptors give n entries.
    for (size_t i = 0; i < n; i++)
        d.push_back(fake_desc(i % 2 ? EFI_ACPI_RECLAIM_MEMORY : EFI_CONVENTIONAL_MEMORY,
                              0x100000 + i * 0x1000, 1));
    return d;
}

struct e820_test : stub_test {
    boot_params bp{};
    // Type-15 ranges are recorded in a table of 4 KiB units over the first
    // 512 KiB, so none of them needs accepting here.
    alignas(8) unsigned char unaccepted[sizeof(efi_unaccepted_memory) + 16] = {};
    void SetUp() override {
        stub_test::SetUp();
        // The zeroed space behind the header is the bitmap: 16 bytes are 128 bits, and 128 units
        // of 4 KiB make the 512 KiB.
        auto *t = reinterpret_cast<efi_unaccepted_memory *>(unaccepted);
        *t = {1, 0x1000, 0, 16};
        pending_acceptance_table = t;
    }
    // The global points into the fixture, which dies after the test, so it must not stay set for
    // the next one.
    void TearDown() override { pending_acceptance_table = nullptr; }
};

TEST_F(e820_test, types_and_merging) {
    // Types are given as raw EFI numbers. In the merging case, four runs of 0x10 pages are 0x10000
    // bytes each and add up to 0x40000. In the case of each kind's type, type 16 at 0xc000 yields
    // no entry at all, which is why eight descriptors give seven entries.
    struct {
        const char *name;
        std::vector<efi_memory_desc_t> map;
        bool nosoftreserve;
        std::vector<boot_e820_entry> expected;
    } const cases[] = {
        {"touching RAM kinds merge",
         {fake_desc(7, 0x0, 0x10), fake_desc(3, 0x10000, 0x10), fake_desc(1, 0x20000, 0x10),
          fake_desc(15, 0x30000, 0x10)},
         false,
         {{0x0, 0x40000, E820_TYPE_RAM}}},
        {"a one-page gap keeps two",
         {fake_desc(7, 0x0, 0x10), fake_desc(7, 0x11000, 0x10)},
         false,
         {{0x0, 0x10000, E820_TYPE_RAM}, {0x11000, 0x10000, E820_TYPE_RAM}}},
        {"each kind's type",
         {fake_desc(0, 0x0, 1), fake_desc(8, 0x2000, 1), fake_desc(9, 0x4000, 1),
          fake_desc(10, 0x6000, 1), fake_desc(14, 0x8000, 1), fake_desc(11, 0xa000, 1),
          fake_desc(16, 0xc000, 1), fake_desc(5, 0xe000, 1)},
         false,
         {{0x0, 0x1000, E820_TYPE_RESERVED},
          {0x2000, 0x1000, E820_TYPE_UNUSABLE},
          {0x4000, 0x1000, E820_TYPE_ACPI},
          {0x6000, 0x1000, E820_TYPE_NVS},
          {0x8000, 0x1000, E820_TYPE_PMEM},
          {0xa000, 0x1000, E820_TYPE_RESERVED},
          {0xe000, 0x1000, E820_TYPE_RESERVED}}},
        {"specific-purpose memory",
         {fake_desc(7, 0x0, 1, EFI_MEMORY_SP)},
         false,
         {{0x0, 0x1000, E820_TYPE_SOFT_RESERVED}}},
        {"specific-purpose memory with nosoftreserve",
         {fake_desc(7, 0x0, 1, EFI_MEMORY_SP)},
         true,
         {{0x0, 0x1000, E820_TYPE_RAM}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boot_params b{};
        // The option is global and is set for every case, so that no case inherits the value of
        // the one before.
        stub_options.nosoftreserve = c.nosoftreserve;
        final_map m(c.map);
        m.describe(b);
        ASSERT_EQ(convert_memmap_to_e820(&b, nullptr, 0), EFI_SUCCESS);
        // Checked before the loop: a wrong count would otherwise leave surplus entries unnoticed
        // or compare entries that were never written.
        ASSERT_EQ(b.e820_entries, c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(b.e820_table[i].addr, c.expected[i].addr) << i;
            EXPECT_EQ(b.e820_table[i].size, c.expected[i].size) << i;
            EXPECT_EQ(b.e820_table[i].type, c.expected[i].type) << i;
        }
    }
    // The one type-15 range, pages 0x30-0x3f, was recorded.
    EXPECT_EQ(reinterpret_cast<efi_unaccepted_memory *>(unaccepted)->bitmap[0],
              0xffff000000000000ull);
}

TEST_F(e820_test, exactly_128_entries_need_no_node) {
    final_map m(unmergeable(128));
    m.describe(bp);
    // The table in boot_params holds 128 entries, so a full table must succeed even with no node
    // to spill into.
    ASSERT_EQ(convert_memmap_to_e820(&bp, nullptr, 0), EFI_SUCCESS);
    EXPECT_EQ(bp.e820_entries, 128);
    EXPECT_EQ(bp.hdr.setup_data, 0u);
}

TEST_F(e820_test, entries_past_128_go_into_a_node_at_the_chain_tail) {
    final_map m(unmergeable(130));
    m.describe(bp);
    // The function that sizes the node before the exit is used here too, so this also shows that
    // its result has room for the two entries left over.
    std::vector<uint8_t> node_mem(e820_extension_size(130));
    auto *node = reinterpret_cast<setup_data *>(node_mem.data());
    setup_data existing{};
    existing.type = SETUP_DATA_PCI_ROM;
    bp.hdr.setup_data = reinterpret_cast<uint64_t>(&existing);
    // The chain links nodes by physical address; without this mapping the walk to the tail could
    // not reach `existing` through the fake memory.
    phys_fake_map(bp.hdr.setup_data, &existing, sizeof existing);

    ASSERT_EQ(convert_memmap_to_e820(&bp, node, node_mem.size()), EFI_SUCCESS);
    EXPECT_EQ(bp.e820_entries, 128);
    // The node is linked behind the last one already there, and its own null `next` ends the
    // chain.
    EXPECT_EQ(existing.next, reinterpret_cast<uint64_t>(node));
    EXPECT_EQ(node->next, 0u);
    EXPECT_EQ(node->type, SETUP_DATA_E820_EXTENSION);
    // Two entries of 20 bytes; `len` counts the payload without the 16-byte header.
    EXPECT_EQ(node->len, 40u);
    const auto *extra = reinterpret_cast<const boot_e820_entry *>(node->data);
    // The spilled entries carry on where the table ends: index 128 is at 0x180000 and index 129 at
    // 0x181000, the odd index being ACPI.
    EXPECT_EQ(extra[0].addr, 0x100000u + 128 * 0x1000);
    EXPECT_EQ(extra[1].addr, 0x100000u + 129 * 0x1000);
    EXPECT_EQ(extra[1].type, E820_TYPE_ACPI);
}

TEST_F(e820_test, a_node_without_room_for_the_rest_fails) {
    // Room for two entries past the 128th; three are needed.
    final_map m(unmergeable(131));
    m.describe(bp);
    std::vector<uint8_t> node_mem(sizeof(setup_data) + 2 * sizeof(boot_e820_entry));
    // The buffer has 16 + 2 * 20 = 56 bytes, and the 131st entry would end at byte 76.
    EXPECT_EQ(convert_memmap_to_e820(&bp, reinterpret_cast<setup_data *>(node_mem.data()),
                                     node_mem.size()),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(convert_memmap_to_e820(&bp, nullptr, 0), EFI_BUFFER_TOO_SMALL);
}

TEST_F(e820_test, a_looping_chain_gets_the_node_at_its_head) {
    final_map m(unmergeable(129));
    m.describe(bp);
    std::vector<uint8_t> node_mem(e820_extension_size(129));
    auto *node = reinterpret_cast<setup_data *>(node_mem.data());
    setup_data loop{};
    // The node is its own successor, so a search for the tail that only looks for a null `next`
    // would never end.
    loop.next = reinterpret_cast<uint64_t>(&loop);
    bp.hdr.setup_data = reinterpret_cast<uint64_t>(&loop);
    phys_fake_map(bp.hdr.setup_data, &loop, sizeof loop);
    ASSERT_EQ(convert_memmap_to_e820(&bp, node, node_mem.size()), EFI_SUCCESS);
    // With no tail to append to, the node becomes the head and keeps the old chain behind it, so
    // nothing that was reachable is lost.
    EXPECT_EQ(bp.hdr.setup_data, reinterpret_cast<uint64_t>(node));
    EXPECT_EQ(node->next, reinterpret_cast<uint64_t>(&loop));
}

TEST(e820_extension, sized_from_the_map_before_exit) {
    // Both results fit a reserve of 32 entries for a map that grows before the exit: 96 + 32 is
    // just 128, while 97 + 32 leaves one entry over, 16 + 20 = 36 bytes.
    EXPECT_EQ(e820_extension_size(96), 0u);
    EXPECT_EQ(e820_extension_size(97), 36u);
}

} // namespace
