// Tests of the Secure Boot state read from the variables, and of the overwrite request.
#include "firmware_stub/secure_boot.h"

#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <optional>

namespace {

// Feeds firmware variables to get_secure_boot_state() and request_memory_overwrite() and checks
// the result, the console text and the exact sequence of variable calls. The state is settled by
// up to three one-byte reads, and a case's list of reads shows where the decision stopped. The
// overwrite request is a zero-size probe followed by a write, unless the probe finds no variable.
constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;

struct variable_setup {
    std::optional<std::vector<uint8_t>> value = std::nullopt; // absent when empty
    // Bit 0 is the non-volatile attribute, so 7 describes a non-volatile variable and 6 a volatile
    // one with the same access.
    uint32_t attributes = 7;
    // EFI_SUCCESS means nothing is forced and the fake answers from the stored value.
    efi_status forced = EFI_SUCCESS;
};

struct secure_boot_case {
    const char *name;
    variable_setup secure_boot, setup_mode, mok_sb_state;
    uint8_t expected;
    const char *message; // the console's whole output
    // Names in the order they are read; a shorter list means the state was decided early.
    std::vector<std::u16string> reads;
};
void PrintTo(const secure_boot_case &c, std::ostream *os) {
    *os << c.name;
}

const char *const ENABLED_MESSAGE = "EFI stub: UEFI Secure Boot is enabled.\n";
const char *const UNKNOWN_MESSAGE =
    "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
const std::vector<std::u16string> READS_ALL = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};
const std::vector<std::u16string> READS_TWO = {u"SecureBoot", u"SetupMode"};
const std::vector<std::u16string> READS_ONE = {u"SecureBoot"};

// A missing SecureBoot means disabled, while another failure or a value longer than one byte means
// unknown. SecureBoot 0 or SetupMode 1 disables after two reads. An unreadable SetupMode does not
// disable, and MokSBStateRT counts only when it is 1 and volatile. In the initialisers {} is an
// absent variable, and the inner braces are the optional and its byte vector.
const secure_boot_case secure_boot_cases[] = {
    {"no_secure_boot_variable", {}, {}, {}, efi_secureboot_mode_disabled, "", READS_ONE},
    {"secure_boot_unreadable",
     {{{1}}, 7, EFI_DEVICE_ERROR},
     {},
     {},
     efi_secureboot_mode_unknown,
     UNKNOWN_MESSAGE,
     READS_ONE},
    {"secure_boot_larger_than_a_byte",
     {{{1, 0}}},
     {},
     {},
     efi_secureboot_mode_unknown,
     UNKNOWN_MESSAGE,
     READS_ONE},
    {"secure_boot_off", {{{0}}}, {{{0}}}, {}, efi_secureboot_mode_disabled, "", READS_TWO},
    {"setup_mode", {{{1}}}, {{{1}}}, {}, efi_secureboot_mode_disabled, "", READS_TWO},
    {"on_without_setup_mode_or_mok",
     {{{1}}},
     {},
     {},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
    {"on_with_setup_mode_unreadable",
     {{{1}}},
     {{{1}}, 7, EFI_DEVICE_ERROR},
     {},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
    {"any_nonzero_value_is_on",
     {{{2}}},
     {{{0}}},
     {},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
    {"volatile_mok_validation_off",
     {{{1}}},
     {{{0}}},
     {{{1}}, 6},
     efi_secureboot_mode_disabled,
     "",
     READS_ALL},
    {"non_volatile_mok_ignored",
     {{{1}}},
     {{{0}}},
     {{{1}}, 7},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
    {"volatile_mok_other_value",
     {{{1}}},
     {{{0}}},
     {{{2}}, 6},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
    {"mok_unreadable",
     {{{1}}},
     {{{0}}},
     {{{1}}, 6, EFI_DEVICE_ERROR},
     efi_secureboot_mode_enabled,
     ENABLED_MESSAGE,
     READS_ALL},
};

struct secure_boot_test : stub_test, ::testing::WithParamInterface<secure_boot_case> {
    void put(const std::u16string &name, const variable_setup &v) {
        // An absent value must not create an entry, because an empty variable would not be a
        // missing one.
        if (v.value)
            fw.variables[name] = *v.value;
        fw.variable_attributes[name] = v.attributes;
        if (v.forced != EFI_SUCCESS)
            fw.get_variable_status[name] = v.forced;
    }
};

TEST_P(secure_boot_test, state_from_the_variables) {
    const secure_boot_case &c = GetParam();
    put(u"SecureBoot", c.secure_boot);
    put(u"SetupMode", c.setup_mode);
    put(u"MokSBStateRT", c.mok_sb_state);
    EXPECT_EQ(get_secure_boot_state(), c.expected);
    EXPECT_EQ(fw.console_lines(), c.message);
    std::vector<std::u16string> reads;
    for (const auto &call : fw.variable_calls) {
        EXPECT_FALSE(call.set);
        EXPECT_EQ(call.size, 1u) << "every read is of one byte";
        reads.push_back(call.name);
    }
    // Comparing whole vectors fixes the order and the number of reads, so an extra read fails the
    // case too.
    EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(cases, secure_boot_test, ::testing::ValuesIn(secure_boot_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// SecureBoot is on and the other two variables are missing, which is the path that goes through
// all three reads. The ASSERT on the count protects the indexing after it.
TEST_F(stub_test, secure_boot_variables_are_read_under_their_vendors) {
    fw.variables[u"SecureBoot"] = {1};
    get_secure_boot_state();
    ASSERT_EQ(fw.variable_calls.size(), 3u);
    EXPECT_TRUE(efi_guid_equal(fw.variable_calls[0].vendor, EFI_GLOBAL_VARIABLE_GUID));
    EXPECT_TRUE(efi_guid_equal(fw.variable_calls[1].vendor, EFI_GLOBAL_VARIABLE_GUID));
    EXPECT_TRUE(efi_guid_equal(fw.variable_calls[2].vendor, SHIM_LOCK_GUID));
}

// Lowering log_level to 5 silences the message, but the returned state must not depend on it.
TEST_F(stub_test, the_enabled_message_is_informational) {
    fw.variables[u"SecureBoot"] = {1};
    log_level = 5;
    EXPECT_EQ(get_secure_boot_state(), efi_secureboot_mode_enabled);
    EXPECT_EQ(fw.console_lines(), "");
}

// --- memory-overwrite request ---

TEST_F(stub_test, no_overwrite_request_without_the_variable) {
    // The probe finds nothing, so no variable is created: the single logged call is the read.
    request_memory_overwrite();
    ASSERT_EQ(fw.variable_calls.size(), 1u);
    EXPECT_FALSE(fw.variable_calls[0].set);
    EXPECT_EQ(fw.variable_calls[0].size, 0u);
}

struct overwrite_case {
    const char *name;
    std::vector<uint8_t> contents;
    efi_status probe; // forced on the probe, or EFI_SUCCESS for the stored variable's answer
};
void PrintTo(const overwrite_case &c, std::ostream *os) {
    *os << c.name;
}

struct overwrite_test : stub_test, ::testing::WithParamInterface<overwrite_case> {};

// Size 0 asks whether the variable exists without fetching it. Its old contents play no part in
// the decision, so the write always carries the single byte 1.
TEST_P(overwrite_test, an_existing_variable_is_set_to_one) {
    const std::u16string name = u"MemoryOverwriteRequestControl";
    fw.variables[name] = GetParam().contents;
    if (GetParam().probe != EFI_SUCCESS)
        fw.get_variable_status[name] = GetParam().probe;
    request_memory_overwrite();
    ASSERT_EQ(fw.variable_calls.size(), 2u);
    const auto &probe = fw.variable_calls[0];
    EXPECT_FALSE(probe.set);
    EXPECT_EQ(probe.name, name);
    EXPECT_EQ(probe.size, 0u);
    EXPECT_TRUE(efi_guid_equal(probe.vendor, MEMORY_OVERWRITE_REQUEST_CONTROL_GUID));
    const auto &set = fw.variable_calls[1];
    EXPECT_TRUE(set.set);
    EXPECT_EQ(set.name, name);
    EXPECT_TRUE(efi_guid_equal(set.vendor, MEMORY_OVERWRITE_REQUEST_CONTROL_GUID));
    // The same attribute value as an ordinary non-volatile variable, so the request survives a
    // reset.
    EXPECT_EQ(set.attributes, 7u);
    EXPECT_EQ(set.data, std::vector<uint8_t>{1});
    EXPECT_EQ(fw.console_lines(), "");
}

// A variable that already holds 1 is written again, and a probe that fails with something other
// than "not found" does not stop the write.
const overwrite_case overwrite_cases[] = {
    {"cleared", {0}, EFI_SUCCESS},
    {"already_set", {1}, EFI_SUCCESS},
    {"probe_fails_otherwise", {0}, EFI_DEVICE_ERROR},
};
INSTANTIATE_TEST_SUITE_P(cases, overwrite_test, ::testing::ValuesIn(overwrite_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
