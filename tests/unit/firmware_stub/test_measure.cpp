// Tests of measuring into the TPM or CC log: either protocol, failures and the load options.
#include "firmware_stub/measure.h"

#include "fake_tcg2.h"
#include "firmware_stub/call_32bit_firmware_host.h"
#include "firmware_stub/efi_call.h"
#include "firmware_stub/load_options.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Drives measure_tagged_event() against fake TCG2 and CC protocols and compares the record they
// receive with one that expected_record() builds independently of the stub's own structures. The
// table tests install a fresh fake firmware per case by pointing efi_system_table at it, offer one
// protocol or both, call the stub, then look at the recorded extend calls, the console and the
// pool memory left over. A later test reaches the same path through convert_load_options(). The
// last one skips the protocols and checks how the arguments are laid out as 32-bit words, using a
// hook that stores them in last_words.
constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;

// The record as the firmware should receive it, built byte by byte.
std::vector<uint8_t> expected_record(uint32_t pcr, uint32_t id, const std::string &text) {
    // The fields ahead of the text take 4+4+1+1+4+4+4+4 = 26 bytes, and the text is counted with
    // its terminating NUL. "Vorna initrd" has 12 characters, so text_size is 13 and the whole
    // record 39 bytes, the size listed in the test table.
    std::vector<uint8_t> r;
    auto u32 = [&](uint32_t v) {
        // Pushes the low byte first, so the expected bytes are little-endian whatever structure
        // layout the stub uses.
        for (int i = 0; i < 4; i++)
            r.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t text_size = static_cast<uint32_t>(text.size() + 1);
    u32(26 + text_size);
    // 14 is the length of the part from this field through the value 6: 4+1+1+4+4. The leading
    // total is not counted in it.
    u32(14);
    r.push_back(1);
    r.push_back(0);
    u32(pcr);
    u32(6);
    u32(id);
    u32(text_size);
    r.insert(r.end(), text.begin(), text.end());
    r.push_back(0);
    return r;
}

struct measure_test : stub_test {
    // The firmware keeps a pointer to an added protocol, so these live in the fixture beside fw
    // and not in a narrower scope.
    fake_measurement_protocol tcg2, cc;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
};

// TCG2 wins when both protocols are present. With TCG2 the record names PCR 9 directly; with CC
// the stub first has PCR 9 mapped and the record carries the resulting index, 2.
TEST_F(measure_test, records_through_either_protocol) {
    struct {
        const char *name;
        bool tcg2, cc;
        uint32_t event;
        uint32_t register_index;
        uint32_t id;
        const char *text;
        size_t record_size;
    } const cases[] = {
        {"tcg2 initrd", true, false, 0, 9, 0x8f3b22ec, "Vorna initrd", 39},
        {"tcg2 load options", true, false, 1, 9, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions", 52},
        {"both: tcg2 only", true, true, 1, 9, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions", 52},
        {"cc initrd", false, true, 0, 2, 0x8f3b22ec, "Vorna initrd", 39},
        {"cc load options", false, true, 1, 2, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions", 52},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        // Both fakes exist in each case, even when not offered, so that the one left out can be
        // shown to have received no call.
        fake_measurement_protocol t, m;
        if (c.tcg2)
            f.add_protocol(EFI_TCG2_PROTOCOL_GUID, &t);
        if (c.cc)
            f.add_protocol(EFI_CC_MEASUREMENT_PROTOCOL_GUID, &m);

        EXPECT_EQ(measure_tagged_event(data, sizeof data, c.event), EFI_SUCCESS);
        auto &used = c.tcg2 ? t : m;
        auto &unused = c.tcg2 ? m : t;
        // Ends the test here if the count is wrong, since extend_calls[0] is read below.
        ASSERT_EQ(used.extend_calls.size(), 1u);
        EXPECT_TRUE(unused.extend_calls.empty());
        // When TCG2 is used, CC must not even be asked to map a register; otherwise it is asked
        // exactly once, for PCR 9.
        EXPECT_EQ(m.mapped_pcrs, c.tcg2 ? std::vector<uint32_t>{} : std::vector<uint32_t>{9});
        const auto &call = used.extend_calls[0];
        EXPECT_EQ(call.flags, 0u);
        // The firmware must be given the caller's own buffer, not a copy of it.
        EXPECT_EQ(call.data, reinterpret_cast<uint64_t>(data));
        EXPECT_EQ(call.size, sizeof data);
        EXPECT_EQ(call.record.size(), c.record_size);
        EXPECT_EQ(call.record, expected_record(c.register_index, c.id, c.text));
        // The record is needed only during the extend call, so its pool memory must be gone
        // afterwards.
        EXPECT_TRUE(f.leftovers().empty());
        EXPECT_EQ(f.console(), "");
    }
}

// A machine with no measurement protocol is normal: the caller gets EFI_UNSUPPORTED, but no record
// is left in the pool and no warning appears, unlike the failures in the next test.
TEST_F(measure_test, neither_protocol_is_silent) {
    EXPECT_EQ(measure_tagged_event(data, sizeof data, 0), EFI_UNSUPPORTED);
    EXPECT_TRUE(fw.pools.empty());
    EXPECT_EQ(fw.console(), "");
}

// An event number past the table (the first one past it included) names
// no event: nothing is logged, allocated or printed.
TEST_F(measure_test, an_unknown_event_is_refused) {
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    for (uint32_t event : {2u, 0xffffffffu}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(measure_tagged_event(data, sizeof data, event), EFI_INVALID_PARAMETER);
    }
    EXPECT_TRUE(tcg2.extend_calls.empty());
    EXPECT_TRUE(fw.pools.empty());
    EXPECT_EQ(fw.console(), "");
}

// Whichever step fails, its status comes back unchanged, one warning is printed and the record is
// freed. The extends column shows how far the call got: a failed mapping or allocation ends it
// before the protocol is asked to extend, while a failed extend has been called once.
TEST_F(measure_test, failures_warn_free_and_return_the_status) {
    struct {
        const char *name;
        bool use_cc;
        // pool_fail is used only as a flag: nonzero sets the pool budget to 0. The status expected
        // from that case is EFI_OUT_OF_RESOURCES, not this value.
        efi_status map, pool_fail, extend;
        uint32_t event;
        efi_status expected;
        size_t extends;
    } const cases[] = {
        {"extend fails", false, EFI_SUCCESS, 0, EFI_DEVICE_ERROR, 1, EFI_DEVICE_ERROR, 1},
        {"map fails", true, EFI_NOT_FOUND, 0, EFI_SUCCESS, 0, EFI_NOT_FOUND, 0},
        {"pool fails", false, EFI_SUCCESS, 1, EFI_SUCCESS, 1, EFI_OUT_OF_RESOURCES, 0},
        {"cc extend fails", true, EFI_SUCCESS, 0, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        fake_measurement_protocol p;
        p.map_status = c.map;
        p.extend_status = c.extend;
        f.add_protocol(c.use_cc ? EFI_CC_MEASUREMENT_PROTOCOL_GUID : EFI_TCG2_PROTOCOL_GUID, &p);
        if (c.pool_fail)
            f.pool_budget = 0;

        EXPECT_EQ(measure_tagged_event(data, sizeof data, c.event), c.expected);
        EXPECT_EQ(p.extend_calls.size(), c.extends);
        EXPECT_TRUE(f.leftovers().empty());
        char line[128];
        snprintf(line, sizeof line,
                 "EFI stub: WARNING: Failed to measure data for event %u: 0x%lx\n", c.event,
                 c.expected);
        // Compares the whole output, so a second warning or any other text would fail the case
        // too.
        EXPECT_EQ(f.console_lines(), line);
    }
}

// The event covers the UTF-16 options as the firmware supplied them, not the converted command
// line.
TEST_F(measure_test, load_options_measured_raw_and_only_when_present) {
    fw.add_protocol(EFI_TCG2_PROTOCOL_GUID, &tcg2);
    uint32_t size = 0;

    // With no options there is nothing to measure, so the protocol must see no call although it is
    // available.
    fw.set_load_options(nullptr, 0);
    convert_load_options(&fw.loaded_image, &size);
    EXPECT_TRUE(tcg2.extend_calls.empty());

    // A failing measurement does not stop the conversion.
    tcg2.extend_status = EFI_DEVICE_ERROR;
    const char16_t text[] = u"quiet";
    fw.set_load_options(text, sizeof text);
    char *line = convert_load_options(&fw.loaded_image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "quiet");
    ASSERT_EQ(tcg2.extend_calls.size(), 1u);
    EXPECT_EQ(tcg2.extend_calls[0].data, reinterpret_cast<uint64_t>(text));
    // sizeof text counts the terminator: six UTF-16 units, 12 bytes.
    EXPECT_EQ(tcg2.extend_calls[0].size, sizeof text);
    EXPECT_EQ(tcg2.extend_calls[0].record,
              expected_record(9, 0x8f3b22ed, "LOADED_IMAGE::LoadOptions"));
}

// On 32-bit firmware each 64-bit argument of HashLogExtendEvent takes two
// words, low half first; MapPcrToMrIndex and GetEventLog take one word each.
std::vector<uint32_t> last_words;
// Stands in for the jump into 32-bit firmware, so the made-up function address 0x4000 is never
// called. It copies the eight words because the array belongs to the caller, and returns 0 as the
// firmware's status.
uint32_t capture_words(uint32_t, const uint32_t words[8]) {
    last_words.assign(words, words + 8);
    return 0;
}

TEST(measure_call_words, split_for_32bit_firmware) {
    call_32bit_firmware_hook = capture_words;
    // Only the types of its members are used, through decltype, to select the argument widths; no
    // member is called.
    const efi_cc_measurement_protocol_t<efi_form64> p{};
    void *self = reinterpret_cast<void *>(uintptr_t{0x1000});
    void *record = reinterpret_cast<void *>(uintptr_t{0x2000});
    const efi_u64 data = 0x12345678, size = 0x9abc;
    // The words add up to exactly eight: one for self, two each for flags, data and size, and one
    // for record.
    efi_call32_as(decltype(p.hash_log_extend_event){}, 0x4000, self, 0, data, size, record);
    EXPECT_EQ(last_words, (std::vector<uint32_t>{0x1000, 0, 0, 0x12345678, 0, 0x9abc, 0, 0x2000}));

    uint32_t *mr = reinterpret_cast<uint32_t *>(uintptr_t{0x3000});
    efi_call32_as(decltype(p.map_pcr_to_mr_index){}, 0x4000, self, 9, mr);
    // Only the three words that carry arguments are compared; the rest of the eight have no
    // meaning for this call.
    EXPECT_EQ(std::vector<uint32_t>(last_words.begin(), last_words.begin() + 3),
              (std::vector<uint32_t>{0x1000, 9, 0x3000}));

    efi_u64 *first = reinterpret_cast<efi_u64 *>(uintptr_t{0x5000});
    efi_u64 *last = reinterpret_cast<efi_u64 *>(uintptr_t{0x5008});
    uint8_t *truncated = reinterpret_cast<uint8_t *>(uintptr_t{0x5010});
    efi_call32_as(decltype(p.get_event_log){}, 0x4000, self, 2, first, last, truncated);
    EXPECT_EQ(std::vector<uint32_t>(last_words.begin(), last_words.begin() + 5),
              (std::vector<uint32_t>{0x1000, 2, 0x5000, 0x5008, 0x5010}));
    // The hook is global, so it must be cleared for later tests. The checks above are EXPECTs,
    // which let the test continue to this line when one of them fails.
    call_32bit_firmware_hook = nullptr;
}

} // namespace
