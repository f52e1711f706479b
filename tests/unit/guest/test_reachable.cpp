// Whether a firmware-given range can be read through the page tables live
// now: tables built in fixture memory with 1 GiB, 2 MiB and 4 KiB pages, four
// and five levels, with and without the encryption bit in their entries.
#include "guest/reachable.h"
#include "loader/ident_map.h"
#include "loader/paging_switch.h"
#include "tests/unit/guest/sev_test_env.h"

namespace {

constexpr uint64_t POOL = 0x10000000;

// Identity tables in fixture memory, live in the fake CR3.
struct Tables {
    unsigned levels = 4;
    uint64_t enc = 0; // the encryption bit in every entry and in CR3
    uint64_t next = POOL, top = 0;

    void start(unsigned levels_, uint64_t enc_) {
        levels = levels_;
        enc = enc_;
        next = POOL;
        top = page();
        cpu_fake().cr3 = top | enc;
        cpu_fake().cr4 = levels == 5 ? CR4_LA57 : 0;
    }
    uint64_t page() {
        phys_fake_alloc(next, 4096);
        next += 4096;
        return next - 4096;
    }
    uint64_t *table(uint64_t t) { return phys_as<uint64_t>(t, 4096); }
    // Maps the page of `level` (1: 4 KiB, 2: 2 MiB, 3: 1 GiB) that holds va.
    void map(uint64_t va, unsigned level) {
        uint64_t t = top;
        for (unsigned l = levels; l > level; l--) {
            uint64_t &e = table(t)[(va >> (12 + 9 * (l - 1))) & 511];
            if (!(e & PTE_PRESENT))
                e = page() | enc | IDENTITY_TABLE_FLAGS;
            t = e & ~enc & 0x000ffffffffff000ull;
        }
        unsigned shift = 12 + 9 * (level - 1);
        table(t)[(va >> shift) & 511] = (va & ~((1ull << shift) - 1)) | enc | PTE_PRESENT |
                                        PTE_WRITABLE | (level > 1 ? PTE_LARGE : 0);
    }
    // A 1 GiB page at [1 GiB, 2 GiB), a 2 MiB page after it, two 4 KiB
    // pages after that, then nothing; and the first and the last page of
    // the address space, which an identity map cannot use.
    void lay_out() {
        map(0x40000000, 3);
        map(0x80000000, 2);
        map(0x80200000, 1);
        map(0x80201000, 1);
        map(0, 1);
        map(0xfffffffffffff000, 1);
    }
};

struct Reachable : ::testing::Test {
    Tables t;
    void SetUp() override { reset_sev_test_env(); }
    // Whether the range is reachable, with fixture memory behind it either
    // way so that only the tables decide; the pointer is the range's own.
    void expect(uint64_t addr, uint64_t len, bool ok, unsigned cbit, const char *name) {
        if (len)
            phys_fake_alloc(addr, len);
        const void *p = reachable_phys(addr, len, cbit);
        EXPECT_EQ(p != nullptr, ok) << name;
        if (ok) {
            EXPECT_EQ(p, phys_ptr(addr, len)) << name;
        }
    }
};

TEST_F(Reachable, RangesAgainstTheLiveTables) {
    struct {
        const char *name;
        uint64_t addr, len;
        bool ok;
    } cases[] = {
        {"inside a 1 GiB page", 0x40001000, 0x100, true},
        {"across 1 GiB, 2 MiB and both 4 KiB pages", 0x7ffff000, 0x203000, true},
        {"last byte mapped", 0x80201fff, 1, true},
        {"running into the unmapped page", 0x80201ff0, 0x20, false},
        {"starting where nothing is mapped", 0x80202000, 1, false},
        {"below the mapped range", 0x3ffffff0, 0x20, false},
        {"beyond the tables' first 512 GiB", 0x8000000000, 0x1000, false},
        {"the last page of the address space", 0xfffffffffffff000, 0x1000, false},
        {"wraps past 2^64", 0xfffffffffffff000, 0x2000, false},
        {"empty", 0x40001000, 0, false},
    };
    for (uint64_t enc_bit : {0ull, 47ull}) {
        for (const auto &c : cases) {
            SetUp();
            t.start(4, enc_bit ? 1ull << enc_bit : 0);
            t.lay_out();
            SCOPED_TRACE(enc_bit);
            expect(c.addr, c.len, c.ok, enc_bit ? (unsigned)enc_bit : CBIT_NONE, c.name);
        }
    }
}

// Table entries carry the encryption bit (and CR3 too): it and the bits
// above it are no address bits, or the walk reads tables elsewhere.
TEST_F(Reachable, EncryptionBitIsNoAddressBit) {
    t.start(4, 1ull << 47);
    t.lay_out();
    expect(0x40001000, 8, false, CBIT_NONE, "no encryption bit");
    expect(0x40001000, 8, false, 51, "bit 47 still in the addresses");
    expect(0x40001000, 8, true, 47, "the bit the entries carry");
}

// A position no processor reports describes no tables: nothing is
// reachable, even where the tables (here below 1 MiB, so that cutting their
// entries at such a bit would still find them) map the range.
TEST_F(Reachable, ImplausibleEncryptionBitReachesNothing) {
    t.next = 0x80000;
    t.top = t.page();
    cpu_fake().cr3 = t.top;
    t.lay_out();
    expect(0x40001000, 8, true, CBIT_NONE, "no encryption bit");
    for (unsigned bit : {0u, 20u, 31u, 53u, 63u}) {
        SCOPED_TRACE(bit);
        expect(0x40001000, 8, false, bit, "a bit no processor reports");
    }
}

// An identity-mapped address is its own virtual address: from bit 47 up
// (bit 56 with five levels) it is not canonical, whatever the tables hold.
TEST_F(Reachable, CanonicalLimitOfThePagingMode) {
    constexpr uint64_t HIGH = 1ull << 47;
    t.start(4, 0);
    t.map(HIGH, 3); // entry 256 of the top table
    t.map(HIGH - 0x1000, 1);
    expect(HIGH, 8, false, CBIT_NONE, "bit 47 under four levels");
    expect(HIGH - 8, 16, false, CBIT_NONE, "a range reaching bit 47");
    expect(HIGH - 8, 8, true, CBIT_NONE, "the range below it");

    SetUp();
    t.start(5, 0);
    t.map(HIGH, 3);
    t.lay_out();
    expect(HIGH, 8, true, CBIT_NONE, "bit 47 under five levels");
    expect(0x40001000, 8, true, CBIT_NONE, "low memory under five levels");
    expect(1ull << 56, 8, false, CBIT_NONE, "bit 56 under five levels");
}

// A large-page bit maps nothing at the top level (it is reserved there).
TEST_F(Reachable, LargeBitAtTheTopLevelMapsNothing) {
    t.start(4, 0);
    t.table(t.top)[0] = PTE_PRESENT | PTE_WRITABLE | PTE_LARGE;
    expect(0x1000, 8, false, CBIT_NONE, "large bit in the top table");
}

} // namespace
