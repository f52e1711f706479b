// Finding the CC blob: the UEFI configuration table first (both firmware
// widths), else the first setup_data node of kind 7, walked with a bound.
#include "tests/unit/guest/sev_test_env.h"

namespace {

// Builds firmware tables and setup_data chains in fake physical memory and checks which address
// find_cc_blob returns, 0 meaning no blob. firmware_tables and chain each fill their own region
// and point bp at it, so a test can offer either source or both. Different blob addresses in the
// two sources show which one was used.
constexpr uint64_t SYSTAB = 0x100000;
constexpr uint64_t TABLES = 0x101000;
constexpr uint64_t NODES = 0x200000;

constexpr efi_guid OTHER_GUID = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

struct CcBlob : ::testing::Test {
    boot_params bp{};
    void SetUp() override { reset_sev_test_env(); }

    // A system table of either width whose configuration tables are
    // (guid, address) pairs.
    void firmware_tables(bool wide, std::vector<std::pair<efi_guid, uint64_t>> entries) {
        // The signature tells the code under test which layout to read, so it must agree with the
        // offsets and entry size written below.
        bp.efi_info.efi_loader_signature = wide ? EFI64_LOADER_SIGNATURE : EFI32_LOADER_SIGNATURE;
        bp.efi_info.efi_systab = (uint32_t)SYSTAB;
        unsigned char *st = phys_fake_alloc(SYSTAB, 0x100);
        uint32_t n = (uint32_t)entries.size();
        unsigned char *t = phys_fake_alloc(TABLES, 0x400);
        if (wide) {
            std::memcpy(st + EFI_SYSTAB64_NR_TABLES, &n, 4);
            uint64_t a = TABLES;
            std::memcpy(st + EFI_SYSTAB64_TABLES, &a, 8);
            for (uint32_t i = 0; i < n; i++) {
                efi_config_table_64_t e{entries[i].first, entries[i].second};
                std::memcpy(t + i * sizeof(e), &e, sizeof(e));
            }
        } else {
            std::memcpy(st + EFI_SYSTAB32_NR_TABLES, &n, 4);
            uint32_t a = (uint32_t)TABLES;
            std::memcpy(st + EFI_SYSTAB32_TABLES, &a, 4);
            for (uint32_t i = 0; i < n; i++) {
                efi_config_table_32_t e{entries[i].first, (uint32_t)entries[i].second};
                std::memcpy(t + i * sizeof(e), &e, sizeof(e));
            }
        }
    }

    // setup_data nodes of (type, payload u32, payload length) in chain order.
    void chain(std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> nodes, bool cyclic = false) {
        // The extra slot keeps the allocation non-empty even for an empty list.
        unsigned char *mem = phys_fake_alloc(NODES, 0x100 * (nodes.size() + 1));
        for (size_t i = 0; i < nodes.size(); i++) {
            auto *node = reinterpret_cast<setup_data *>(mem + 0x100 * i);
            // Nodes sit 0x100 apart: with two, the first points to 0x200100 and the second to 0,
            // or back to 0x200000 when cyclic.
            node->next = i + 1 < nodes.size() ? NODES + 0x100 * (i + 1) : (cyclic ? NODES : 0);
            node->type = std::get<0>(nodes[i]);
            // The length is stored as given while four payload bytes are written regardless, so a
            // node with length 3 still has a full address behind it and only its length can rule
            // it out.
            node->len = std::get<2>(nodes[i]);
            uint32_t v = std::get<1>(nodes[i]);
            std::memcpy(mem + 0x100 * i + sizeof(setup_data), &v, 4);
        }
        bp.hdr.setup_data = NODES;
    }
};

TEST_F(CcBlob, NoRecordNoBlob) {
    EXPECT_EQ(find_cc_blob(nullptr), 0u);
}

TEST_F(CcBlob, FirmwareTableInBothWidths) {
    for (bool wide : {true, false}) {
        reset_sev_test_env();
        // bp lives as long as the fixture, so without this the signature and chain of the previous
        // width would carry over.
        bp = {};
        firmware_tables(wide, {{OTHER_GUID, 0x1234000}, {CC_BLOB_TABLE_GUID, 0x5678000}});
        chain({{SETUP_DATA_CC_BLOB, 0x9999000, 4}});
        EXPECT_EQ(find_cc_blob(&bp), 0x5678000u) << "the table wins over the chain; wide " << wide;
    }
}

TEST_F(CcBlob, FirmwareTablesWithoutTheGuidFallBackToTheChain) {
    firmware_tables(true, {{OTHER_GUID, 0x1234000}});
    chain({{SETUP_DATA_CC_BLOB, 0x9999000, 4}});
    EXPECT_EQ(find_cc_blob(&bp), 0x9999000u);
}

// The first node of the blob kind ends the search even when it yields nothing: an address of 0 or
// a length of 3 gives 0, although a valid node with 0x4000 follows.
TEST_F(CcBlob, ChainCases) {
    struct {
        const char *name;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> nodes;
        uint64_t want;
    } cases[] = {
        {"no nodes", {}, 0},
        {"only other kinds", {{SETUP_DATA_PCI_ROM, 0x1000, 4}, {SETUP_DATA_EFI, 0x2000, 4}}, 0},
        {"after other kinds",
         {{SETUP_DATA_PCI_ROM, 0x1000, 4}, {SETUP_DATA_CC_BLOB, 0x3000, 4}},
         0x3000},
        {"first kind-7 node decides",
         {{SETUP_DATA_CC_BLOB, 0x3000, 4}, {SETUP_DATA_CC_BLOB, 0x4000, 4}},
         0x3000},
        {"first kind-7 node with address 0 means none",
         {{SETUP_DATA_CC_BLOB, 0, 4}, {SETUP_DATA_CC_BLOB, 0x4000, 4}},
         0},
        {"a node too short for the address names none",
         {{SETUP_DATA_CC_BLOB, 0x3000, 3}, {SETUP_DATA_CC_BLOB, 0x4000, 4}},
         0},
    };
    for (const auto &c : cases) {
        reset_sev_test_env();
        bp = {};
        // Calling chain with no nodes would still point the header at NODES; skipping it leaves
        // the pointer 0.
        if (!c.nodes.empty())
            chain(c.nodes);
        EXPECT_EQ(find_cc_blob(&bp), c.want) << c.name;
    }
}

// The second node links back to the first and neither holds a blob, so only a bound on the walk
// lets this test finish.
TEST_F(CcBlob, CyclicChainWithoutBlobEnds) {
    chain({{SETUP_DATA_PCI_ROM, 0x1000, 4}, {SETUP_DATA_E820_EXTENSION, 0x2000, 4}}, true);
    EXPECT_EQ(find_cc_blob(&bp), 0u);
}

} // namespace
