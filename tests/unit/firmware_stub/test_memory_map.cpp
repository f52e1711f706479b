// Tests of the stub's copy of the firmware's memory map and of the allocation limit.
#include "firmware_stub/memory_map.h"
#include "stub_test_env.h"

namespace {

// Exercises the stub's memory-map and page-allocation helpers against a fake firmware that records
// pools, page requests and installed tables. SetUp lays out 48 free ranges of 16 pages, 1 MiB
// apart, so no two of them touch. The tests call a helper and then compare the fake's records with
// what the helper returned. The helpers reach the firmware through the global efi_system_table, so
// a test that builds a firmware of its own must point that global at it before the call.
class memory_map_test : public stub_test {
  protected:
    void SetUp() override {
        stub_test::SetUp();
        for (int i = 0; i < 48; i++)
            fw.map.push_back(fake_desc(EFI_CONVENTIONAL_MEMORY, 0x100000ull * (i + 1), 16));
    }
};

TEST_F(memory_map_test, copies_the_map_with_room_for_32_more_descriptors) {
    memory_map_record *m = nullptr;
    ASSERT_EQ(get_memory_map(&m, false), EFI_SUCCESS);
    // 48 descriptors of 48 bytes make a map of 2304 bytes, and the 32 spare ones add 1536, which
    // gives 3840. The pool of 3880 bytes leaves 40 for the record's own fields.
    EXPECT_EQ(m->buff_size, 2304u + 32 * 48);
    EXPECT_EQ(fw.pools.at(m), 3880u);
    EXPECT_EQ(fw.pool_types.at(m), EFI_LOADER_DATA);
    EXPECT_EQ(m->map_size, 2304u);
    EXPECT_EQ(m->desc_size, 48u);
    EXPECT_EQ(m->map_key, fw.map_key);
    EXPECT_EQ(memory_map_count(m), 48u);
    // Descriptors are found by the firmware's stride.
    EXPECT_EQ(memory_map_desc(m, 47)->phys_addr, 0x100000ull * 48);
    EXPECT_EQ(fw.find_table(BOOT_MEMMAP_TABLE_GUID), nullptr);
    efi_bs_free_pool(m);
}

TEST_F(memory_map_test, installs_the_record_before_filling_it) {
    memory_map_record *m = nullptr;
    ASSERT_EQ(get_memory_map(&m, true), EFI_SUCCESS);
    EXPECT_EQ(fw.find_table(BOOT_MEMMAP_TABLE_GUID), m);
    // The kernel core reads the table after boot services are gone: it must
    // lie in memory that the core keeps, not in loader data it reuses.
    EXPECT_EQ(fw.pool_types.at(m), EFI_ACPI_RECLAIM_MEMORY);
}

TEST_F(memory_map_test, failures_leave_nothing_behind) {
    struct scenario {
        const char *name;
        bool probe_succeeds;
        uint64_t overreport;
        uint64_t stride;
        int pool_budget;
        efi_status expected;
    };
    const scenario cases[] = {
        {"probe accepts an empty buffer", true, 0, 48, -1, EFI_LOAD_ERROR},
        {"pool exhausted", false, 0, 48, 0, EFI_OUT_OF_RESOURCES},
        {"map larger than its room", false, 1u << 20, 48, -1, EFI_LOAD_ERROR},
        {"stride shorter than a descriptor", false, 0, 24, -1, EFI_LOAD_ERROR},
    };
    for (const scenario &c : cases) {
        for (bool install : {false, true}) {
            SCOPED_TRACE(c.name);
            fake_firmware f;
            efi_system_table = f.system_table();
            f.map = fw.map;
            f.probe_succeeds = c.probe_succeeds;
            f.overreport = c.overreport;
            f.desc_stride = c.stride;
            f.pool_budget = c.pool_budget;
            // A recognisable value that is never dereferenced: on failure the caller's pointer
            // must come back untouched, neither cleared nor aimed at a freed record.
            memory_map_record *m = reinterpret_cast<memory_map_record *>(0x1234);
            EXPECT_EQ(get_memory_map(&m, install), c.expected);
            EXPECT_EQ(m, reinterpret_cast<memory_map_record *>(0x1234));
            EXPECT_TRUE(f.leftovers().empty());
            EXPECT_EQ(f.find_table(BOOT_MEMMAP_TABLE_GUID), nullptr);
            EXPECT_TRUE(f.errors.empty());
        }
    }
}

TEST_F(memory_map_test, allocation_limit_ends_on_a_page_boundary) {
    // The limit is the last usable byte, and a partly covered page does not count. 0x80000ffe
    // misses the last byte of the page at 0x80000000, so the request drops to 0x7fffffff;
    // 0x80000fff completes that page and stays. For ~0 the incremented limit wraps to 0, and the
    // result must still be ~0.
    struct {
        uint64_t max, requested;
    } const cases[] = {
        {0x7fffffff, 0x7fffffff},
        {0x80000ffe, 0x7fffffff},
        {0x80000fff, 0x80000fff},
        {~0ull, ~0ull},
    };
    for (const auto &c : cases) {
        fw.page_requests.clear();
        uint64_t address = 0;
        allocate_pages_below(4096, &address, c.max);
        ASSERT_EQ(fw.page_requests.size(), 1u);
        EXPECT_EQ(fw.page_requests[0].kind, EFI_ALLOCATE_MAX_ADDRESS);
        EXPECT_EQ(fw.page_requests[0].address, c.requested) << std::hex << c.max;
        if (address)
            free_pages(4096, address);
    }
}

TEST_F(memory_map_test, whole_pages_are_taken_and_returned) {
    uint64_t a = 0, b = 0;
    ASSERT_EQ(allocate_pages_below(1, &a, ~0ull), EFI_SUCCESS);
    ASSERT_EQ(allocate_pages_below(4097, &b, ~0ull), EFI_SUCCESS);
    EXPECT_EQ(fw.pages.at(a), 1u);
    EXPECT_EQ(fw.pages.at(b), 2u);
    // A size of zero must leave b allocated even though the address is valid; the real release
    // follows with the size b was requested with, so that both calls round to two pages.
    free_pages(0, b); // nothing
    EXPECT_EQ(fw.pages.size(), 2u);
    free_pages(4097, b);
    free_pages(1, a);
    EXPECT_TRUE(fw.leftovers().empty());
    EXPECT_TRUE(fw.errors.empty());
}

} // namespace
