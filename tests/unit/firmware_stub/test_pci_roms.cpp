// Tests of the PCI option-ROM nodes appended to the setup_data chain.
#include "firmware_stub/pci_roms.h"

#include "fake_graphics.h"
#include "fake_pci.h"
#include "firmware_stub/stub_seams.h"
#include "phys_mem_fake.h"
#include "stub_test_env.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks how collect_firmware_device_data() turns the option ROMs of PCI devices into setup_data
// nodes linked from boot_params. A rom_bed holds the firmware, the devices, their ROM contents and
// the boot_params; add() creates a device whose identity and contents differ from the others, and
// expect_node_of() compares a node with the device it should describe. The tests cover which ROMs
// are accepted, where nodes are linked into an existing chain, and that failures leave no memory
// behind. The bed must outlive the checks, because they read nodes, devices and ROM contents
// together.
constexpr efi_status DEVICE_ERROR = EFI_ERROR_BIT | 7;

// Counts matches by searching again from one character past the last one, so that a message
// printed twice is told apart from one printed once.
size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// PCI devices with option ROMs on their own handles; a fresh one per case.
struct rom_bed : stub_test {
    using stub_test::fw;
    fake_graphics handles{fw, false};
    std::vector<std::unique_ptr<fake_pci_device>> devices;
    // The protocols point into the inner vectors. When the outer vector grows it moves them, and a
    // moved vector keeps its heap buffer, so the pointers stay valid.
    std::vector<std::vector<uint8_t>> roms;
    // Zeroed, so the chain starts out empty unless a test sets hdr.setup_data.
    boot_params bp{};
    // These beds are local objects that GoogleTest does not manage, so nobody else would call
    // SetUp().
    rom_bed() { SetUp(); }
    void TestBody() override {}

    // Numbers are derived from the position in the list, so a node filled from the wrong device is
    // noticed. The bus is computed before the device is added and the rest after it: the first
    // device gets bus 1, vendor 0x1235, device ID 0x1111 and device number 4.
    fake_pci_device &add(uint64_t rom_size, bool with_image = true) {
        devices.push_back(std::make_unique<fake_pci_device>(0x0300, 1 + devices.size()));
        auto &d = *devices.back();
        d.set_word(PCI_VENDOR_ID, uint16_t(0x1234 + devices.size()));
        d.set_word(PCI_DEVICE_ID, uint16_t(0x1110 + devices.size()));
        d.segment = 2;
        d.device = 3 + devices.size();
        d.function = 1;
        // Keeps at least one byte so that the image pointer is not null for size 0; that case then
        // tests the size check alone.
        roms.emplace_back(rom_size ? rom_size : 1);
        // Marks the first byte of each 4096-byte page with a value that depends on device and
        // page: the first device has 0x56, then 0x57. A copy that is shifted by a page, or taken
        // from another device, does not match.
        for (size_t i = 0; i < roms.back().size(); i += 4096)
            roms.back()[i] = uint8_t(0x55 + devices.size() + i / 4096);
        d.protocol.rom_size = rom_size;
        d.protocol.rom_image = with_image ? roms.back().data() : nullptr;
        handles.add_handle({{EFI_PCI_IO_PROTOCOL_GUID, &d.protocol}});
        return d;
    }
    // Follows the links from boot_params, reading the stored addresses as ordinary pointers.
    std::vector<const setup_data *> chain() const {
        std::vector<const setup_data *> out;
        for (auto *n = reinterpret_cast<const setup_data *>(bp.hdr.setup_data); n;
             n = reinterpret_cast<const setup_data *>(n->next)) {
            out.push_back(n);
            // Stops a chain that loops back on itself, which would otherwise fill memory without
            // end.
            if (out.size() > 1000)
                break;
        }
        return out;
    }
    // Gives the node addresses in the form leftovers() takes, to exempt the nodes that are meant
    // to stay allocated.
    std::vector<uint64_t> kept() const {
        std::vector<uint64_t> out;
        for (auto *n : chain())
            out.push_back(reinterpret_cast<uint64_t>(n));
        return out;
    }
    // The node is the one of device i, filled as the kernel core reads it.
    void expect_node_of(const setup_data *n, size_t i) const {
        const auto *rom = reinterpret_cast<const pci_setup_rom *>(n);
        const auto &d = *devices[i];
        EXPECT_EQ(rom->type, uint32_t(SETUP_DATA_PCI_ROM));
        // len leaves out the 16-byte setup_data header (next, type and len), while the allocation
        // includes it. A ROM of 0x200 bytes gives len 0x230, pcilen 0x200 and an allocation of
        // 0x240.
        EXPECT_EQ(rom->len, d.protocol.rom_size + 0x30);
        EXPECT_EQ(rom->pcilen, d.protocol.rom_size);
        EXPECT_EQ(rom->vendor, d.word(PCI_VENDOR_ID));
        EXPECT_EQ(rom->devid, d.word(PCI_DEVICE_ID));
        // Pool memory comes with no promised contents, so the padding is zero only if the stub
        // clears it.
        EXPECT_EQ(rom->_pad[0] | rom->_pad[1] | rom->_pad[2] | rom->_pad[3], 0);
        EXPECT_EQ(rom->segment, d.segment);
        EXPECT_EQ(rom->bus, d.bus);
        EXPECT_EQ(rom->device, d.device);
        EXPECT_EQ(rom->function, d.function);
        EXPECT_EQ(std::memcmp(rom->romdata, roms[i].data(), d.protocol.rom_size), 0);
        EXPECT_EQ(fw.pools.at(const_cast<setup_data *>(n)), d.protocol.rom_size + 0x40);
    }
};

// A ROM is usable when it has an image and a size from 1 byte to PCI_ROM_SIZE_MAX inclusive.
// Unusable ones and devices without a readable location are skipped silently; failed ID reads and
// allocations print one message. A pool budget of 1 lets the handle list through and fails the
// node, while 0 already fails the list.
TEST(pci_roms, one_node_per_device_with_a_usable_rom) {
    const struct {
        const char *name;
        uint64_t size;
        bool image;
        std::vector<uint32_t> read_fails;
        bool location_fails;
        int pool_budget; // successful allocations (the handle list is the first)
        bool collected;
        const char *message;
    } cases[] = {
        {"a small ROM", 0x200, true, {}, false, -1, true, nullptr},
        {"exactly 16 MiB", PCI_ROM_SIZE_MAX, true, {}, false, -1, true, nullptr},
        {"one byte more", PCI_ROM_SIZE_MAX + 1, true, {}, false, -1, false, nullptr},
        {"size 0", 0, true, {}, false, -1, false, nullptr},
        {"no image", 0x200, false, {}, false, -1, false, nullptr},
        {"vendor read fails",
         0x200,
         true,
         {PCI_VENDOR_ID},
         false,
         -1,
         false,
         "ERROR: Failed to read rom->vendor"},
        {"device read fails",
         0x200,
         true,
         {PCI_DEVICE_ID},
         false,
         -1,
         false,
         "ERROR: Failed to read rom->devid"},
        {"location fails", 0x200, true, {}, true, -1, false, nullptr},
        {"node allocation fails",
         0x200,
         true,
         {},
         false,
         1,
         false,
         "ERROR: Failed to allocate memory for 'rom'"},
        {"handle list allocation fails",
         0x200,
         true,
         {},
         false,
         0,
         false,
         "ERROR: Failed to allocate memory for 'pci_handle'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rom_bed t;
        auto &d = t.add(c.size, c.image);
        d.read_fails = c.read_fails;
        if (c.location_fails)
            d.location_status = DEVICE_ERROR;
        t.fw.pool_budget = c.pool_budget;
        collect_firmware_device_data(&t.bp);
        const auto nodes = t.chain();
        // Ends the test on a wrong count, because nodes[0] is read next.
        ASSERT_EQ(nodes.size(), c.collected ? 1u : 0u);
        if (c.collected)
            t.expect_node_of(nodes[0], 0);
        const std::string out = t.fw.console();
        if (c.message) {
            EXPECT_EQ(occurrences(out, c.message), 1u);
        } else {
            EXPECT_EQ(out, "");
        }
        // Only the nodes stay: the handle list and failed nodes are freed.
        EXPECT_TRUE(t.fw.leftovers(t.kept()).empty());
        EXPECT_TRUE(t.fw.errors.empty());
    }
}

// New nodes go after the last existing one, in the order the devices were added, and a device
// without a ROM leaves no gap: devices 0 and 2 become nodes 2 and 3.
TEST(pci_roms, nodes_follow_the_existing_chain_in_handle_order) {
    rom_bed t;
    setup_data first{}, second{};
    first.type = SETUP_DATA_DTB;
    first.next = reinterpret_cast<uint64_t>(&second);
    second.type = SETUP_DATA_EFI;
    t.bp.hdr.setup_data = reinterpret_cast<uint64_t>(&first);
    // Existing nodes are known to the stub only by physical address, so they must be registered
    // with the fake physical memory before the collection walks the chain.
    phys_fake_map(t.bp.hdr.setup_data, &first, sizeof first);
    phys_fake_map(first.next, &second, sizeof second);
    t.add(0x1000);
    t.add(0); // no ROM: skipped
    t.add(0x3000);
    collect_firmware_device_data(&t.bp);
    const auto nodes = t.chain();
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0], &first);
    EXPECT_EQ(nodes[1], &second);
    t.expect_node_of(nodes[2], 0);
    t.expect_node_of(nodes[3], 2);
    // The last new node must end the chain for whoever walks it next.
    EXPECT_EQ(nodes[3]->next, 0u);
}

// A loop has no end to append to. The new nodes are put in front instead, still in handle order,
// and the last of them points at the old head, so the existing data stays reachable.
TEST(pci_roms, a_looping_chain_gets_the_nodes_at_its_head) {
    rom_bed t;
    setup_data loop{};
    loop.next = reinterpret_cast<uint64_t>(&loop);
    t.bp.hdr.setup_data = reinterpret_cast<uint64_t>(&loop);
    phys_fake_map(t.bp.hdr.setup_data, &loop, sizeof loop);
    t.add(0x100);
    t.add(0x200);
    collect_firmware_device_data(&t.bp);
    // Follows the links by hand because chain() would go round the loop until its limit.
    const auto *a = reinterpret_cast<const setup_data *>(t.bp.hdr.setup_data);
    t.expect_node_of(a, 0);
    const auto *b = reinterpret_cast<const setup_data *>(a->next);
    t.expect_node_of(b, 1);
    EXPECT_EQ(b->next, reinterpret_cast<uint64_t>(&loop));
}

// A failed size probe or a failed second call leaves the chain empty and frees the list. The
// second failure is silent here, whereas the bus mastering step prints a message for it.
TEST(pci_roms, handle_list_failures_collect_nothing) {
    for (efi_status probe : {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}) {
        rom_bed t;
        t.add(0x200);
        t.handles.force_probe = true;
        t.handles.probe_status = probe;
        collect_firmware_device_data(&t.bp);
        EXPECT_EQ(t.bp.hdr.setup_data, 0u);
        EXPECT_TRUE(t.fw.leftovers().empty());
    }
    rom_bed t;
    t.add(0x200);
    t.handles.list_status = DEVICE_ERROR;
    collect_firmware_device_data(&t.bp);
    EXPECT_EQ(t.bp.hdr.setup_data, 0u);
    EXPECT_EQ(t.fw.console(), "");
    EXPECT_TRUE(t.fw.leftovers().empty());
    EXPECT_TRUE(t.fw.errors.empty());
}

} // namespace
