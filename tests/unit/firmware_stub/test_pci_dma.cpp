// Tests of stopping PCI bus mastering before the exit from boot services.
#include "fake_graphics.h"
#include "fake_pci.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs disable_bridge_busmaster() over fake PCI devices and checks its two effects: drivers
// detached from devices behind bridges, and the mastering bit cleared on PCI bridges. A pci_bed
// holds one firmware with its devices; a case adds devices, scripts their failures, runs the step
// and compares disconnected handles, command registers, recorded writes and console text. The last
// test reaches the step through exit_boot() instead, to check the option that enables it. The
// messages below are searched for as parts of the console text, so prefixes and line ends do not
// matter.
constexpr const char *BUSMASTER_ERROR = "ERROR: Failed to disable PCI busmastering";
constexpr const char *LOCATE_ERROR = "ERROR: Failed to locate PCI I/O handles'";
constexpr const char *ALLOC_ERROR = "ERROR: Failed to allocate memory for 'pci_handle'";

// Each search resumes one character after the last hit, so the loop moves forward and ends at
// npos. Counting, rather than only finding, lets the tests require that a message appears exactly
// once.
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

constexpr efi_status DEVICE_ERROR = EFI_ERROR_BIT | 7;

// One firmware with PCI devices on their own handles; a fresh one per case.
struct pci_bed : stub_test {
    using stub_test::fw;
    // Built on fw, which as a base class member is constructed before it.
    fake_graphics handles{fw, false};
    fake_disconnect disconnect{fw};
    // Held by pointer because a handle refers to the protocol inside the device; the device must
    // not move when the vector grows.
    std::vector<std::unique_ptr<fake_pci_device>> devices;
    // Runs parallel to devices: entry i is the handle of device i, which is what disconnected(i)
    // relies on.
    std::vector<efi_handle> device_handles;

    fake_pci_device &add(uint16_t class_word, uint64_t bus, uint16_t command = 0) {
        devices.push_back(std::make_unique<fake_pci_device>(class_word, bus, command));
        device_handles.push_back(
            handles.add_handle({{EFI_PCI_IO_PROTOCOL_GUID, &devices.back()->protocol}}));
        return *devices.back();
    }
    // GoogleTest calls SetUp() only on fixtures it creates itself. These are plain local objects,
    // so the constructor has to do it.
    pci_bed() { SetUp(); }
    // TestBody() is pure virtual in testing::Test; without this empty override a pci_bed could not
    // be created as a local variable.
    void TestBody() override {}
    bool disconnected(size_t i) const {
        for (auto h : disconnect.disconnected)
            if (h == device_handles[i])
                return true;
        return false;
    }
};

// Each device: class word, bus, command register, scripted failures; and
// what the step must leave: disconnected or not, the command register, the
// number of writes it was given.
struct device_case {
    uint16_t class_word;
    uint64_t bus;
    uint16_t command;
    // Configuration space offsets whose reads fail, such as PCI_COMMAND; empty when reads work.
    std::vector<uint32_t> read_fails;
    bool location_fails;
    bool write_fails;
    bool expect_disconnected;
    uint16_t expect_command;
    // A write that the device rejects counts as well: the failing case expects one write and an
    // unchanged register.
    size_t expect_writes;
};

// Bus mastering is bit 2 of the command register, value 4, so 0x0007 becomes 0x0003 and the other
// bits survive. Detaching depends on the bus and class: bus 0 and VGA (0x0300) are spared, another
// display class (0x0380) is not. Clearing applies to PCI bridges (0x0604) on any bus. The passes
// are independent: a bridge whose location cannot be read is still cleared, and one whose command
// register cannot be read is still detached.
TEST(pci_dma, detaches_off_bus0_devices_and_stops_bridge_mastering) {
    const struct {
        const char *name;
        std::vector<device_case> devices;
        size_t busmaster_errors;
    } cases[] = {
        {"VGA behind a bridge keeps its driver, other display is detached",
         {{0x0300, 1, 0x0007, {}, false, false, false, 0x0007, 0},
          {0x0380, 1, 0x0007, {}, false, false, true, 0x0007, 0}},
         0},
        {"network controller on bus 0 is left alone",
         {{0x0200, 0, 0x0007, {}, false, false, false, 0x0007, 0}},
         0},
        {"bridge with mastering on is cleared, one with it off is not written",
         {{0x0604, 0, 0x0007, {}, false, false, false, 0x0003, 1},
          {0x0604, 2, 0x0003, {}, false, false, true, 0x0003, 0}},
         0},
        {"class read failure skips the device in both passes",
         {{0x0604, 1, 0x0007, {PCI_CLASS_DEVICE}, false, false, false, 0x0007, 0}},
         0},
        {"command read failure skips the bridge silently",
         {{0x0604, 1, 0x0007, {PCI_COMMAND}, false, false, true, 0x0007, 0}},
         0},
        {"location failure skips the detach but not the bridge pass",
         {{0x0604, 1, 0x0007, {}, true, false, false, 0x0003, 1}},
         0},
        {"failing write is reported once and the next bridge still handled",
         {{0x0604, 0, 0x0006, {}, false, true, false, 0x0006, 1},
          {0x0604, 0, 0x0004, {}, false, false, false, 0x0000, 1}},
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pci_bed t;
        for (const auto &d : c.devices) {
            auto &dev = t.add(d.class_word, d.bus, d.command);
            dev.read_fails = d.read_fails;
            if (d.location_fails)
                dev.location_status = DEVICE_ERROR;
            if (d.write_fails)
                dev.write_status = DEVICE_ERROR;
        }
        disable_bridge_busmaster();
        for (size_t i = 0; i < c.devices.size(); i++) {
            SCOPED_TRACE(i);
            const auto &want = c.devices[i];
            EXPECT_EQ(t.disconnected(i), want.expect_disconnected);
            EXPECT_EQ(t.devices[i]->word(PCI_COMMAND), want.expect_command);
            EXPECT_EQ(t.devices[i]->writes.size(), want.expect_writes);
            // The step may write to the command register only.
            for (const auto &w : t.devices[i]->writes)
                EXPECT_EQ(w.offset, PCI_COMMAND);
        }
        EXPECT_FALSE(t.disconnect.extra_arguments);
        EXPECT_EQ(occurrences(t.fw.console(), BUSMASTER_ERROR), c.busmaster_errors);
        // The handle list the step allocated must have been freed.
        EXPECT_TRUE(t.fw.leftovers().empty());
    }
}

// The handle list is fetched with two calls, one to learn its size and one to fill it, with an
// allocation between them. A failure in any of the three ends the step before a device is touched.
// Finding no handles is not an error and prints nothing.
TEST(pci_dma, handle_list_failures_end_the_step_with_their_message) {
    const struct {
        const char *name;
        bool with_device;
        efi_status probe; // EFI_SUCCESS: answered as real firmware
        efi_status list;
        int pool_budget;
        const char *message; // null: nothing printed
    } cases[] = {
        {"no PCI I/O handles at all", false, EFI_SUCCESS, EFI_SUCCESS, -1, nullptr},
        {"probe fails otherwise", true, EFI_INVALID_PARAMETER, EFI_SUCCESS, -1, LOCATE_ERROR},
        {"handle list cannot be allocated", true, EFI_SUCCESS, EFI_SUCCESS, 0, ALLOC_ERROR},
        {"second LocateHandle fails", true, EFI_SUCCESS, DEVICE_ERROR, -1, LOCATE_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pci_bed t;
        if (c.with_device)
            t.add(0x0604, 1, 0x0007);
        // The fake answers the size probe by itself unless told to return a fixed status.
        if (c.probe != EFI_SUCCESS) {
            t.handles.force_probe = true;
            t.handles.probe_status = c.probe;
        }
        t.handles.list_status = c.list;
        // 0 makes the first allocation fail, which here is the handle list; the other cases pass
        // -1 and get their memory.
        t.fw.pool_budget = c.pool_budget;
        disable_bridge_busmaster();
        if (c.message) {
            EXPECT_EQ(occurrences(t.fw.console(), c.message), 1u);
        } else {
            EXPECT_EQ(t.fw.console(), "");
        }
        EXPECT_TRUE(t.disconnect.disconnected.empty());
        if (c.with_device) {
            EXPECT_EQ(t.devices[0]->word(PCI_COMMAND), 0x0007);
        }
        EXPECT_TRUE(t.fw.leftovers().empty());
        EXPECT_TRUE(t.fw.errors.empty());
    }
}

// The bridge sits on bus 1 with mastering on, so a run of the step shows in both ways: its handle
// is disconnected and 0x0007 becomes 0x0003. Without the option neither may happen, though the
// exit itself succeeds either way.
TEST(pci_dma, exit_sequence_runs_it_once_only_when_the_option_asks) {
    for (bool wanted : {false, true}) {
        SCOPED_TRACE(wanted);
        pci_bed t;
        t.fw.map = {fake_desc(7, 0x100000, 0x100)};
        t.fw.stale_keys = 1; // the retry must not run the step again
        t.add(0x0604, 1, 0x0007);
        stub_options.disable_early_pci_dma = wanted;
        boot_params bp{};
        ASSERT_EQ(exit_boot(t.fw.image_handle(), &bp), EFI_SUCCESS);
        // Exactly one entry although the exit is retried; a second run of the step would try to
        // detach the bridge again.
        EXPECT_EQ(t.disconnect.disconnected.size(), wanted ? 1u : 0u);
        EXPECT_EQ(t.devices[0]->word(PCI_COMMAND), wanted ? 0x0003 : 0x0007);
    }
}

} // namespace
