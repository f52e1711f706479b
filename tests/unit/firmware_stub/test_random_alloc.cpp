// Tests of the randomised allocation: slots counted over the memory map and its failures.
#include "firmware_stub/random_alloc.h"
#include "stub_test_env.h"

namespace {

// Runs allocate_random_slot() on fake memory maps, where a seed selects one aligned slot and that
// slot is then requested from the firmware by address. A table of maps with worked results covers
// the slot counting; separate tests cover the soft-reserve option, a zero minimum, a refused
// allocation and an unreadable map. The stub finds its firmware through the global
// efi_system_table, so a test that builds its own fake must point that global at it before the
// call.
constexpr uint64_t ALIGN = 0x200000;
constexpr uint64_t MIN = 0x1000000;

class random_alloc_test : public stub_test {
  protected:
    // The address the one AllocateAddress request named, or 0.
    uint64_t chosen() const {
        // Returns the first match, and 0 also when no such request was made, so a request for
        // address 0 would look like none.
        for (const auto &r : fw.page_requests)
            if (r.kind == EFI_ALLOCATE_ADDRESS)
                return r.address;
        return 0;
    }
};

// The expected addresses follow index = slots * seed >> 32. With 25 slots, seed 0x80000000 gives
// index 12, and 0x1000000 + 12 * 0x200000 = 0x2800000; the largest seed gives index 24 and never
// 25.
TEST_F(random_alloc_test, seed_picks_a_slot_counted_over_the_map) {
    struct {
        const char *name;
        std::vector<efi_memory_desc_t> map;
        // The limit applies to the slot's end, not its start. With max 0xffffffff and size
        // 0x2c30000 the last start is 0xfd3d0000, aligned down to 0xfd200000, which makes
        // (0xfd200000 - 0xf0000000) / 0x200000 + 1 = 106 slots.
        uint64_t size, max;
        uint32_t seed;
        uint64_t expected; // 0: no slot
    } const cases[] = {
        {"seed 0, first slot", {fake_desc(7, 0x1000000, 0x4000)}, 0x1000000, ~0ull, 0, 0x1000000},
        {"seed 1/2, slot 12 of 25",
         {fake_desc(7, 0x1000000, 0x4000)},
         0x1000000,
         ~0ull,
         0x80000000,
         0x2800000},
        {"seed max, slot 24 of 25",
         {fake_desc(7, 0x1000000, 0x4000)},
         0x1000000,
         ~0ull,
         0xffffffff,
         0x4000000},
        {"unaligned start: 15 slots from 0x1400000",
         {fake_desc(7, 0x1234000, 0x2000)},
         0x200000,
         ~0ull,
         0xffffffff,
         0x3000000},
        {"too small", {fake_desc(7, 0x100000, 0x100)}, 0x1000000, ~0ull, 0, 0},
        {"end lowered to max: 106 slots",
         {fake_desc(7, 0xf0000000, 0x20000)},
         0x2c30000,
         0xffffffff,
         0xffffffff,
         0xfd200000},
        {"bit 20 never chosen", {fake_desc(7, 0x1000000, 0x4000, 0x100000)}, 0x200000, ~0ull, 0, 0},
        {"specific-purpose skipped",
         {fake_desc(7, 0x1000000, 0x4000, EFI_MEMORY_SP)},
         0x200000,
         ~0ull,
         0,
         0},
        {"only conventional memory",
         {fake_desc(2, 0x1000000, 0x4000), fake_desc(4, 0x8000000, 0x4000)},
         0x200000,
         ~0ull,
         0,
         0},
        {"second descriptor after the first's slots",
         {fake_desc(7, 0x1000000, 0x400), fake_desc(7, 0x8000000, 0x400)},
         0x200000,
         ~0ull,
         0xffffffff,
         0x8200000},
        {"mirrored memory wins",
         {fake_desc(7, 0x1000000, 0x40000),
          fake_desc(7, 0x80000000, 0x200, EFI_MEMORY_MORE_RELIABLE)},
         0x200000,
         ~0ull,
         0xffffffff,
         0x80000000},
        // Mirrored memory between two larger free ranges: the seed counts
        // the mirrored slots only, and only mirrored memory is walked.
        {"mirrored memory wins from the middle of the map",
         {fake_desc(7, 0x1000000, 0x4000),
          fake_desc(7, 0x80000000, 0x800, EFI_MEMORY_MORE_RELIABLE),
          fake_desc(7, 0x100000000, 0x4000)},
         0x200000,
         ~0ull,
         0xffffffff,
         0x80600000},
        {"descriptor reaching the top of the address space",
         {fake_desc(7, 0xfffffffffff00000ull, 0x100000)},
         0x200000,
         ~0ull,
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A firmware per case keeps page requests and pools of one case out of the checks of the
        // next. The fixture's fw is not used here, so chosen() cannot serve either.
        fake_firmware f;
        efi_system_table = f.system_table();
        f.map = c.map;
        // With a walk by the record's size, the cases of two or three descriptors would read the
        // later ones from a wrong offset.
        f.desc_stride = 56; // the firmware's stride, not the record's size
        uint64_t out = 0;
        const efi_status s =
            allocate_random_slot(c.size, ALIGN, &out, c.seed, EFI_LOADER_CODE, MIN, c.max);
        // Stays 0 when no address was requested, which the cases without a slot rely on.
        uint64_t at = 0;
        for (const auto &r : f.page_requests)
            if (r.kind == EFI_ALLOCATE_ADDRESS)
                at = r.address;
        if (c.expected) {
            EXPECT_EQ(s, EFI_SUCCESS);
            EXPECT_EQ(out, c.expected) << std::hex << out;
            // The page count is the size rounded up to whole 4 KiB pages: 0x200000 bytes make
            // 0x200 pages.
            EXPECT_EQ(f.pages.at(out), ((c.size - 1) | 0xfff) / 4096 + 1);
        } else {
            EXPECT_EQ(s, EFI_OUT_OF_RESOURCES);
            EXPECT_EQ(at, 0u);
        }
        // The private map copy is gone either way; the firmware's map untouched.
        EXPECT_TRUE(f.pools.empty());
        EXPECT_EQ(f.map[0].virt_addr, 0u);
    }
}

// The same kind of descriptor yields no slot in the table above; here the option alone makes it
// usable.
TEST_F(random_alloc_test, nosoftreserve_admits_specific_purpose_memory) {
    stub_options.nosoftreserve = true;
    fw.map = {fake_desc(7, 0x1000000, 0x4000, EFI_MEMORY_SP)};
    uint64_t out = 0;
    EXPECT_EQ(allocate_random_slot(0x200000, ALIGN, &out, 0, EFI_LOADER_CODE, MIN, ~0ull),
              EFI_SUCCESS);
    EXPECT_EQ(out, 0x1000000u);
}

// Address 0 is free and aligned, and seed 0 takes the lowest slot, yet the result is 0x200000: a
// zero minimum must not hand out address 0.
TEST_F(random_alloc_test, min_zero_means_the_alignment) {
    fw.map = {fake_desc(7, 0, 0x1000)};
    uint64_t out = 1;
    EXPECT_EQ(allocate_random_slot(0x200000, ALIGN, &out, 0, EFI_LOADER_CODE, 0, ~0ull),
              EFI_SUCCESS);
    EXPECT_EQ(out, ALIGN);
}

// The firmware's own status comes back after a single page request, and the map copy is released
// on this path too.
TEST_F(random_alloc_test, a_failed_allocation_is_not_retried) {
    fw.map = {fake_desc(7, 0x1000000, 0x4000)};
    fw.allocate_at_status = EFI_NOT_FOUND;
    uint64_t out = 0;
    EXPECT_EQ(allocate_random_slot(0x200000, ALIGN, &out, 0, EFI_LOADER_CODE, MIN, ~0ull),
              EFI_NOT_FOUND);
    EXPECT_EQ(fw.page_requests.size(), 1u);
    EXPECT_EQ(chosen(), 0x1000000u);
    EXPECT_TRUE(fw.leftovers().empty());
}

// The status is the one of the failed map read, distinct from the EFI_OUT_OF_RESOURCES of a
// readable map without a slot.
TEST_F(random_alloc_test, an_unreadable_map_is_passed_on) {
    fw.probe_succeeds = true;
    uint64_t out = 0;
    EXPECT_EQ(allocate_random_slot(0x200000, ALIGN, &out, 0, EFI_LOADER_CODE, MIN, ~0ull),
              EFI_LOAD_ERROR);
}

} // namespace
