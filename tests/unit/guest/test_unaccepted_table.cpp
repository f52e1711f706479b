// Finding the firmware's unaccepted-memory table and accepting the units it
// records.
#include "guest/unaccepted_table.h"

#include "boot/boot_params.h"
#include "tests/unit/base/console_capture.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/guest/fakes/snp_accept_fake.h"
#include "tests/unit/guest/fixtures/guarded_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a small UEFI boot in fake physical memory and checks the two halves of unaccepted-memory
// handling. find_unaccepted_table looks through the configuration tables for the matching GUID,
// stops the boot on a table it cannot use, and otherwise publishes it in the global
// pending_acceptance_table. accept_recorded_range then reads that pointer, turns a region into
// whole units, accepts the runs of set bits and clears them. The pointer, the boot parameters and
// the fakes are shared state, so the fixture resets them around each test.
constexpr uint64_t SYSTAB = 0x7f000000;
constexpr uint64_t CONFIG_TABLES = 0x7f001000;
constexpr uint64_t TABLE_AT = 0x7f002000;
constexpr uint64_t BASE = 0x100000000;
constexpr uint64_t M2 = 0x200000;

const efi_guid OTHER_GUID = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

using ranges = std::vector<std::pair<uint64_t, uint64_t>>;

struct UnacceptedTable : ::testing::Test {
    boot_params bp{};
    unsigned char *systab = nullptr;
    unsigned char *config = nullptr;

    void SetUp() override {
        phys_fake_reset();
        console_capture_start();
        snp_accept_fake() = {};
        snp_accept_fake().snp = true; // acceptances are recorded by the SNP stand-in
        pending_acceptance_table = nullptr;
        active_boot_params = &bp;
    }
    // A test may have published or mapped a buffer local to its own body, which is gone by now, so
    // both the pointer and the fake mappings are dropped.
    void TearDown() override {
        pending_acceptance_table = nullptr;
        active_boot_params = nullptr;
        phys_fake_reset();
    }

    // T sets how many bytes are written, so callers name the type where the field's width matters.
    // Copying bytes avoids any demand on the alignment of p + off.
    template <typename T> static void put(unsigned char *p, uint64_t off, T v) {
        std::memcpy(p + off, &v, sizeof v);
    }
    // A 64-bit UEFI boot whose configuration tables are `entries`.
    void uefi_with(const std::vector<std::pair<efi_guid, uint64_t>> &entries) {
        bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
        bp.efi_info.efi_systab = static_cast<uint32_t>(SYSTAB);
        systab = phys_fake_alloc(SYSTAB, 0x100);
        config = phys_fake_alloc(CONFIG_TABLES, 0x1000);
        put<uint32_t>(systab, EFI_SYSTAB64_NR_TABLES, static_cast<uint32_t>(entries.size()));
        put<uint64_t>(systab, EFI_SYSTAB64_TABLES, CONFIG_TABLES);
        for (size_t i = 0; i < entries.size(); i++) {
            // An entry takes 24 bytes, a 16-byte GUID and then the table's 64-bit address: entry 1
            // has its GUID at 24 and its address at 40.
            put(config, i * 24, entries[i].first);
            put(config, i * 24 + 16, entries[i].second);
        }
    }
    // A table at TABLE_AT with `mapped` bytes of memory behind it.
    efi_unaccepted_memory *table(uint32_t version, uint32_t unit, uint64_t base, uint64_t size,
                                 size_t mapped) {
        // The header is written straight into this memory, so mapped must be at least
        // sizeof(efi_unaccepted_memory). The bitmap may be longer than what is mapped, which one
        // refusal case relies on.
        auto *t = reinterpret_cast<efi_unaccepted_memory *>(phys_fake_alloc(TABLE_AT, mapped));
        t->version = version;
        t->unit_size = unit;
        t->phys_base = base;
        t->size = size;
        return t;
    }
    // The 1-byte table of 2 MiB units from BASE, with bits 1 to 4 set.
    efi_unaccepted_memory *one_byte_table() {
        // One bitmap byte covers 8 units, so the table spans 16 MiB from BASE, and 0x1e marks BASE
        // + 2 MiB up to BASE + 10 MiB. Eight bytes are mapped behind the header although size is
        // 1.
        efi_unaccepted_memory *t = table(1, M2, BASE, 1, sizeof(efi_unaccepted_memory) + 8);
        reinterpret_cast<uint8_t *>(t->bitmap)[0] = 0x1e;
        return t;
    }
    static uint8_t first_byte(const efi_unaccepted_memory *t) {
        return reinterpret_cast<const uint8_t *>(t->bitmap)[0];
    }
};

TEST_F(UnacceptedTable, NoUefiBootMeansNoTableAndNoMessage) {
    EXPECT_FALSE(find_unaccepted_table());
    EXPECT_EQ(pending_acceptance_table, nullptr);
    EXPECT_TRUE(console_captured().empty());
}

TEST_F(UnacceptedTable, UefiBootWithoutConfigurationTablesWarns) {
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE; // no system table
    EXPECT_FALSE(find_unaccepted_table());
    EXPECT_EQ(console_captured(), "\n\nEFI config table not found.\n\n");
}

TEST_F(UnacceptedTable, OtherTablesOnlyMeansNoTable) {
    uefi_with({{OTHER_GUID, TABLE_AT}});
    // A well-formed table lies at the listed address, so only its GUID keeps it from being taken.
    one_byte_table();
    EXPECT_FALSE(find_unaccepted_table());
    EXPECT_EQ(pending_acceptance_table, nullptr);
    EXPECT_TRUE(console_captured().empty());
}

TEST_F(UnacceptedTable, FoundTableBecomesPending) {
    // The match sits in the second entry, so the search has to go on past a GUID that differs.
    uefi_with({{OTHER_GUID, 0x1234}, {UNACCEPTED_MEMORY_TABLE_GUID, TABLE_AT}});
    efi_unaccepted_memory *t = one_byte_table();
    EXPECT_TRUE(find_unaccepted_table());
    EXPECT_EQ(pending_acceptance_table, t);
    EXPECT_TRUE(console_captured().empty());
}

TEST_F(UnacceptedTable, UnreadableTablesStopTheBoot) {
    constexpr size_t HEAD = sizeof(efi_unaccepted_memory);
    // Each row spoils one property of a good table. For the coverage row the base is 2^64 - 16
    // MiB, and 8 units of 2 MiB end exactly at 2^64, which wraps to 0. The row with 64 bitmap
    // bytes has only 63 mapped behind the header.
    struct {
        const char *what;
        uint32_t version, unit;
        uint64_t base, size;
        size_t mapped;
        const char *message;
    } cases[] = {
        {"version 2", 2, M2, BASE, 1, HEAD + 8, "Unknown version of unaccepted memory table\n"},
        {"version 0", 0, M2, BASE, 1, HEAD + 8, "Unknown version of unaccepted memory table\n"},
        {"unit 0", 1, 0, BASE, 1, HEAD + 8, "Invalid unaccepted memory table\n"},
        {"unit not a power of two", 1, 0x300000, BASE, 1, HEAD + 8,
         "Invalid unaccepted memory table\n"},
        {"coverage past 2^64", 1, M2, ~uint64_t{0} - 8 * M2 + 1, 1, HEAD + 8,
         "Invalid unaccepted memory table\n"},
        {"bitmap of 2^31 bits or more", 1, 0x1000, 0, UNACCEPTED_BITMAP_MAX_BYTES + 1, HEAD + 8,
         "Invalid unaccepted memory table\n"},
        {"bitmap longer than the table's memory", 1, M2, BASE, 64, HEAD + 63,
         "Invalid unaccepted memory table\n"},
        {"header cut short", 1, M2, BASE, 0, HEAD - 1, "Invalid unaccepted memory table\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's mapping, so the length mapped at TABLE_AT is this case's
        // own.
        phys_fake_reset();
        console_capture_start();
        pending_acceptance_table = nullptr;
        uefi_with({{UNACCEPTED_MEMORY_TABLE_GUID, TABLE_AT}});
        // table() would write a full header past the end of so short an allocation, so this case
        // only maps the memory.
        if (c.mapped < HEAD)
            phys_fake_alloc(TABLE_AT, c.mapped); // not even the header is readable
        else
            table(c.version, c.unit, c.base, c.size, c.mapped);
        EXPECT_THROW(find_unaccepted_table(), processor_halted);
        EXPECT_EQ(console_captured(), fatal_text(c.message));
        // The stop has to come before the table is published.
        EXPECT_EQ(pending_acceptance_table, nullptr);
    }
}

TEST_F(UnacceptedTable, EdgeOfUsableTablesIsAccepted) {
    // The first row's base is one byte lower than the refused one: adding 16 MiB gives 2^64 - 1,
    // which still fits in 64 bits.
    struct {
        const char *what;
        uint32_t unit;
        uint64_t base, size;
    } cases[] = {
        {"coverage ending at 2^64 - 1", M2, ~uint64_t{0} - 8 * M2, 1},
        {"empty bitmap", M2, BASE, 0},
        {"4 KiB units", 0x1000, 0, 8},
        {"1-byte units", 1, BASE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only a header exists here, with no bitmap behind it, so the check must decide from the
        // fields alone.
        efi_unaccepted_memory t{1, c.unit, c.base, c.size};
        EXPECT_TRUE(unaccepted_table_usable(&t));
    }
}

TEST_F(UnacceptedTable, AcceptsRecordedUnitsWholeAndClearsTheirBits) {
    // Regions and accepted ranges exclude their end, and a unit touched by a single byte is
    // accepted whole. In the cut run, 2 * M2 + 1 bytes from BASE reach one byte into unit 2, so
    // units 1 and 2 are accepted and bits 3 and 4 stay, leaving 0x18. A region that ends exactly
    // at BASE touches no unit.
    struct {
        const char *what;
        uint8_t bits;
        uint64_t start, size;
        ranges accepted;
        uint8_t bits_after;
    } cases[] = {
        {"one unit overlapped",
         0x1e,
         BASE + 0x300000,
         0x100000,
         {{BASE + M2, BASE + 2 * M2}},
         0x1c},
        {"a run accepted in one call", 0x1e, BASE, 8 * M2, {{BASE + M2, BASE + 5 * M2}}, 0},
        {"two runs",
         0x66,
         BASE,
         8 * M2,
         {{BASE + M2, BASE + 3 * M2}, {BASE + 5 * M2, BASE + 7 * M2}},
         0},
        {"a run cut at the region's end",
         0x1e,
         BASE,
         2 * M2 + 1,
         {{BASE + M2, BASE + 3 * M2}},
         0x18},
        {"region starting below the base", 0x01, BASE - 4 * M2, 4 * M2 + 1, {{BASE, BASE + M2}}, 0},
        {"region ending below the base", 0xff, 0x1000, M2, {}, 0xff},
        {"region ending at the base", 0xff, BASE - M2, M2, {}, 0xff},
        {"region beyond the coverage end", 0xff, BASE + 8 * M2, 4 * M2, {}, 0xff},
        {"last unit, region running past the coverage",
         0x80,
         BASE + 7 * M2,
         4 * M2,
         {{BASE + 7 * M2, BASE + 8 * M2}},
         0},
        {"nothing recorded", 0, BASE, 8 * M2, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        snp_accept_fake().accepted.clear();
        efi_unaccepted_memory *t = one_byte_table();
        reinterpret_cast<uint8_t *>(t->bitmap)[0] = c.bits;
        // Published directly, without the search, so these cases depend on accept_recorded_range
        // alone.
        pending_acceptance_table = t;
        accept_recorded_range(c.start, c.size);
        EXPECT_EQ(snp_accept_fake().accepted, c.accepted);
        EXPECT_EQ(first_byte(t), c.bits_after);
    }
}

TEST_F(UnacceptedTable, SecondAcceptanceFindsNothingLeft) {
    efi_unaccepted_memory *t = one_byte_table();
    pending_acceptance_table = t;
    accept_recorded_range(BASE + 0x300000, 0x100000);
    // The first call cleared bit 1, and that cleared bit is what keeps the same unit from being
    // accepted twice.
    accept_recorded_range(BASE + 0x300000, 0x100000);
    EXPECT_EQ(snp_accept_fake().accepted, (ranges{{BASE + M2, BASE + 2 * M2}}));
}

TEST_F(UnacceptedTable, WithoutUsableTableNothingIsAccepted) {
    // No table is pending yet. This call and the one with a unit size of 0 must both return
    // quietly, without stopping the boot.
    accept_recorded_range(BASE, 8 * M2);
    efi_unaccepted_memory *t = one_byte_table();
    t->unit_size = 0;
    pending_acceptance_table = t;
    accept_recorded_range(BASE, 8 * M2);
    EXPECT_TRUE(snp_accept_fake().accepted.empty());
}

// The firmware's 1-byte bitmap, ending where its memory ends: found,
// accepted and cleared without a byte read or written past the table.
TEST_F(UnacceptedTable, OneByteBitmapStaysInsideTheTable) {
    guarded_memory mem(sizeof(efi_unaccepted_memory) + 1);
    ASSERT_NE(mem.bytes, nullptr);
    // The fake's mapping ends at the same byte as the buffer, so the length check in the search
    // sees a table with exactly one bitmap byte.
    phys_fake_map(TABLE_AT, mem.bytes, sizeof(efi_unaccepted_memory) + 1);
    uefi_with({{UNACCEPTED_MEMORY_TABLE_GUID, TABLE_AT}});
    auto *t = reinterpret_cast<efi_unaccepted_memory *>(mem.bytes);
    *t = {1, M2, BASE, 1};
    mem.bytes[sizeof(efi_unaccepted_memory)] = 0x1e;

    ASSERT_TRUE(find_unaccepted_table());
    // Takes unit 2 out of the middle of the run, turning 0x1e into 0x1a. The next call therefore
    // finds two runs, unit 1 and units 3 to 4, and its region extends 16 MiB past the coverage,
    // where no bitmap byte exists to be read.
    accept_recorded_range(BASE + 2 * M2, M2);
    accept_recorded_range(BASE, 16 * M2);
    EXPECT_EQ(snp_accept_fake().accepted, (ranges{{BASE + 2 * M2, BASE + 3 * M2},
                                                  {BASE + M2, BASE + 2 * M2},
                                                  {BASE + 3 * M2, BASE + 5 * M2}}));
    EXPECT_EQ(mem.bytes[sizeof(efi_unaccepted_memory)], 0);
}

} // namespace
