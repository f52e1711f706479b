// Tests of the random-seed table: the RNG protocol, the seed variable, the previous table and the
// failures.
#include "firmware_stub/random_seed.h"

#include "fake_protocols.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Exercises install_random_seed_table(), which joins up to three shares in a fixed order (firmware
// RNG, seed variable, previous table) into one new pool block and installs it as a configuration
// table, and rng_get_bytes(), which asks the RNG protocol directly. The fixture plants the sources
// in the fake firmware, then reads back the installed table, the pool records and the variable
// calls. Distinct starting values for the byte runs show which source each part of the result came
// from. The parameterised failures check that the new block is wiped and freed and that an earlier
// table stays installed.
const char *const OBTAIN_FAILED =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// Has no line end, so in the combined texts it has to come last.
const char *const RETAINING = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr efi_status EFI_WRITE_PROTECTED = EFI_ERROR_BIT | 8;

// Values wrap at 256, so runs longer than that repeat: counting(0x40, 600) reaches 0x00 at index
// 192.
std::vector<uint8_t> counting(uint8_t from, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(from + i);
    return v;
}

struct random_seed_test : stub_test {
    fake_rng rng;
    const std::u16string seed_name = u"RandomSeed";

    // Not done by SetUp, so a test that leaves this out runs without an RNG protocol.
    void with_rng() { fw.add_protocol(EFI_RNG_PROTOCOL_GUID, &rng); }
    // A table an earlier boot stage installed, in pool memory.
    vorna_efi_random_seed *with_previous(uint32_t size, uint8_t from) {
        void *p = nullptr;
        // The table is a 32-bit size followed by the seed bytes, hence the 4. Taking it from the
        // fake's pool lets the code under test free it and lets allocation_of() follow it.
        fw.bs.allocate_pool(EFI_ACPI_RECLAIM_MEMORY, 4 + size, &p);
        auto *t = static_cast<vorna_efi_random_seed *>(p);
        t->size = size;
        const auto bytes = counting(from, size);
        std::memcpy(t->bits, bytes.data(), size);
        fw.add_table(RANDOM_SEED_TABLE_GUID, t);
        return t;
    }
    const vorna_efi_random_seed *installed() const {
        return static_cast<const vorna_efi_random_seed *>(fw.find_table(RANDOM_SEED_TABLE_GUID));
    }
    // Reads through the table pointer, so a table must be installed when this is called.
    std::vector<uint8_t> installed_bits() const {
        const auto *t = installed();
        return std::vector<uint8_t>(t->bits, t->bits + t->size);
    }
    // Gives 0 for a pointer that is not a live pool block, which is how the tests recognise a
    // freed table.
    uint64_t allocation_of(const void *p) const {
        auto it = fw.pools.find(const_cast<void *>(p));
        return it == fw.pools.end() ? 0 : it->second;
    }
    // Deletion is a SetVariable call with size 0 and attributes 0. This looks at the logged
    // request, not its outcome, so tests also check whether the variable is still stored.
    bool variable_deleted() const {
        for (const auto &c : fw.variable_calls)
            if (c.set && c.name == seed_name && c.size == 0 && c.attributes == 0 &&
                efi_guid_equal(c.vendor, RANDOM_SEED_TABLE_GUID))
                return true;
        return false;
    }
    // An empty vector counts as all zero, so the length needs a check of its own where it matters.
    static bool all_zero(const std::vector<uint8_t> &v) {
        for (uint8_t b : v)
            if (b)
                return false;
        return true;
    }
};

// 32 seed bytes plus the 4-byte size field make the 36-byte block.
TEST_F(random_seed_test, rng_alone_fills_a_table_of_32_bytes) {
    with_rng();
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(installed()->size, 32u);
    EXPECT_EQ(allocation_of(installed()), 36u);
    EXPECT_EQ(installed_bits(), counting(0x11, 32));
    ASSERT_EQ(rng.calls.size(), 1u);
    EXPECT_TRUE(rng.calls[0].raw);
    EXPECT_EQ(rng.calls[0].size, 32u);
    EXPECT_EQ(fw.console_lines(), "");
}

TEST_F(random_seed_test, variable_then_previous_table_without_rng) {
    const auto variable = counting(0x80, 64);
    fw.variables[seed_name] = variable;
    auto *previous = with_previous(32, 0x40);
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    // A new block is expected even though a table exists; the old one is not extended in place.
    ASSERT_NE(installed(), previous);
    // 64 variable bytes and 32 previous bytes make 96, and the size field brings the block to 100.
    EXPECT_EQ(installed()->size, 96u);
    EXPECT_EQ(allocation_of(installed()), 100u);
    auto expected = variable;
    const auto previous_bytes = counting(0x40, 32);
    expected.insert(expected.end(), previous_bytes.begin(), previous_bytes.end());
    EXPECT_EQ(installed_bits(), expected);
    EXPECT_TRUE(variable_deleted());
    EXPECT_EQ(fw.variables.count(seed_name), 0u);
    // The previous table went back to the firmware with its seed wiped.
    EXPECT_EQ(allocation_of(previous), 0u);
    ASSERT_EQ(fw.freed_pools.size(), 1u);
    EXPECT_EQ(fw.freed_pools[0].size(), 36u);
    // The first 4 bytes are the size field, which is left out of the check; the seed bytes behind
    // it must be zero.
    EXPECT_TRUE(all_zero({fw.freed_pools[0].begin() + 4, fw.freed_pools[0].end()}));
    EXPECT_TRUE(fw.errors.empty());
}

TEST_F(random_seed_test, rng_then_variable) {
    with_rng();
    const auto variable = counting(0xa0, 16);
    fw.variables[seed_name] = variable;
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    auto expected = counting(0x11, 32);
    expected.insert(expected.end(), variable.begin(), variable.end());
    EXPECT_EQ(installed_bits(), expected);
    EXPECT_EQ(allocation_of(installed()), 52u);
    EXPECT_TRUE(variable_deleted());
}

// The block was sized for both shares, 4 + 32 + 16 = 52, but the table reports 32. A variable that
// stays stored could supply the same bytes again, so its share must be neither counted nor left
// readable in bytes 36 to 51.
TEST_F(random_seed_test, undeleted_variable_bytes_are_zeroed_and_not_counted) {
    with_rng();
    fw.variables[seed_name] = counting(0xa0, 16);
    fw.set_variable_status[seed_name] = EFI_WRITE_PROTECTED;
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(installed()->size, 32u);
    ASSERT_EQ(allocation_of(installed()), 52u);
    const auto *raw = reinterpret_cast<const uint8_t *>(installed());
    EXPECT_TRUE(all_zero({raw + 36, raw + 52}));
    EXPECT_EQ(fw.variables.count(seed_name), 1u);
}

TEST_F(random_seed_test, failing_rng_leaves_the_variable) {
    with_rng();
    // Both statuses fail, so falling back from the raw to the default algorithm cannot rescue the
    // RNG share.
    rng.raw_status = rng.default_status = EFI_DEVICE_ERROR;
    fw.variables[seed_name] = counting(0xa0, 24);
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    // The variable's bytes start at the front of the table: the missing RNG share leaves no gap.
    EXPECT_EQ(installed_bits(), counting(0xa0, 24));
}

// EFI_UNSUPPORTED for the raw algorithm leads to a second request that names no raw algorithm.
TEST_F(random_seed_test, raw_algorithm_unsupported_asks_for_the_default) {
    with_rng();
    rng.raw_status = EFI_UNSUPPORTED;
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls.size(), 2u);
    EXPECT_TRUE(rng.calls[0].raw);
    EXPECT_FALSE(rng.calls[1].raw);
    EXPECT_EQ(installed()->size, 32u);
}

// A previous table alone is no reason to build a new one. The pool comparison also catches a block
// that was added or resized.
TEST_F(random_seed_test, neither_rng_nor_variable_changes_nothing) {
    auto *previous = with_previous(16, 0x40);
    const auto pools_before = fw.pools;
    EXPECT_EQ(install_random_seed_table(), EFI_NOT_FOUND);
    EXPECT_EQ(fw.pools, pools_before);
    EXPECT_EQ(installed(), previous);
    EXPECT_EQ(installed_bits(), counting(0x40, 16));
    EXPECT_EQ(fw.console_lines(), "");
}

// At 600 bytes the old table is over the limit, so its seed is not merged: the new table holds the
// 32 RNG bytes alone, and the old block stays allocated with its contents.
TEST_F(random_seed_test, large_previous_table_is_replaced_but_not_freed) {
    with_rng();
    auto *previous = with_previous(600, 0x40);
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    ASSERT_NE(installed(), previous);
    EXPECT_EQ(installed()->size, 32u);
    EXPECT_EQ(allocation_of(previous), 604u);
    EXPECT_EQ(previous->bits[0], 0x40);
}

// 512 bytes is still accepted, so the limit is inclusive.
TEST_F(random_seed_test, previous_table_at_the_limit_is_taken_over) {
    with_rng();
    with_previous(512, 0x40);
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(installed()->size, 32u + 512u);
}

// Every failure wipes and frees the new block and leaves the previous table.
struct seed_failure_case {
    // Also used as the generated test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    uint32_t previous; // size of an earlier table, 0 for none
    bool rng_fails;
    bool variable; // a variable that cannot be deleted
    bool no_pool;
    bool install_fails;
    efi_status expected;
    const char *console;
};
// GoogleTest finds this by argument lookup and prints the case name instead of a dump of the
// struct's bytes.
void PrintTo(const seed_failure_case &c, std::ostream *os) {
    *os << c.name;
}

struct seed_failure_test : random_seed_test, ::testing::WithParamInterface<seed_failure_case> {};

TEST_P(seed_failure_test, nothing_is_left_behind) {
    const auto &c = GetParam();
    with_rng();
    if (c.rng_fails)
        rng.raw_status = rng.default_status = EFI_DEVICE_ERROR;
    // Must come before the pool budget is cut below, since the earlier table is itself allocated
    // through the fake's boot services.
    vorna_efi_random_seed *previous = c.previous ? with_previous(c.previous, 0x40) : nullptr;
    if (c.variable) {
        fw.variables[seed_name] = counting(0xa0, 16);
        fw.set_variable_status[seed_name] = EFI_WRITE_PROTECTED;
    }
    if (c.no_pool)
        fw.pool_budget = 0;
    if (c.install_fails)
        fw.install_table_status = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(install_random_seed_table(), c.expected);
    // Without an earlier table both sides are null, so this also checks that nothing was
    // installed.
    EXPECT_EQ(installed(), previous);
    if (previous) {
        EXPECT_EQ(installed_bits(), counting(0x40, c.previous));
    }
    EXPECT_EQ(fw.console_lines(), c.console);
    EXPECT_TRUE(fw.leftovers({reinterpret_cast<uint64_t>(previous)}).empty());
    for (const auto &freed : fw.freed_pools)
        EXPECT_TRUE(all_zero(freed));
    // The one freed block is the new one. With no pool there was never a block to free.
    EXPECT_EQ(fw.freed_pools.size(), c.no_pool ? 0u : 1u);
    EXPECT_TRUE(fw.errors.empty());
}

// These strings are defined ahead of the case array because it stores their c_str() pointers;
// objects in one file are initialised in order of definition.
const std::string OBTAIN_RETAIN = std::string(OBTAIN_FAILED) + RETAINING;
const std::string ALLOCATE_FAILED = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string ALLOCATE_RETAIN = ALLOCATE_FAILED + RETAINING;

// When the RNG fails and the variable cannot be deleted, the later failure is the one returned:
// EFI_WRITE_PROTECTED, not EFI_DEVICE_ERROR.
const seed_failure_case seed_failure_cases[] = {
    {"rng_fails_no_variable", 0, true, false, false, false, EFI_DEVICE_ERROR, OBTAIN_FAILED},
    {"rng_fails_with_previous", 600, true, false, false, false, EFI_DEVICE_ERROR,
     OBTAIN_RETAIN.c_str()},
    {"rng_fails_variable_undeletable", 0, true, true, false, false, EFI_WRITE_PROTECTED,
     OBTAIN_FAILED},
    {"no_pool", 0, false, false, true, false, EFI_OUT_OF_RESOURCES, ALLOCATE_FAILED.c_str()},
    {"no_pool_with_previous", 600, false, false, true, false, EFI_OUT_OF_RESOURCES,
     ALLOCATE_RETAIN.c_str()},
    {"install_fails_previous_kept", 32, false, false, false, true, EFI_OUT_OF_RESOURCES,
     OBTAIN_RETAIN.c_str()},
};
INSTANTIATE_TEST_SUITE_P(cases, seed_failure_test, ::testing::ValuesIn(seed_failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Shares that do not fit the table's 32-bit size must not wrap into a small
// block that the variable's read would then overrun: the request is one the
// firmware refuses.
TEST_F(random_seed_test, oversized_variable_is_not_allocated_for) {
    // With the 32 RNG bytes, 0xffffffe0 adds up to 0x100000000, which is 0 in 32 bits; 0x100000010
    // cut to 32 bits would pass as 16.
    for (uint64_t reported : {0xffffffe0ull, 0x100000010ull}) {
        // Both rounds share one firmware, so the first round's warning has to go before the
        // console is compared again.
        fw.output_calls.clear();
        fw.variables[seed_name] = counting(0xa0, 16);
        fw.variable_reported_size[seed_name] = reported;
        with_rng();
        EXPECT_EQ(install_random_seed_table(), EFI_OUT_OF_RESOURCES) << reported;
        EXPECT_EQ(fw.console_lines(),
                  "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n");
        EXPECT_EQ(installed(), nullptr);
        EXPECT_TRUE(fw.pools.empty());
    }
}

// --- rng_get_bytes ---

TEST_F(random_seed_test, rng_bytes_come_from_the_default_algorithm) {
    with_rng();
    uint64_t value = 0;
    ASSERT_EQ(rng_get_bytes(sizeof value, &value), EFI_SUCCESS);
    uint64_t expected;
    // Copying the bytes builds the expected integer in the host's own byte order.
    std::memcpy(&expected, counting(0x11, 8).data(), 8);
    EXPECT_EQ(value, expected);
    ASSERT_EQ(rng.calls.size(), 1u);
    EXPECT_FALSE(rng.calls[0].raw);
    EXPECT_EQ(rng.calls[0].size, 8u);
}

// Without the protocol the lookup's EFI_NOT_FOUND is returned; with it, the protocol's own status
// is. The caller's value stays untouched in both cases.
TEST_F(random_seed_test, rng_bytes_report_the_firmware_failure) {
    uint64_t value = 0;
    EXPECT_EQ(rng_get_bytes(sizeof value, &value), EFI_NOT_FOUND);
    with_rng();
    rng.default_status = EFI_NOT_READY;
    EXPECT_EQ(rng_get_bytes(sizeof value, &value), EFI_NOT_READY);
    EXPECT_EQ(value, 0u);
}

} // namespace
