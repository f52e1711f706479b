// Tests of the unaccepted-memory table built from the map, and of recording unaccepted ranges in
// it.
#include "firmware_stub/stub_seams.h"

#include "fake_firmware.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/memory_map.h"
#include "firmware_stub/printk.h"
#include "guest/accept_memory.h"
#include "guest/unaccepted_table.h"

// Through link order: snp_accept_fake.cpp is linked into this test ahead
// of guest_host (CMakeLists.txt) and replaces guest_host's
// snp_detect_cached and accept_range_snp, so accept_memory_range records
// each range instead of accepting it.
#include "tests/unit/guest/fakes/snp_accept_fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The unit size used here: one bitmap bit stands for 2 MiB, so one bitmap byte covers 16 MiB.
constexpr uint64_t M2 = 0x200000;
constexpr uint64_t BASE = 0x100000000;
// The macro's value is reinterpreted bit for bit as the type that the fake firmware's table calls
// take.
constexpr efi_guid GUID = __builtin_bit_cast(efi_guid, UNACCEPTED_MEMORY_TABLE_GUID);

using ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Kept apart from the main flow's tests, so that the SNP stand-in is the
// only acceptance linked in.
struct UnacceptedMemoryTable : ::testing::Test {
    fake_firmware fw;
    std::vector<uint8_t> map_bytes;
    void SetUp() override {
        efi_system_table = fw.system_table();
        log_level = LOG_LEVEL_DEFAULT;
        snp_accept_fake() = {};
        snp_accept_fake().snp = true;
        // These two are globals that outlast a test; a value left by an earlier one would
        // otherwise carry over.
        tdx_checked = false;
        pending_acceptance_table = nullptr;
    }
    // The pointer may refer to memory owned by the finished test, such as its firmware's pool or
    // the fixture's storage, so it must not outlive it.
    void TearDown() override { pending_acceptance_table = nullptr; }

    // A map record holding `descs` at a 48-byte stride.
    memory_map_record *map_of(const std::vector<efi_memory_desc_t> &descs) {
        // Wider than the 40-byte descriptor on purpose: code that steps by the size of the type
        // and not by desc_size lands in the 0xcc filler between the records.
        const uint64_t stride = 48;
        map_bytes.assign(sizeof(memory_map_record) + descs.size() * stride, 0xcc);
        auto *m = reinterpret_cast<memory_map_record *>(map_bytes.data());
        m->map_size = descs.size() * stride;
        m->desc_size = stride;
        m->buff_size = m->map_size;
        for (size_t i = 0; i < descs.size(); i++)
            std::memcpy(m->map + i * stride, &descs[i], sizeof descs[i]);
        // The record lives in map_bytes, so the pointer holds until the next call.
        return m;
    }
    efi_status setup(const std::vector<efi_memory_desc_t> &descs) {
        return setup_unaccepted_table(static_cast<uint32_t>(descs.size()), map_of(descs));
    }
    // The bitmap is declared as 64-bit words. On a little-endian machine its first byte holds
    // units 0 to 7, with unit 0 in the lowest bit.
    static uint8_t byte0(const efi_unaccepted_memory *t) {
        return reinterpret_cast<const uint8_t *>(t->bitmap)[0];
    }
};

TEST_F(UnacceptedMemoryTable, BuiltFromTheMapsUnacceptedRanges) {
    struct {
        const char *name;
        std::vector<efi_memory_desc_t> descs;
        // The bitmap spans from the lowest unaccepted address to the highest, gaps included, and
        // is rounded up to whole bytes. For "two ranges" that is 0x180200000 - 0x100000000 = 2050
        // MiB, and at 16 MiB a byte 128 are not enough, hence 129.
        uint64_t base, bytes;
    } cases[] = {
        {"two ranges",
         {fake_desc(EFI_CONVENTIONAL_MEMORY, 0, 0x100),
          fake_desc(EFI_UNACCEPTED_MEMORY, 0x100000000, 0xa00),
          fake_desc(EFI_CONVENTIONAL_MEMORY, 0x140000000, 0x100),
          fake_desc(EFI_UNACCEPTED_MEMORY, 0x180000000, 0x200)},
         0x100000000,
         129},
        {"unaligned start rounds down",
         {fake_desc(EFI_UNACCEPTED_MEMORY, 0x1000a0000, 0x960)},
         0x100000000,
         1},
        {"exactly 16 MiB", {fake_desc(EFI_UNACCEPTED_MEMORY, 0x200000, 0x1000)}, 0x200000, 1},
        {"one page past 16 MiB", {fake_desc(EFI_UNACCEPTED_MEMORY, 0x200000, 0x1001)}, 0x200000, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        // Cleared for each case, so that the table found below is the one this setup built and not
        // the previous case's.
        pending_acceptance_table = nullptr;
        ASSERT_EQ(setup(c.descs), EFI_SUCCESS);
        auto *t = static_cast<efi_unaccepted_memory *>(f.find_table(GUID));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(pending_acceptance_table, t);
        EXPECT_EQ(t->version, 1u);
        EXPECT_EQ(t->unit_size, M2);
        EXPECT_EQ(t->phys_base, c.base);
        EXPECT_EQ(t->size, c.bytes);
        // The head is 0x18 bytes: two 32-bit fields, version and unit size, and two 64-bit ones,
        // base and bitmap size.
        ASSERT_EQ(f.pools.at(t), 0x18 + c.bytes);
        const auto *bits = reinterpret_cast<const uint8_t *>(t->bitmap);
        // Building the table records nothing yet. Every bit has to start as 0, since a stray 1
        // would mark a unit as unaccepted that was not recorded as such.
        for (uint64_t i = 0; i < c.bytes; i++)
            EXPECT_EQ(bits[i], 0) << i;
    }
}

TEST_F(UnacceptedMemoryTable, NoUnacceptedMemoryNoTable) {
    EXPECT_EQ(setup({fake_desc(EFI_CONVENTIONAL_MEMORY, 0, 0x100),
                     fake_desc(EFI_LOADER_DATA, 0x100000, 0x10)}),
              EFI_SUCCESS);
    // A map without unaccepted memory is a success and not an error, but there is no table for
    // later code to use.
    EXPECT_EQ(pending_acceptance_table, nullptr);
    EXPECT_TRUE(fw.tables.empty());
    EXPECT_TRUE(fw.leftovers().empty());
}

TEST_F(UnacceptedMemoryTable, FirmwareTableIsAdoptedOrRefused) {
    struct {
        const char *name;
        uint32_t version, unit;
        // In the last case the base is 2^64 - 16 MiB and the one bitmap byte covers 16 MiB, so
        // coverage ends at exactly 2^64, which wraps to 0 in 64 bits.
        uint64_t base;
        efi_status status;
        const char *message;
    } const cases[] = {
        {"version 1, 4 KiB units", 1, 0x1000, 0, EFI_SUCCESS, ""},
        {"version 1, base off the unit grid", 1, M2, BASE + 0x100000, EFI_SUCCESS, ""},
        {"version 2", 2, 0x1000, 0, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Unknown version of unaccepted memory table\n"},
        // Its units could not be walked: the final map's unaccepted memory
        // would go to the kernel core as RAM, partly neither accepted nor
        // recorded.
        {"unit not a power of two", 1, 0x300000, BASE, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Invalid unaccepted memory table\n"},
        {"unit 0", 1, 0, BASE, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Invalid unaccepted memory table\n"},
        {"coverage past 2^64", 1, M2, ~uint64_t{0} - 8 * M2 + 1, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Invalid unaccepted memory table\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        pending_acceptance_table = nullptr;
        // Just the head with a bitmap size of 1 and no bitmap behind it: whether the table is
        // adopted has to be decided from these four fields.
        efi_unaccepted_memory mine{c.version, c.unit, c.base, 1};
        f.add_table(GUID, &mine);
        EXPECT_EQ(setup({fake_desc(EFI_UNACCEPTED_MEMORY, BASE, 0x1000)}), c.status);
        // An adopted table is used where it lies and not copied; a refused one must leave no table
        // in use.
        EXPECT_EQ(pending_acceptance_table, c.status == EFI_SUCCESS ? &mine : nullptr);
        EXPECT_EQ(f.console_lines(), c.message);
        // Neither outcome may allocate a table of the stub's own beside the firmware's.
        EXPECT_TRUE(f.pools.empty());
    }
}

TEST_F(UnacceptedMemoryTable, FailuresLeaveNothingBehind) {
    const std::vector<efi_memory_desc_t> descs = {fake_desc(EFI_UNACCEPTED_MEMORY, BASE, 0x1000)};
    fw.pool_budget = 0;
    EXPECT_EQ(setup(descs), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.console_lines(),
              "EFI stub: ERROR: Failed to allocate unaccepted memory config table\n");
    EXPECT_EQ(pending_acceptance_table, nullptr);

    // Drops the first message, so that the check below sees just the text of the second failure.
    fw.output_calls.clear();
    // Lifts the limit again: the allocation has to succeed for the install step to be reached and
    // fail.
    fw.pool_budget = -1;
    fw.install_table_status = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(setup(descs), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.console_lines(),
              "EFI stub: ERROR: Failed to install unaccepted memory config table!\n");
    EXPECT_TRUE(fw.leftovers().empty());
    EXPECT_TRUE(fw.errors.empty());
    // The freed table is not left as the one in use.
    EXPECT_EQ(pending_acceptance_table, nullptr);
}

// The table of 2 MiB units from BASE with a 1-byte bitmap: coverage ends at
// BASE + 16 MiB.
struct RecordUnacceptedRange : UnacceptedMemoryTable {
    // Header and one bitmap word.
    alignas(8) unsigned char storage[sizeof(efi_unaccepted_memory) + 8] = {};
    efi_unaccepted_memory &head = *reinterpret_cast<efi_unaccepted_memory *>(storage);
    uint64_t &word = head.bitmap[0];
    void SetUp() override {
        // Has to run first: the base fixture clears pending_acceptance_table, which would undo the
        // assignment below.
        UnacceptedMemoryTable::SetUp();
        // A bitmap size of 1 byte covers 8 units, although a whole 64-bit word is backed by
        // storage. The other 56 bits allow a test to notice a write past the coverage.
        head = {1, M2, BASE, 1};
        word = 0;
        pending_acceptance_table = &head;
    }
};

TEST_F(RecordUnacceptedRange, RecordsWholeUnitsAndAcceptsTheRest) {
    struct {
        const char *name;
        uint64_t start, end;
        // Bit n stands for the unit at BASE + n * 2 MiB. In "unaligned head" the part up to
        // 0x100200000 is accepted, and the 8 MiB after it are units 1 to 4, giving 0x1e.
        uint8_t bits;
        // Pieces that a bit cannot describe: partial units and whatever lies outside the coverage.
        // The 3 MiB cases show that a short range is accepted in one piece, even when it contains
        // a whole unit as the aligned one does.
        ranges accepted;
    } cases[] = {
        {"unaligned head", 0x1000a0000, 0x100a00000, 0x1e, {{0x1000a0000, 0x100200000}}},
        {"tail beyond coverage", 0x100e00000, 0x101400000, 0x80, {{0x101000000, 0x101400000}}},
        {"wholly beyond coverage", 0x101200000, 0x101a00000, 0, {{0x101200000, 0x101a00000}}},
        {"3 MiB, aligned", 0x100000000, 0x100300000, 0, {{0x100000000, 0x100300000}}},
        {"3 MiB, unaligned", 0x100010000, 0x100310000, 0, {{0x100010000, 0x100310000}}},
        {"unaligned tail", 0x100000000, 0x100500000, 0x03, {{0x100400000, 0x100500000}}},
        {"below the base", 0xffc00000, 0x100400000, 0x03, {{0xffc00000, 0x100000000}}},
        {"wholly below the base", 0xff000000, 0xff800000, 0, {{0xff000000, 0xff800000}}},
        {"empty", 0x100000000, 0x100000000, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word = 0;
        snp_accept_fake().accepted.clear();
        record_unaccepted_range(c.start, c.end);
        EXPECT_EQ(byte0(&head), c.bits);
        // Units past the 1-byte bitmap must not be set, even where the range runs beyond the
        // coverage.
        EXPECT_EQ(word >> 8, 0u);
        EXPECT_EQ(snp_accept_fake().accepted, c.accepted);
    }
}

TEST_F(RecordUnacceptedRange, RecordedUnitsAreAcceptedLater) {
    record_unaccepted_range(0x1000a0000, 0x100a00000);
    // Forgets the unaligned head that was accepted while recording, so that the check below sees
    // the later acceptance alone.
    snp_accept_fake().accepted.clear();
    // The 1 MiB asked for lies in the upper half of unit 1. A bit has no finer meaning than its
    // unit, so the whole 2 MiB are accepted and bit 1 is cleared, turning 0x1e into 0x1c.
    accept_recorded_range(0x100300000, 0x100000);
    EXPECT_EQ(snp_accept_fake().accepted, (ranges{{0x100200000, 0x100400000}}));
    EXPECT_EQ(byte0(&head), 0x1c);
}

TEST_F(RecordUnacceptedRange, WithoutAUsableTableTheRangeIsAcceptedAtOnce) {
    pending_acceptance_table = nullptr;
    record_unaccepted_range(0x100000000, 0x100a00000);
    // Unit sizes that cannot be used for counting: zero, and 3 MiB, which is not a power of two.
    // The range is the table's full coverage, so a usable unit size would have recorded it.
    for (uint32_t unit : {0u, 0x300000u}) {
        head.unit_size = unit;
        pending_acceptance_table = &head;
        record_unaccepted_range(0x100000000, 0x101000000);
    }
    EXPECT_EQ(snp_accept_fake().accepted, (ranges{{0x100000000, 0x100a00000},
                                                  {0x100000000, 0x101000000},
                                                  {0x100000000, 0x101000000}}));
    EXPECT_EQ(word, 0u);
}

// Units are counted from phys_base. With a base off the 2 MiB grid every
// piece of a range is still either accepted at once or recorded, and a
// recorded unit is a whole one counted from the base.
TEST_F(RecordUnacceptedRange, UnitsAreCountedFromTheBase) {
    // One MiB past a 2 MiB boundary, so a unit counted from here straddles two units of the
    // absolute grid.
    constexpr uint64_t OFF = BASE + 0x100000;
    struct {
        const char *name;
        uint64_t base, start, end;
        // For "range on the absolute grid", unit 1 starts at OFF + 2 MiB = 0x100300000 and unit 2
        // ends at 0x100700000, so bits 1 and 2 are set and the 1 MiB at either end is accepted.
        uint8_t bits;
        // With the base 4 KiB off the grid, unit 7 ends 4 KiB past the range. It is not whole
        // within it, so its part is accepted together with the first 4 KiB below the base.
        ranges accepted;
    } cases[] = {
        {"range from below an off-grid base",
         OFF,
         0x100000000,
         0x100a00000,
         0x0f,
         {{0x100000000, 0x100100000}, {0x100900000, 0x100a00000}}},
        {"range on the base's grid", OFF, OFF, OFF + 4 * M2, 0x0f, {}},
        {"range on the absolute grid",
         OFF,
         0x100200000,
         0x100800000,
         0x06,
         {{0x100200000, 0x100300000}, {0x100700000, 0x100800000}}},
        {"base 4 KiB off the grid",
         BASE + 0x1000,
         BASE,
         BASE + 8 * M2,
         0x7f,
         {{BASE, BASE + 0x1000}, {BASE + 0x1000 + 7 * M2, BASE + 8 * M2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        word = 0;
        // Moving the base moves the coverage too: still 8 units, now ending at the new base + 16
        // MiB.
        head.phys_base = c.base;
        snp_accept_fake().accepted.clear();
        record_unaccepted_range(c.start, c.end);
        EXPECT_EQ(byte0(&head), c.bits);
        EXPECT_EQ(snp_accept_fake().accepted, c.accepted);
        // Accepted pieces and recorded units together are the range, once.
        ranges pieces = snp_accept_fake().accepted;
        // Turns each expected bit back into the address range of its unit, counted from the case's
        // base, so it can be merged with the accepted pieces.
        for (unsigned bit = 0; bit < 8; bit++)
            if (c.bits & (1u << bit))
                pieces.push_back({c.base + bit * M2, c.base + (bit + 1) * M2});
        std::sort(pieces.begin(), pieces.end());
        uint64_t at = c.start;
        for (const auto &p : pieces) {
            // After sorting, each piece has to start where the one before it ended. A gap would be
            // memory neither accepted nor recorded, and an overlap would be memory handled twice.
            EXPECT_EQ(p.first, at);
            at = p.second;
        }
        // Catches a missing tail, which the loop cannot notice because no piece follows it.
        EXPECT_EQ(at, c.end);
    }
}

} // namespace
