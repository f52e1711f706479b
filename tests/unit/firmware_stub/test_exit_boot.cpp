// Tests of leaving the boot services: the map, the stale-key retry, the extension node and the
// failure paths.
#include "firmware_stub/exit_boot.h"
#include "halt_fake.h"
#include "stub_test_env.h"

namespace {

struct exit_boot_test : stub_test {
    boot_params bp{};
    void SetUp() override {
        stub_test::SetUp();
        // 640 KiB of RAM from 0, 127 MiB from 1 MiB up, and 4 MiB of reserved space that ends at 4
        // GiB. The gaps and types keep them as three e820 entries.
        fw.map = {fake_desc(7, 0x0, 0xa0), fake_desc(7, 0x100000, 0x7f00),
                  fake_desc(0, 0xffc00000, 0x400)};
    }
};

TEST_F(exit_boot_test, leaves_the_firmware_and_describes_the_map) {
    ASSERT_EQ(exit_boot(fw.image_handle(), &bp), EFI_SUCCESS);
    EXPECT_TRUE(fw.exited_boot_services);
    EXPECT_EQ(fw.exit_boot_services_calls, 1);
    // Lists boot services called after the first ExitBootServices, when only GetMemoryMap is still
    // allowed.
    EXPECT_TRUE(fw.late_calls.empty());
    auto *installed = static_cast<memory_map_record *>(fw.find_table(BOOT_MEMMAP_TABLE_GUID));
    ASSERT_NE(installed, nullptr);
    const efi_info &e = bp.efi_info;
    EXPECT_EQ(e.efi_loader_signature, EFI64_LOADER_SIGNATURE);
    // The kernel must be pointed at the installed copy of the map, which outlives the exit, and
    // not at a working buffer.
    EXPECT_EQ((uint64_t(e.efi_memmap_hi) << 32) | e.efi_memmap,
              reinterpret_cast<uint64_t>(installed->map));
    EXPECT_EQ((uint64_t(e.efi_systab_hi) << 32) | e.efi_systab,
              reinterpret_cast<uint64_t>(fw.system_table()));
    EXPECT_EQ(e.efi_memmap_size, 3 * 48u);
    EXPECT_EQ(e.efi_memdesc_size, 48u);
    // 0x8000 KiB is 32 MiB, although the map has 127 MiB above 1 MiB: the value is not a sum over
    // the map.
    EXPECT_EQ(bp.alt_mem_k, 0x8000u);
    ASSERT_EQ(bp.e820_entries, 3);
    EXPECT_EQ(bp.e820_table[1].size, 0x7f00000u);
    // What stays is the installed map, for the kernel core.
    EXPECT_EQ(fw.leftovers({reinterpret_cast<uint64_t>(installed)}).size(), 0u);
}

TEST_F(exit_boot_test, a_stale_key_is_retried_once_with_a_fresh_map) {
    // The firmware refuses the first key and adds a descriptor, so the retry works only with a map
    // fetched anew, never with the old one.
    fw.stale_keys = 1;
    ASSERT_EQ(exit_boot(fw.image_handle(), &bp), EFI_SUCCESS);
    EXPECT_EQ(fw.exit_boot_services_calls, 2);
    // The retry saw the descriptor the firmware added in between.
    EXPECT_EQ(bp.efi_info.efi_memmap_size, 4 * 48u);
    EXPECT_EQ(bp.e820_entries, 4);
    EXPECT_TRUE(fw.late_calls.empty());
}

TEST_F(exit_boot_test, a_second_stale_key_fails_the_exit) {
    // Brings the map to 103 descriptors, over the 96 up to which no extension node is made, so
    // that there is a node that could wrongly be freed.
    for (int i = 0; i < 100; i++)
        fw.map.push_back(fake_desc(i % 2 ? 9 : 7, 0x10000000 + i * 0x1000, 1));
    fw.stale_keys = 2;
    EXPECT_EQ(exit_boot(fw.image_handle(), &bp), EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.exit_boot_services_calls, 2);
    EXPECT_FALSE(fw.exited_boot_services);
    // The flag records the attempt, not its success: even after a refused exit, most boot services
    // may no longer be used.
    EXPECT_TRUE(exit_boot_services_called);
    // Only GetMemoryMap came between the two attempts; the node made for a
    // large map is not freed after them either.
    EXPECT_EQ(fw.late_calls, std::vector<std::string>{});
}

TEST_F(exit_boot_test, large_maps_get_an_extension_node) {
    // 96 is the largest count that needs no node, and 97 the smallest that does.
    for (int n : {96, 97}) {
        SCOPED_TRACE(n);
        fake_firmware f;
        efi_system_table = f.system_table();
        for (int i = 0; i < n; i++)
            f.map.push_back(fake_desc(i % 2 ? 9 : 7, 0x100000 + i * 0x1000, 1));
        boot_params b{};
        // The previous round left the flag set, and each round stands for a fresh boot.
        exit_boot_services_called = false;
        ASSERT_EQ(exit_boot(f.image_handle(), &b), EFI_SUCCESS);
        // Left: the installed map, and the node when one was needed.
        EXPECT_EQ(f.pools.size(), n > 96 ? 2u : 1u);
        bool node_of_36 = false;
        for (const auto &p : f.pools)
            node_of_36 |= p.second == 36;
        // A node with room for one entry, 16 + 20 bytes. It is made for possible growth of the
        // map; 97 entries fit the table, so it stays off the setup_data chain.
        EXPECT_EQ(node_of_36, n > 96);
        EXPECT_EQ(b.e820_entries, n);
        EXPECT_EQ(b.hdr.setup_data, 0u);
    }
}

TEST_F(exit_boot_test, failures_before_the_exit_free_what_they_took) {
    // The budget is the number of pool allocations that succeed. They come in the order first map,
    // node if the map is large, installed map, so a budget of 1 fails at the node with 103
    // descriptors but at the installed map with 3.
    struct {
        const char *name;
        int pool_budget;
        int extra_descs;
    } const cases[] = {
        {"no pool for the first map", 0, 0},
        {"no pool for the extension node", 1, 100},
        {"no pool for the installed map", 1, 0},
        {"no pool for the installed map, a node made", 2, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        f.map = fw.map;
        for (int i = 0; i < c.extra_descs; i++)
            f.map.push_back(fake_desc(i % 2 ? 9 : 7, 0x10000000 + i * 0x1000, 1));
        f.pool_budget = c.pool_budget;
        boot_params b{};
        exit_boot_services_called = false;
        EXPECT_EQ(exit_boot(f.image_handle(), &b), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(f.exit_boot_services_calls, 0);
        EXPECT_TRUE(f.leftovers().empty());
        EXPECT_EQ(f.find_table(BOOT_MEMMAP_TABLE_GUID), nullptr);
        EXPECT_TRUE(f.errors.empty());
    }
}

TEST_F(exit_boot_test, a_map_grown_past_the_node_stops_the_processor) {
    // 100 descriptors when the node is sized (room for 4 entries past the
    // record's 128); allocating the node adds 40 more before the final map.
    fw.map.clear();
    for (int i = 0; i < 100; i++)
        fw.map.push_back(fake_desc(i % 2 ? 9 : 7, 0x100000 + i * 0x1000, 1));
    int allocations = 0;
    // The second allocation is the node's. The new pages have gaps between them and cannot merge,
    // so 140 entries meet room for 128 + 4.
    fw.on_allocate_pool = [&](fake_firmware &f) {
        if (++allocations == 2)
            for (int i = 0; i < 40; i++)
                f.map.push_back(fake_desc(i % 2 ? 9 : 2, 0x800000000ull + i * 0x2000, 1));
    };
    halt_fake_reset();
    // The boot services are gone by the time the conversion fails, so there is no firmware to
    // return to. The fake halt throws to give the test back its control.
    EXPECT_THROW(exit_boot(fw.image_handle(), &bp), processor_halted);
    EXPECT_TRUE(fw.exited_boot_services);
    EXPECT_TRUE(fw.late_calls.empty());
}

} // namespace
