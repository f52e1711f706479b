// Tests of the ACPI root-pointer search and the SRAT walk (loader/acpi.cpp).
#include "loader/firmware_tables.h"
#include "tests/unit/loader/loader_test_env.h"

#include <vector>

namespace {

constexpr uint64_t LOW = 0;
// The first MiB holds everything the BIOS scan touches: the EBDA segment word at 0x40e, the EBDA
// itself and the BIOS area from 0xe0000 up.
constexpr uint64_t LOW_SIZE = 0x100000;
constexpr uint64_t ACPI = 0x7e000000; // RSDP, RSDT, XSDT, SRAT fixtures
constexpr uint64_t ACPI_SIZE = 0x40000;
constexpr uint64_t EFI = 0x7f000000;
constexpr uint64_t CMDLINE = 0x3000000;

// Every fixture address here stays below 4 GiB, because RSDT entries and the RSDP's RSDT field are
// 32 bits wide and the tests cast to fit them.
constexpr uint64_t RSDP_AT = ACPI;
constexpr uint64_t RSDT_AT = ACPI + 0x100;
constexpr uint64_t XSDT_AT = ACPI + 0x200;
constexpr uint64_t SRAT_AT = ACPI + 0x1000;
constexpr uint64_t SRAT2_AT = ACPI + 0x800;
constexpr uint64_t OTHER_AT = ACPI + 0x300;

// The width written is sizeof(T), so callers name T wherever a literal would deduce the wrong
// size. memcpy is needed because table fields can be unaligned: XSDT entries start at offset 36.
template <typename T> void put(uint64_t addr, T v) {
    std::memcpy(phys_ptr(addr, sizeof(v)), &v, sizeof(v));
}

// Byte sum modulo 256; a block whose checksum byte is right sums to 0.
uint8_t sum(const unsigned char *p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s += p[i];
    return s;
}

// An RSDP at addr; bad20/bad36 spoil the short or the extended checksum.
void put_rsdp(uint64_t addr, uint8_t revision, uint32_t rsdt, uint64_t xsdt, bool bad20 = false,
              bool bad36 = false) {
    auto *p = static_cast<unsigned char *>(phys_ptr(addr, 36));
    std::memset(p, 0, 36);
    std::memcpy(p, "RSD PTR ", 8);
    p[15] = revision;
    std::memcpy(p + 16, &rsdt, 4);
    uint32_t len = 36;
    std::memcpy(p + 20, &len, 4);
    std::memcpy(p + 24, &xsdt, 8);
    // Byte 8 is still 0 here, so storing the negated sum makes the first 20 bytes add up to 0: a
    // sum of 0x37 stores 0xc9. The bad20 flag shifts the total to 1.
    p[8] = (uint8_t)(-sum(p, 20) + (bad20 ? 1 : 0));
    // Must follow byte 8, which the 36-byte sum covers. Since that sum already includes a spoiled
    // byte 8, bad20 leaves the extended checksum right, and each flag spoils just one of the two.
    p[32] = (uint8_t)(-sum(p, 36) + (bad36 ? 1 : 0));
}

// Clears and rewrites only the 36 header bytes, so a test can call it again to change a table's
// length while the entries behind it stay. The checksum byte is left 0.
void put_header(uint64_t addr, const char *sig, uint32_t length) {
    auto *p = static_cast<unsigned char *>(phys_ptr(addr, 36));
    std::memset(p, 0, 36);
    std::memcpy(p, sig, 4);
    std::memcpy(p + 4, &length, 4);
}

// Entries are 4 bytes wide, directly after the 36-byte header; one entry gives a length of 40.
void put_rsdt(uint64_t addr, std::vector<uint32_t> entries) {
    put_header(addr, "RSDT", 36 + 4 * entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        put(addr + 36 + 4 * i, entries[i]);
}

// As put_rsdt with 8-byte entries; one entry gives a length of 44.
void put_xsdt(uint64_t addr, std::vector<uint64_t> entries) {
    put_header(addr, "XSDT", 36 + 8 * entries.size());
    for (size_t i = 0; i < entries.size(); i++)
        put(addr + 36 + 8 * i, entries[i]);
}

struct mem_entry {
    uint64_t base, length;
    uint32_t flags;
};

// An SRAT with one memory-affinity subtable per entry, after a processor
// subtable (type 0) that must be stepped over.
void put_srat(uint64_t addr, const std::vector<mem_entry> &mem) {
    // Subtables start at offset 48: the common header's 36 bytes and 12 reserved bytes, which are
    // not written here.
    uint64_t p = addr + 48;
    put<uint8_t>(p, 0);
    put<uint8_t>(p + 1, 16);
    p += 16;
    for (auto &m : mem) {
        std::memset(phys_ptr(p, 40), 0, 40);
        put<uint8_t>(p, 1);
        put<uint8_t>(p + 1, 40);
        put(p + 8, m.base);
        put(p + 16, m.length);
        // The flags take bytes 28 to 31, so a memory-affinity subtable needs at least 32 bytes for
        // them to be readable.
        put(p + 28, m.flags);
        p += 40;
    }
    // Written last because the length is known only now: two entries give 48 + 16 + 2 * 40 = 144.
    put_header(addr, "SRAT", (uint32_t)(p - addr));
}

struct Acpi : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        // Has to come first: it resets the physical-memory fake that the allocations below fill,
        // and it sets active_boot_params to null, which is pointed at this test's record at the
        // end.
        reset_loader_test_env();
        phys_fake_alloc(LOW, LOW_SIZE);
        phys_fake_alloc(ACPI, ACPI_SIZE);
        phys_fake_alloc(EFI, 0x1000);
        active_boot_params = &bp;
    }
    void command_line(const std::string &s) { set_command_line(bp, CMDLINE, s); }
    // The word holds a real-mode segment, so the EBDA's address is 16 times it: 0x9fc0 means
    // 0x9fc00.
    void ebda_segment(uint16_t seg) { put<uint16_t>(0x40e, seg); }
    // A 64-bit UEFI record whose configuration table holds the given entries.
    void uefi(std::vector<std::pair<efi_guid, uint64_t>> entries) {
        // The system table at EFI carries the entry count at 0x68 and the table pointer at 0x70.
        // Each entry is 24 bytes, a 16-byte GUID and then an 8-byte address. A later call
        // overwrites the count and the first entries only; older entries beyond them stay in
        // memory.
        bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
        bp.efi_info.efi_systab = (uint32_t)EFI;
        put<uint32_t>(EFI + 0x68, (uint32_t)entries.size());
        put<uint64_t>(EFI + 0x70, EFI + 0x100);
        for (size_t i = 0; i < entries.size(); i++) {
            put(EFI + 0x100 + 24 * i, entries[i].first);
            put(EFI + 0x100 + 24 * i + 16, entries[i].second);
        }
    }
};

TEST_F(Acpi, RecordPointerIsReturnedWithoutReadingTables) {
    // No RSDP is placed at this address, so the test also shows that the record's pointer is
    // returned unchecked.
    bp.acpi_rsdp_addr = 0x12340;
    // A UEFI record without a system table would stop the boot if read.
    bp.efi_info.efi_loader_signature = EFI64_LOADER_SIGNATURE;
    EXPECT_EQ(find_acpi_root_pointer(), 0x12340u);
}

TEST_F(Acpi, UefiAcpi20TableWinsInEitherOrder) {
    const efi_guid other = {1, 2, 3, {4}};
    uefi({{other, 0x1000}, {ACPI_TABLE_GUID, 0xa000}, {EFI_ACPI_20_TABLE_GUID, 0xb000}});
    EXPECT_EQ(find_acpi_root_pointer(), 0xb000u);
    uefi({{EFI_ACPI_20_TABLE_GUID, 0xb000}, {ACPI_TABLE_GUID, 0xa000}});
    EXPECT_EQ(find_acpi_root_pointer(), 0xb000u);
    // The ACPI 2.0 entry from the first call is still in memory at index 2, but the count is now
    // 2. Getting 0xa000 therefore also shows that the search stops at the count.
    uefi({{other, 0x1000}, {ACPI_TABLE_GUID, 0xa000}});
    EXPECT_EQ(find_acpi_root_pointer(), 0xa000u);
}

TEST_F(Acpi, UefiWithoutAcpiGuidFallsBackToBiosScan) {
    // An empty configuration table is not an error; the search goes on to low memory.
    uefi({});
    put_rsdp(0xe0040, 0, 0x1000, 0);
    EXPECT_EQ(find_acpi_root_pointer(), 0xe0040u);
}

TEST_F(Acpi, InconsistentUefiRecordStops) {
    // The system table address is still 0 here, which gives the first message. The second half
    // supplies one and clears only the configuration table pointer, to reach the later check.
    bp.efi_info.efi_loader_signature = EFI32_LOADER_SIGNATURE;
    EXPECT_FATAL(find_acpi_root_pointer(),
                 "EFI support advertised, but unable to locate system table.");
    uefi({});
    put<uint64_t>(EFI + 0x70, 0);
    EXPECT_FATAL(find_acpi_root_pointer(), "EFI config table not found.");
}

TEST_F(Acpi, BiosScan) {
    // The EBDA rows probe the edge of its first KiB: offset 0x3f0 is the last 16-byte slot inside
    // and is found, although the 36-byte RSDP runs past the KiB, while 0x400 is the first slot
    // outside. In the BIOS area, 0xfffd0 is the last slot from which 36 bytes still end below 1
    // MiB (0xffff4).
    struct {
        const char *what;
        uint16_t ebda_seg;
        uint64_t at;
        uint8_t revision;
        bool bad20, bad36;
        // 0 means that no root pointer is found.
        uint64_t expect;
    } cases[] = {
        {"in the EBDA", 0x9fc0, 0x9fc00 + 0x3f0, 0, false, false, 0x9fc00 + 0x3f0},
        {"EBDA segment 0x40 is not scanned", 0x40, 0x400 + 0x20, 0, false, false, 0},
        {"past the EBDA's first KiB", 0x9000, 0x90400, 0, false, false, 0},
        {"in the BIOS area", 0, 0xffff0 - 0x20, 0, false, false, 0xffff0 - 0x20},
        {"off a 16-byte boundary", 0, 0xe0008, 0, false, false, 0},
        {"bad short checksum", 0, 0xe0010, 0, true, false, 0},
        {"revision 2, bad extended checksum", 0, 0xe0010, 2, false, true, 0},
        {"revision 1 ignores the extended checksum", 0, 0xe0010, 1, false, true, 0xe0010},
        {"revision 2, both checksums right", 0, 0xe0010, 2, false, false, 0xe0010},
    };
    for (auto &c : cases) {
        // Wipes the RSDP of the previous case, which could otherwise be found in this one. The
        // EBDA word lies in the same memory, so it is set after the wipe.
        std::memset(phys_ptr(LOW, LOW_SIZE), 0, LOW_SIZE);
        ebda_segment(c.ebda_seg);
        put_rsdp(c.at, c.revision, 0x1000, 0x2000, c.bad20, c.bad36);
        EXPECT_EQ(find_acpi_root_pointer(), c.expect) << c.what;
    }
}

TEST_F(Acpi, EbdaMatchComesBeforeBiosArea) {
    // Both RSDPs are valid, so only the search order decides which one is returned.
    ebda_segment(0x9fc0);
    put_rsdp(0x9fc00, 0, 0x1000, 0);
    put_rsdp(0xe0000, 0, 0x1000, 0);
    EXPECT_EQ(find_acpi_root_pointer(), 0x9fc00u);
}

struct Srat : Acpi {
    void SetUp() override {
        // The base set-up must run first, since the tables below are written into the memory it
        // maps and it resets the record's surroundings.
        Acpi::SetUp();
        bp.acpi_rsdp_addr = RSDP_AT;
        put_rsdp(RSDP_AT, 2, (uint32_t)RSDT_AT, XSDT_AT);
        // A table with another signature, for root tables that list something besides an SRAT.
        put_header(OTHER_AT, "APIC", 44);
    }
};

TEST_F(Srat, FixedRangesFromXsdt) {
    // The null entry and the APIC table come first, so the SRAT is reached only if both are passed
    // over.
    put_xsdt(XSDT_AT, {0, OTHER_AT, SRAT_AT});
    put_srat(SRAT_AT, {{0x0, 0xa0000, 1},
                       {0x100000, 0x7ff00000, 0},
                       {0x100000000, 0x40000000, SRAT_MEM_HOT_PLUGGABLE},
                       {0x200000000, 0, 1},
                       {0x300000000, 0x10000000, 3}});
    // Of five entries two remain. Flags 0 and 1 are both accepted, so the enabled bit is not
    // required; the hot-pluggable entries (flags 3 includes that bit) and the one of length 0 are
    // dropped.
    ASSERT_EQ(collect_immovable_regions(), 2);
    EXPECT_EQ(fixed_memory_ranges[0].start, 0u);
    EXPECT_EQ(fixed_memory_ranges[0].size, 0xa0000u);
    EXPECT_EQ(fixed_memory_ranges[1].start, 0x100000u);
    EXPECT_EQ(fixed_memory_ranges[1].size, 0x7ff00000u);
}

// Which root table is read: the XSDT lists one SRAT, the RSDT another.
TEST_F(Srat, RootTableChoice) {
    // The SRATs differ in their number of ranges, so the result names the table that was read: 1
    // for the XSDT, 2 for the RSDT, 0 for neither.
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    put_srat(SRAT2_AT, {{0x2000000, 0x1000000, 0}, {0x4000000, 0x1000000, 0}});
    put_xsdt(XSDT_AT, {SRAT_AT});
    put_rsdt(RSDT_AT, {(uint32_t)SRAT2_AT});
    struct {
        const char *what;
        const char *cmdline;
        uint8_t revision;
        uint64_t xsdt;
        int expect;
    } cases[] = {
        {"XSDT on revision 2", "", 2, XSDT_AT, 1},
        {"acpi=rsdt", "acpi=rsdt", 2, XSDT_AT, 2},
        {"revision 1 has no XSDT", "", 1, XSDT_AT, 2},
        {"XSDT address 0", "", 2, 0, 2},
        {"acpi=off", "acpi=off", 2, XSDT_AT, 0},
        {"acpi=offx is not off", "acpi=offx", 2, XSDT_AT, 1},
    };
    for (auto &c : cases) {
        command_line(c.cmdline);
        put_rsdp(RSDP_AT, c.revision, (uint32_t)RSDT_AT, c.xsdt);
        EXPECT_EQ(collect_immovable_regions(), c.expect) << c.what;
    }
}

TEST_F(Srat, RootTableTooShortGivesNoRestriction) {
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    put_xsdt(XSDT_AT, {SRAT_AT});
    // 43 is one byte less than a header and one entry (36 + 8). The entry itself stays in memory
    // and the RSDT is valid, so only the length can cause the result 0.
    put_header(XSDT_AT, "XSDT", 43);
    put_rsdt(RSDT_AT, {(uint32_t)SRAT_AT});
    EXPECT_EQ(collect_immovable_regions(), 0) << "no retreat to the RSDT";
    put_rsdp(RSDP_AT, 0, (uint32_t)RSDT_AT, 0);
    // The same for the RSDT: 36 + 4 - 1.
    put_header(RSDT_AT, "RSDT", 39);
    EXPECT_EQ(collect_immovable_regions(), 0);
    put_rsdp(RSDP_AT, 0, 0, 0);
    EXPECT_EQ(collect_immovable_regions(), 0);
}

// An SRAT address just past the root table's last entry is not one of its entries.
TEST_F(Srat, EntriesPastTheRootTableAreNotRead) {
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    put_xsdt(XSDT_AT, {OTHER_AT});
    // The one-entry XSDT ends at offset 44, exactly where this address is written.
    put<uint64_t>(XSDT_AT + 36 + 8, SRAT_AT);
    EXPECT_EQ(collect_immovable_regions(), 0) << "XSDT";
    // Revision 0 makes the walk use the RSDT, whose single entry ends at offset 40.
    put_rsdp(RSDP_AT, 0, (uint32_t)RSDT_AT, 0);
    put_rsdt(RSDT_AT, {(uint32_t)OTHER_AT});
    put<uint32_t>(RSDT_AT + 36 + 4, (uint32_t)SRAT_AT);
    EXPECT_EQ(collect_immovable_regions(), 0) << "RSDT";
}

TEST_F(Srat, RsdpFromCommandLine) {
    // A second RSDP whose RSDT lists an SRAT with two ranges.
    constexpr uint64_t ALT = ACPI + 0x400;
    put_rsdp(ALT, 0, (uint32_t)(ACPI + 0x500), 0);
    put_rsdt(ACPI + 0x500, {(uint32_t)SRAT2_AT});
    put_srat(SRAT2_AT, {{0x2000000, 0x1000000, 0}, {0x4000000, 0x1000000, 0}});
    put_xsdt(XSDT_AT, {SRAT_AT});
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    struct {
        std::string cmdline;
        // 2 means the command line's RSDP was used, 1 that its text was rejected and the record's
        // pointer was used instead. In the last case, cutting the text to 18 characters would
        // leave 0x000000007e000400, the valid address, and give 2.
        int expect;
    } cases[] = {
        {"acpi_rsdp=0x7e000400", 2},
        {"acpi_rsdp=7e000400", 2},
        {"acpi_rsdp=0x7e00040g", 1},
        {"acpi_rsdp=0", 1},
        {"acpi_rsdp=", 1},
        // Longer than the 18 characters kept: not read as a cut-off address.
        {"acpi_rsdp=0x000000000007e000400", 1},
        {"acpi_rsdp=0x000000007e0004001", 1}, // one character too many
    };
    for (auto &c : cases) {
        command_line(c.cmdline);
        EXPECT_EQ(collect_immovable_regions(), c.expect) << c.cmdline;
    }
    // With no pointer in the record either, and no RSDP in low memory, nothing is left to find.
    bp.acpi_rsdp_addr = 0;
    command_line("acpi_rsdp=junk");
    EXPECT_EQ(collect_immovable_regions(), 0);
}

// Fixture memory where the loader's identity map cannot reach: just above
// the lower canonical half (four-level paging), at a non-canonical address,
// and in the last page of the address space. Tables placed there would be
// read if the walk followed their pointers unchecked.
constexpr uint64_t BEYOND_HALF = 1ull << 47;
constexpr uint64_t NON_CANONICAL = 0x8000000000000000;
// The page ends at 2^64, so its address plus its size wraps to 0.
constexpr uint64_t TOP_PAGE = 0xfffffffffffff000;

// A root pointer from the command line is checked as a found one would be;
// one that fails means no table at all, not the record's. Each fixture
// leads to an SRAT of two ranges if followed unchecked.
TEST_F(Srat, CommandLineRsdpIsChecked) {
    constexpr uint64_t ALT = ACPI + 0x400;
    constexpr uint64_t ALT_RSDT = ACPI + 0x500;
    put_rsdt(ALT_RSDT, {(uint32_t)SRAT2_AT});
    put_srat(SRAT2_AT, {{0x2000000, 0x1000000, 0}, {0x4000000, 0x1000000, 0}});
    put_xsdt(XSDT_AT, {SRAT_AT});
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    // Low memory with an RSDT address where an RSDP would hold one.
    put<uint32_t>(0x100 + 16, (uint32_t)ALT_RSDT);
    phys_fake_alloc(TOP_PAGE, 0x1000);
    // This RSDP is valid and mapped in the fake, so only a check of the address itself can reject
    // it.
    put_rsdp(TOP_PAGE, 0, (uint32_t)ALT_RSDT, 0);
    struct {
        const char *what;
        std::string cmdline;
        bool bad20, bad36;
        uint8_t revision;
        // The record's tables would give 1. None of the failing cases expects that, unlike text
        // that does not parse as an address, which does fall back to the record.
        int expect;
    } cases[] = {
        {"a valid RSDP", "acpi_rsdp=0x7e000400", false, false, 0, 2},
        {"no signature", "acpi_rsdp=0x100", false, false, 0, 0},
        {"short checksum wrong", "acpi_rsdp=0x7e000400", true, false, 0, 0},
        {"extended checksum wrong", "acpi_rsdp=0x7e000400", false, true, 2, 0},
        {"out of reach", "acpi_rsdp=0xfffffffffffff000", false, false, 0, 0},
    };
    for (auto &c : cases) {
        // The XSDT address is 0, so revision 2 leads to the RSDT as well and would give 2 if the
        // extended checksum were ignored.
        put_rsdp(ALT, c.revision, (uint32_t)ALT_RSDT, 0, c.bad20, c.bad36);
        command_line(c.cmdline);
        EXPECT_EQ(collect_immovable_regions(), c.expect) << c.what;
    }
}

// Table addresses that no mapping reaches are skipped like absent tables.
TEST_F(Srat, TablesOutOfReachAreNotRead) {
    put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}});
    for (uint64_t far : {BEYOND_HALF, NON_CANONICAL}) {
        phys_fake_alloc(far, 0x1000);
        put_srat(far, {{0x2000000, 0x1000000, 0}, {0x4000000, 0x1000000, 0}});
        // The far SRAT is listed first and has two ranges; a result of 1 shows that it was skipped
        // and that the walk went on to the next entry.
        put_xsdt(XSDT_AT, {far, SRAT_AT});
        EXPECT_EQ(collect_immovable_regions(), 1) << std::hex << far;
    }
    // Uses the upper half of the page mapped in the loop's last round. The SRAT it lists is within
    // reach, so only the XSDT's own address stands in the way.
    put_xsdt(NON_CANONICAL + 0x800, {SRAT2_AT});
    put_srat(SRAT2_AT, {{0x2000000, 0x1000000, 0}});
    put_rsdp(RSDP_AT, 2, (uint32_t)RSDT_AT, NON_CANONICAL + 0x800);
    EXPECT_EQ(collect_immovable_regions(), 0) << "an XSDT out of reach";
}

TEST_F(Srat, MalformedSubtablesGiveNoRestriction) {
    put_xsdt(XSDT_AT, {SRAT_AT});
    struct {
        const char *what;
        uint8_t length;     // of the second memory-affinity subtable
        uint32_t table_cut; // bytes taken off the SRAT's length
        // A malformed subtable discards the ranges already collected (0, not 1). A table that ends
        // inside the next header just ends the walk: cut by 39, the length is 105, one byte into
        // the subtable at 104, and the first range is kept.
        int expect;
    } cases[] = {
        {"well formed", 40, 0, 2},
        {"zero length", 0, 0, 0},
        {"memory affinity shorter than its flags", 24, 0, 0},
        {"memory affinity cut by the table's end", 40, 20, 0},
        {"memory affinity ending with its flags, at the table's end", 32, 8, 2},
        {"table ends inside the next subtable header", 40, 39, 1},
    };
    for (auto &c : cases) {
        put_srat(SRAT_AT, {{0x1000000, 0x1000000, 0}, {0x3000000, 0x1000000, 0}});
        // The length byte of the second memory subtable, which starts at 48 + 16 + 40 = 104. With
        // length 32 and a cut of 8, the subtable and the table both end at 136, which is accepted.
        put<uint8_t>(SRAT_AT + 48 + 16 + 40 + 1, c.length);
        uint32_t len;
        std::memcpy(&len, phys_ptr(SRAT_AT + 4, 4), 4);
        put<uint32_t>(SRAT_AT + 4, len - c.table_cut);
        EXPECT_EQ(collect_immovable_regions(), c.expect) << c.what;
    }
}

TEST_F(Srat, TooManyRangesGiveNoRestriction) {
    constexpr uint64_t BIG = 0x7e100000;
    phys_fake_alloc(BIG, 0x20000);
    put_xsdt(XSDT_AT, {BIG});
    // The largest accepted number of ranges and one more. Past the limit the whole list is given
    // up, not shortened to the first 2047.
    for (unsigned n : {2047u, 2048u}) {
        std::vector<mem_entry> mem;
        // The ranges are 1 MiB each at 1 GiB steps, so no two touch. The index is widened before
        // the shift because 32 bits would overflow from i = 4 on.
        for (unsigned i = 0; i < n; i++)
            mem.push_back({(uint64_t)i << 30, 1u << 20, 0});
        put_srat(BIG, mem);
        EXPECT_EQ(collect_immovable_regions(), n == 2047 ? 2047 : 0) << n;
    }
    // Checked after the 2048 round; slot 2046 has the same start in both rounds.
    EXPECT_EQ(fixed_memory_ranges[2046].start, 2046ull << 30);
}

} // namespace
