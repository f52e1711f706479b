// Tests of the image's page protection through the memory-attribute protocol or the DXE services.
#include "fake_protocols.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

namespace {

// Checks how set_kernel_code_protection makes a range of code pages executable. With the
// memory-attribute protocol it sets read-only and then clears no-execute; without it, it walks the
// DXE memory descriptors and resets the protected pieces of system memory to write-back. The
// fixture starts with both facilities absent and each test connects the fakes it needs, whose
// recorded calls are then compared. The table-driven suite covers successful walks, and the tests
// after it cover the ways a walk can end early.
constexpr uint32_t GCD_SYSTEM = 2;
constexpr uint32_t GCD_MMIO = 4;
constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;

struct image_protection_test : stub_test {
    fake_memory_attribute attribute;
    fake_dxe_services dxe;
    void SetUp() override {
        stub_test::SetUp();
        efi_memory_attribute = nullptr;
        efi_dxe_services = nullptr;
    }
    void TearDown() override {
        // Both globals may point at members of this fixture, so they are cleared before those
        // members are destroyed.
        efi_memory_attribute = nullptr;
        efi_dxe_services = nullptr;
    }
    void with_attribute() { efi_memory_attribute = &attribute; }
    void with_dxe() { efi_dxe_services = &dxe; }
};

TEST_F(image_protection_test, attribute_protocol_makes_the_pages_read_only_and_executable) {
    with_attribute();
    // Both facilities are present, so the empty lookup list below shows that the protocol takes
    // precedence.
    with_dxe();
    ASSERT_EQ(set_kernel_code_protection(0x1000123, 0x1000), EFI_SUCCESS);
    ASSERT_EQ(attribute.calls.size(), 2u);
    EXPECT_TRUE(attribute.calls[0].set);
    // The range 0x1000123 to 0x1001123 is widened to whole pages: the start goes down to 0x1000000
    // and the end up to 0x1002000, which gives a length of 0x2000.
    EXPECT_EQ(attribute.calls[0].base, 0x1000000u);
    EXPECT_EQ(attribute.calls[0].length, 0x2000u);
    EXPECT_EQ(attribute.calls[0].attributes, EFI_MEMORY_RO);
    EXPECT_FALSE(attribute.calls[1].set);
    EXPECT_EQ(attribute.calls[1].base, 0x1000000u);
    EXPECT_EQ(attribute.calls[1].length, 0x2000u);
    EXPECT_EQ(attribute.calls[1].attributes, EFI_MEMORY_XP);
    EXPECT_TRUE(dxe.lookups.empty()) << "the DXE services are only the fallback";
    EXPECT_EQ(fw.console_lines(), "");
}

TEST_F(image_protection_test, attribute_failures_end_the_routine_with_their_status) {
    with_attribute();
    attribute.set_status = EFI_UNSUPPORTED;
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_UNSUPPORTED);
    // Only the set call was made: after a failure to make the pages read-only, no-execute is not
    // cleared.
    EXPECT_EQ(attribute.calls.size(), 1u);
    EXPECT_EQ(fw.console_lines(), "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\n");

    fw.output_calls.clear();
    attribute.calls.clear();
    attribute.set_status = EFI_SUCCESS;
    attribute.clear_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_DEVICE_ERROR);
    EXPECT_EQ(attribute.calls.size(), 2u);
    EXPECT_EQ(fw.console_lines(), "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\n");
}

TEST_F(image_protection_test, neither_facility_changes_nothing) {
    // Having no facility at all counts as success, so a caller cannot tell from the status whether
    // anything was changed.
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_SUCCESS);
    EXPECT_TRUE(attribute.calls.empty());
    EXPECT_TRUE(dxe.lookups.empty());
    EXPECT_EQ(fw.console_lines(), "");
}

struct dxe_piece {
    uint64_t base, length;
};

struct dxe_case {
    const char *name;
    std::vector<efi_gcd_memory_space_desc_t<efi_form64>> map;
    uint64_t start, size;
    std::vector<dxe_piece> expected;
    // Counts every descriptor lookup, including a last one that finds nothing.
    size_t lookups;
};
// The test library finds this overload by argument lookup and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const dxe_case &c, std::ostream *os) {
    *os << c.name;
}

// Each expected piece is the overlap of a descriptor with the page-rounded range. In the second
// case the end 0x1000000 + 0x1000800 = 0x2000800 is rounded up to 0x2001000, so the piece from
// 0x1800000 is 0x801000 long although its descriptor goes on further. In the last case the
// descriptor ends at 0x1400000; the second lookup, at that address, finds nothing and the walk
// ends with success.
const dxe_case dxe_cases[] = {
    {"one_no_execute_descriptor",
     {fake_gcd(0, 0x100000000, GCD_SYSTEM, EFI_MEMORY_XP)},
     0x1000000,
     0x1000000,
     {{0x1000000, 0x1000000}},
     1},
    {"only_the_read_only_second_descriptor",
     {fake_gcd(0x1000000, 0x800000, GCD_SYSTEM, 0),
      fake_gcd(0x1800000, 0x10000000, GCD_SYSTEM, EFI_MEMORY_RO)},
     0x1000000,
     0x1000800,
     {{0x1800000, 0x2001000 - 0x1800000}},
     2},
    {"unaligned_start_is_rounded_down",
     {fake_gcd(0, 0x100000000, GCD_SYSTEM, EFI_MEMORY_RO)},
     0x1000123,
     0x1000,
     {{0x1000000, 0x2000}},
     1},
    {"other_memory_types_are_left_alone",
     {fake_gcd(0x1000000, 0x800000, GCD_MMIO, EFI_MEMORY_XP | EFI_MEMORY_RO),
      fake_gcd(0x1800000, 0x800000, GCD_SYSTEM, EFI_MEMORY_XP)},
     0x1000000,
     0x1000000,
     {{0x1800000, 0x800000}},
     2},
    {"unprotected_memory_is_left_alone",
     {fake_gcd(0, 0x100000000, GCD_SYSTEM, EFI_MEMORY_WB)},
     0x1000000,
     0x1000000,
     {},
     1},
    {"walk_stops_where_the_map_ends",
     {fake_gcd(0x1000000, 0x400000, GCD_SYSTEM, EFI_MEMORY_XP)},
     0x1000000,
     0x1000000,
     {{0x1000000, 0x400000}},
     2},
};

struct dxe_test : image_protection_test, ::testing::WithParamInterface<dxe_case> {};

TEST_P(dxe_test, protected_system_memory_gets_write_back_only) {
    const auto &c = GetParam();
    with_dxe();
    dxe.map = c.map;
    EXPECT_EQ(set_kernel_code_protection(c.start, c.size), EFI_SUCCESS);
    // This has to be an assertion that stops the test, because the loop below indexes set_calls by
    // the expected count.
    ASSERT_EQ(dxe.set_calls.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); i++) {
        EXPECT_EQ(dxe.set_calls[i].base, c.expected[i].base) << i;
        EXPECT_EQ(dxe.set_calls[i].length, c.expected[i].length) << i;
        // Write-back is the whole attribute value asked for, so neither the read-only nor the
        // no-execute bit is carried over.
        EXPECT_EQ(dxe.set_calls[i].attributes, EFI_MEMORY_WB) << i;
    }
    EXPECT_EQ(dxe.lookups.size(), c.lookups);
    EXPECT_EQ(dxe.lookups.front(), c.start) << "the walk starts at the unrounded start";
    EXPECT_EQ(fw.console_lines(), "");
}

INSTANTIATE_TEST_SUITE_P(cases, dxe_test, ::testing::ValuesIn(dxe_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The range stays non-executable: reported as the memory-attribute path
// reports its failures.
TEST_F(image_protection_test, dxe_failure_to_change_ends_the_walk_with_its_status) {
    with_dxe();
    dxe.map = {fake_gcd(0x1000000, 0x800000, GCD_SYSTEM, EFI_MEMORY_XP),
               fake_gcd(0x1800000, 0x800000, GCD_SYSTEM, EFI_MEMORY_XP)};
    // The first descriptor covers 0x1000000 to 0x1800000, the two bounds in the warning. Its
    // failed change keeps the second descriptor from even being looked up.
    dxe.set_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_DEVICE_ERROR);
    EXPECT_EQ(dxe.set_calls.size(), 1u);
    EXPECT_EQ(dxe.lookups.size(), 1u);
    EXPECT_EQ(fw.console_lines(), "EFI stub: WARNING: Unable to unprotect memory range "
                                  "[01000000,01800000]: 8000000000000007\n");
}

TEST_F(image_protection_test, dxe_lookup_failure_ends_the_walk_quietly) {
    with_dxe();
    dxe.map = {fake_gcd(0x1000000, 0x800000, GCD_SYSTEM, EFI_MEMORY_XP),
               fake_gcd(0x1800000, 0x800000, GCD_SYSTEM, EFI_MEMORY_XP)};
    // One lookup is answered and the second, at 0x1800000, fails. The first piece stays changed,
    // and unlike a failed change this is reported as success without a message.
    dxe.lookup_budget = 1;
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_SUCCESS);
    EXPECT_EQ(dxe.set_calls.size(), 1u);
    EXPECT_EQ(dxe.lookups.size(), 2u);
    EXPECT_EQ(fw.console_lines(), "");
}

// A descriptor that ends at or below the address asked for would send the
// walk back to where it was; the walk ends instead, and no piece of negative
// length is changed.
TEST_F(image_protection_test, dxe_descriptor_behind_the_address_ends_the_walk) {
    with_dxe();
    dxe.map = {fake_gcd(0, 0x1000000, GCD_SYSTEM, EFI_MEMORY_XP)};
    dxe.answer_first = true;
    // The descriptor ends at 0x1000000, exactly the address asked for, so it offers no progress.
    // The budget bounds the lookups, so that a walk which did not stop would fail the count below
    // instead of running forever.
    dxe.lookup_budget = 5;
    EXPECT_EQ(set_kernel_code_protection(0x1000000, 0x1000000), EFI_SUCCESS);
    EXPECT_TRUE(dxe.set_calls.empty());
    EXPECT_EQ(dxe.lookups.size(), 1u);
}

} // namespace
