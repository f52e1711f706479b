// Tests of the Apple firmware steps: the device-properties node, set_os and the memory-acceptance
// report.
#include "firmware_stub/apple_firmware.h"

#include "firmware_stub/smbios.h"
#include "firmware_stub/stub_seams.h"
#include "phys_mem_fake.h"
#include "stub_test_env.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The properties protocol: get_all reports the sizes scripted in turn (the
// last one repeats) with EFI_BUFFER_TOO_SMALL while the room is short.
struct fake_properties {
    apple_properties_protocol_t<efi_form64> protocol{};
    std::vector<uint8_t> blob;
    std::vector<uint32_t> sizes; // what each call reports as needed
    efi_status final_status = EFI_SUCCESS;
    uint32_t final_size = 0;   // when nonzero: the size a failing last call leaves
    bool never_enough = false; // every call asks for 16 bytes more than it got
    // The size passed in on each call, so its length is also the number of calls so far.
    std::vector<uint32_t> room_in;
    fake_properties();
};

// The callbacks work through this pointer and those like it below, which SetUp aims at the
// fixture's members before each test.
fake_properties *props;

EFIAPI efi_status props_get_all(void *, void *buffer, uint32_t *size) {
    auto &p = *props;
    p.room_in.push_back(*size);
    // Turns an endless retry loop in the code under test into a failure instead of a hang.
    if (p.room_in.size() > 1000)
        throw std::runtime_error("get_all asked without end");
    // Checked ahead of sizes, so the request keeps moving: 0 is answered with 16, 16 with 32, and
    // so on.
    if (p.never_enough) {
        *size += 16;
        return EFI_BUFFER_TOO_SMALL;
    }
    const size_t call = p.room_in.size() - 1;
    // The index stops at the last entry: with sizes {10, 20, 40} a fourth call still needs 40.
    // sizes must not be empty.
    const uint32_t need = p.sizes[std::min(call, p.sizes.size() - 1)];
    // A null buffer counts as too small whatever size is claimed, which is how the size probe gets
    // its answer.
    if (!buffer || *size < need) {
        *size = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    // Reached only once the room is sufficient, so a scripted error arrives after the caller has
    // already allocated its node.
    if (p.final_status != EFI_SUCCESS) {
        if (p.final_size)
            *size = p.final_size;
        return p.final_status;
    }
    // The blob must hold at least the size reported, so a test that raises sizes has to lengthen
    // blob as well.
    std::memcpy(buffer, p.blob.data(), need);
    *size = need;
    return EFI_SUCCESS;
}

fake_properties::fake_properties() {
    protocol.version = APPLE_PROPERTIES_VERSION;
    protocol.get_all = props_get_all;
}

struct fake_set_os {
    apple_set_os_protocol protocol{};
    std::vector<std::string> calls;
    efi_status vendor_status = EFI_SUCCESS, version_status = EFI_SUCCESS;
};
// These callbacks receive nothing but the text, so a global is their only way to the fake.
fake_set_os *set_os;

EFIAPI efi_status set_os_version(const char *text) {
    // Both setters write to one list with a prefix, which lets a test check the order of vendor
    // and version.
    set_os->calls.push_back(std::string("version ") + text);
    return set_os->version_status;
}
EFIAPI efi_status set_os_vendor(const char *text) {
    set_os->calls.push_back(std::string("vendor ") + text);
    return set_os->vendor_status;
}

// An SMBIOS protocol holding one system-information record.
struct fake_smbios1 {
    efi_smbios_protocol_t<efi_form64> protocol{};
    std::vector<uint8_t> record;
};
fake_smbios1 *smbios1;

EFIAPI efi_status smbios_get_next(void *, uint16_t *, uint8_t *type, smbios_header **record,
                                  efi_handle *) {
    // Only type 1 is served, and the handle argument is ignored, so repeated requests get the same
    // record.
    if (*type != 1)
        return EFI_NOT_FOUND;
    *record = reinterpret_cast<smbios_header *>(smbios1->record.data());
    return EFI_SUCCESS;
}

// The function pointer comes first, so the address of this struct doubles as the interface pointer
// and the fields after it hold the test's data.
struct memory_acceptance {
    EFIAPI efi_status (*fn)(void *);
    void *called_with;
    efi_status status;
};
memory_acceptance *acceptance;
EFIAPI efi_status accept(void *self) {
    // Kept so that a test can tell both that the call happened and that it was given the right
    // interface.
    acceptance->called_with = self;
    return acceptance->status;
}

const char16_t APPLE_TEXT[] = u"Apple";
const char16_t APPLE_LONGER_TEXT[] = u"Apple Inc.";
const efi_char16 *const APPLE = reinterpret_cast<const efi_char16 *>(APPLE_TEXT);
const efi_char16 *const APPLE_LONGER = reinterpret_cast<const efi_char16 *>(APPLE_LONGER_TEXT);

struct apple_test : stub_test {
    fake_properties p;
    fake_set_os s;
    fake_smbios1 sm;
    memory_acceptance acc{accept, nullptr, EFI_SUCCESS};
    boot_params bp{};
    void SetUp() override {
        // The base set-up runs first: it installs the fake system table and resets the stub's
        // globals.
        stub_test::SetUp();
        props = &p;
        set_os = &s;
        smbios1 = &sm;
        acceptance = &acc;
        fw.systab.fw_vendor = APPLE;
        p.blob = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // One size for every call: the probe learns 10 and the next call, with room for 10, is
        // filled.
        p.sizes = {10};
        s.protocol.version = 2;
        s.protocol.set_os_version = set_os_version;
        s.protocol.set_os_vendor = set_os_vendor;
        sm.protocol.get_next = smbios_get_next;
        product("MacBookPro11,3");
    }
    void product(const std::string &name) {
        // Type 1, length 8, a two-byte handle, then string numbers: manufacturer is string 1,
        // product is string 2, and the last two are 0 for none.
        sm.record = {1, 8, 0, 0, 1, 2, 0, 0};
        // The terminators are appended as characters because a literal would be cut at its first
        // null. The second null at the end closes the string set.
        const std::string strings = std::string("Apple Inc.") + '\0' + name + '\0' + '\0';
        sm.record.insert(sm.record.end(), strings.begin(), strings.end());
    }
    void install_all() {
        fw.add_protocol(APPLE_PROPERTIES_PROTOCOL_GUID, &p.protocol);
        fw.add_protocol(APPLE_SET_OS_PROTOCOL_GUID, &s.protocol);
        fw.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, &sm.protocol);
        fw.add_protocol(MEMORY_ACCEPTANCE_PROTOCOL_GUID, &acc);
    }
    // Null when no node was added to the empty list.
    const setup_data *node() const {
        return reinterpret_cast<const setup_data *>(bp.hdr.setup_data);
    }
};

TEST_F(apple_test, properties_node_and_set_os_on_a_listed_model) {
    // Starting with a node in the list checks that the new one is appended behind it and the head
    // is left in place.
    setup_data existing{};
    existing.type = SETUP_DATA_DTB;
    bp.hdr.setup_data = reinterpret_cast<uint64_t>(&existing);
    phys_fake_map(bp.hdr.setup_data, &existing, sizeof existing);
    install_all();
    collect_firmware_device_data(&bp);
    const auto *n = reinterpret_cast<const setup_data *>(existing.next);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, uint32_t(SETUP_DATA_APPLE_PROPERTIES));
    EXPECT_EQ(n->len, 10u);
    // The new node must end the list, or a walk would run on into stray memory.
    EXPECT_EQ(n->next, 0u);
    EXPECT_EQ(std::memcmp(n->data, p.blob.data(), 10), 0);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"vendor Apple Inc.", "version Mac OS X 10.9"}));
    EXPECT_EQ(acc.called_with, &acc);
    EXPECT_EQ(fw.console(), "");
    // The node is the one allocation allowed to remain, since the boot parameters still refer to
    // it.
    EXPECT_TRUE(fw.leftovers({reinterpret_cast<uint64_t>(n)}).empty());
}

TEST_F(apple_test, a_growing_blob_is_asked_for_again_with_the_latest_size) {
    // The first 10 bytes stay as set up and the added 30 are 0xab, giving enough data for the
    // final size.
    p.blob.resize(40, 0xab);
    p.sizes = {10, 20, 40}; // too small twice in a row
    install_all();
    collect_firmware_device_data(&bp);
    // The probe with 0 learns 10, offering 10 learns 20, offering 20 learns 40, and the fourth
    // call fits.
    EXPECT_EQ(p.room_in, (std::vector<uint32_t>{0, 10, 20, 40}));
    ASSERT_NE(node(), nullptr);
    EXPECT_EQ(node()->len, 40u);
    // The 16 bytes are the node's header: an 8-byte next link, then 4 bytes each for type and
    // length.
    EXPECT_EQ(fw.pools.at(const_cast<setup_data *>(node())), 40u + 16);
    // The nodes sized for 10 and 20 bytes were released before a larger one was tried.
    EXPECT_EQ(fw.freed_pools.size(), 2u);
    EXPECT_TRUE(fw.leftovers({bp.hdr.setup_data}).empty());
}

TEST_F(apple_test, a_blob_that_never_fits_is_given_up) {
    p.never_enough = true;
    install_all();
    collect_firmware_device_data(&bp);
    // The size probe, then eight allocations of a node, each freed again.
    EXPECT_EQ(p.room_in.size(), 9u);
    EXPECT_EQ(fw.freed_pools.size(), 8u);
    EXPECT_EQ(node(), nullptr);
    EXPECT_TRUE(fw.leftovers().empty());
    // The flow goes on past it.
    EXPECT_EQ(acc.called_with, &acc);
}

TEST_F(apple_test, properties_failures) {
    const struct {
        const char *name;
        uint64_t version;
        efi_status final_status;
        uint32_t final_size;
        // 0 leaves no pool allocation to succeed; the other cases use -1 so that they get past
        // that step.
        int pool_budget;
        bool node;
        uint32_t len;
        const char *message;
    } cases[] = {
        {"wrong version", 0x20000, EFI_SUCCESS, 0, -1, false, 0,
         "ERROR: Unsupported properties proto version"},
        {"allocation fails", APPLE_PROPERTIES_VERSION, EFI_SUCCESS, 0, 0, false, 0,
         "ERROR: Failed to allocate memory for 'properties'"},
        // The node would hand the kernel core pool bytes nobody filled.
        {"other error frees the node", APPLE_PROPERTIES_VERSION, EFI_INVALID_PARAMETER, 0, -1,
         false, 0, nullptr},
        {"other error claiming more than the room is dropped", APPLE_PROPERTIES_VERSION,
         EFI_INVALID_PARAMETER, 4096, -1, false, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one fixture, so the protocols, freed pools, boot parameters and recorded
        // sizes of the previous case are cleared first.
        fw.protocols.clear();
        fw.freed_pools.clear();
        bp = {};
        p.room_in.clear();
        p.protocol.version = c.version;
        p.final_status = c.final_status;
        p.final_size = c.final_size;
        fw.pool_budget = c.pool_budget;
        fw.add_protocol(APPLE_PROPERTIES_PROTOCOL_GUID, &p.protocol);
        // Console text accumulates over the cases, so only what this call adds is compared.
        const std::string before = fw.console();
        collect_firmware_device_data(&bp);
        const std::string out = fw.console().substr(before.size());
        EXPECT_EQ(node() != nullptr, c.node);
        if (node()) {
            EXPECT_EQ(node()->len, c.len);
        }
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos);
        } else {
            // A null message means the failure must pass silently.
            EXPECT_EQ(out, "");
        }
        // A surviving node is excused as a leftover; in the cases listed none is expected, so
        // every allocation must be gone.
        EXPECT_TRUE(fw.leftovers(node() ? std::vector<uint64_t>{bp.hdr.setup_data}
                                        : std::vector<uint64_t>{})
                        .empty());
        // Releases a node that should not be there, so that one failing case does not upset the
        // leftovers of the next.
        if (node())
            fw.bs.free_pool(const_cast<setup_data *>(node()));
    }
}

TEST_F(apple_test, set_os_versions_models_and_vendors) {
    const struct {
        const char *name;
        const efi_char16 *vendor;
        const char *model;
        uint64_t version;
        efi_status vendor_status;
        // The exact calls in order. When the vendor call fails, the version is still expected to
        // be set after it.
        std::vector<std::string> calls;
        const char *message;
    } cases[] = {
        {"version 1 sets only the version",
         APPLE,
         "MacBookPro16,4",
         1,
         EFI_SUCCESS,
         {"version Mac OS X 10.9"},
         nullptr},
        {"version 0 sets nothing", APPLE, "MacBookPro16,4", 0, EFI_SUCCESS, {}, nullptr},
        {"unlisted model", APPLE, "MacBookPro16,2", 2, EFI_SUCCESS, {}, nullptr},
        {"model prefix is not a match", APPLE, "MacBookPro11", 2, EFI_SUCCESS, {}, nullptr},
        {"longer vendor name", APPLE_LONGER, "MacBookPro11,3", 2, EFI_SUCCESS, {}, nullptr},
        {"vendor call fails",
         APPLE,
         "MacBookPro11,3",
         2,
         EFI_UNSUPPORTED,
         {"vendor Apple Inc.", "version Mac OS X 10.9"},
         "ERROR: Failed to set OS vendor via apple_set_os"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The properties protocol is left out here, so console output comes from the set_os path.
        fw.protocols.clear();
        fw.systab.fw_vendor = c.vendor;
        // Rebuilds the record in place; the SMBIOS callback reads it at call time and so returns
        // the new model.
        product(c.model);
        s.calls.clear();
        s.protocol.version = c.version;
        s.vendor_status = c.vendor_status;
        fw.add_protocol(APPLE_SET_OS_PROTOCOL_GUID, &s.protocol);
        fw.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, &sm.protocol);
        const std::string before = fw.console();
        collect_firmware_device_data(&bp);
        const std::string out = fw.console().substr(before.size());
        EXPECT_EQ(s.calls, c.calls);
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos);
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(apple_test, a_record_without_the_product_field_sets_nothing) {
    // Formatted area of 5 bytes: byte 5 is the first string's ("\x02"), which
    // read as the product's string number would name "MacBookPro11,3".
    sm.record = {1, 5, 0, 0, 1, 2, 0};
    // With the strings starting at byte 5, string 1 is "\x02" and string 2 is the model. A reader
    // that ignores the length of 5 takes byte 5 as string number 2 and finds a listed model.
    const std::string strings = std::string("MacBookPro11,3") + '\0' + '\0';
    sm.record.insert(sm.record.end(), strings.begin(), strings.end());
    fw.add_protocol(APPLE_SET_OS_PROTOCOL_GUID, &s.protocol);
    fw.add_protocol(EFI_SMBIOS_PROTOCOL_GUID, &sm.protocol);
    collect_firmware_device_data(&bp);
    // No calls at all shows that the record's length was respected before the product field was
    // read.
    EXPECT_EQ(s.calls, std::vector<std::string>{});
}

TEST_F(apple_test, memory_acceptance_failure_is_reported) {
    // The acceptance call is expected under this vendor name too, although set_os is refused for
    // it.
    fw.systab.fw_vendor = APPLE_LONGER;
    acc.status = EFI_UNSUPPORTED;
    fw.add_protocol(MEMORY_ACCEPTANCE_PROTOCOL_GUID, &acc);
    collect_firmware_device_data(&bp);
    // Confirms the protocol was really called, so the error below comes from its status.
    EXPECT_EQ(acc.called_with, &acc);
    EXPECT_NE(fw.console().find("ERROR: Memory acceptance protocol failed"), std::string::npos);
}

} // namespace
