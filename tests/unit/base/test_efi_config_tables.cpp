// Tests of the firmware configuration-table lookups (base/efi_config_tables.cpp).
#include "loader/firmware_tables.h"
#include "tests/unit/loader/loader_test_env.h"

namespace {

// Builds a firmware system table, a configuration-table array and a setup_data chain in fake
// physical memory, then checks how the lookups find the array and a vendor table in it. The loader
// signature in boot_params selects the 32-bit or 64-bit layout, so a test sets it through
// firmware() before a lookup. The three regions do not overlap, and the tests write to them
// through host pointers got in SetUp.
constexpr uint64_t SYSTAB = 0x7f000000;
constexpr uint64_t TABLES = 0x7f001000;
constexpr uint64_t NODES = 0x7f002000;

const efi_guid OTHER_GUID = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct EfiTables : ::testing::Test {
    boot_params bp{};
    unsigned char *systab;
    unsigned char *tables;
    unsigned char *nodes;

    // The environment is reset first and the regions are allocated after it; a test may then write
    // through the pointers.
    void SetUp() override {
        reset_loader_test_env();
        systab = phys_fake_alloc(SYSTAB, 0x100);
        tables = phys_fake_alloc(TABLES, 0x1000);
        nodes = phys_fake_alloc(NODES, 0x1000);
        active_boot_params = &bp;
    }

    // Fills only the low half of the system table address; the high half stays zero from bp's
    // initialiser.
    void firmware(uint32_t signature) {
        bp.efi_info.efi_loader_signature = signature;
        bp.efi_info.efi_systab = (uint32_t)SYSTAB;
    }
    // Copies bytes, so a value of any plain type can go to any offset without alignment concerns.
    template <typename T> void put(unsigned char *base, uint64_t off, T v) {
        std::memcpy(base + off, &v, sizeof(v));
    }
    // A 64-bit entry is a 16-byte GUID and an 8-byte address, 24 bytes in all.
    void entry64(unsigned i, const efi_guid &g, uint64_t table) {
        put(tables, i * 24, g);
        put(tables, i * 24 + 16, table);
    }
    // The address is 4 bytes here, so entries are 20 bytes apart.
    void entry32(unsigned i, const efi_guid &g, uint32_t table) {
        put(tables, i * 20, g);
        put(tables, i * 20 + 16, table);
    }
};

TEST_F(EfiTables, BootTypeFromSignature) {
    struct {
        uint32_t sig;
        int type;
    } cases[] = {{EFI64_LOADER_SIGNATURE, 0}, {EFI32_LOADER_SIGNATURE, 1}, {0, 2}, {0x34364c46, 2}};
    for (auto &c : cases) {
        bp.efi_info.efi_loader_signature = c.sig;
        EXPECT_EQ(efi_boot_type(&bp), c.type) << std::hex << c.sig;
    }
}

TEST_F(EfiTables, SystemTableAddressJoinsHalves) {
    bp.efi_info.efi_systab = 0x89abcdef;
    bp.efi_info.efi_systab_hi = 0x1;
    // The high half is shifted up by 32: 0x1 and 0x89abcdef give 0x189abcdef.
    EXPECT_EQ(efi_system_table_address(&bp), 0x189abcdefull);
}

TEST_F(EfiTables, ConfigTableLocationRefusals) {
    uint64_t t;
    uint32_t n;
    firmware(EFI64_LOADER_SIGNATURE);
    EXPECT_EQ(efi_config_table_location(&bp, nullptr, &n), -22);
    EXPECT_EQ(efi_config_table_location(&bp, &t, nullptr), -22);
    bp.efi_info.efi_systab = 0;
    EXPECT_EQ(efi_config_table_location(&bp, &t, &n), -22);
    // Also puts the system table address back, so the unknown signature is the only reason left to
    // refuse.
    firmware(0x12345678);
    EXPECT_EQ(efi_config_table_location(&bp, &t, &n), -22);
}

TEST_F(EfiTables, ConfigTableLocationFromSystemTable) {
    put<uint64_t>(systab, 0x68, 0xffffffff00000007ull); // only the low half counts
    put<uint64_t>(systab, 0x70, TABLES);
    // The 32-bit fields sit in the same table at other offsets and with other values, so reading
    // the wrong layout for a signature shows in both results.
    put<uint32_t>(systab, 0x40, 3);
    put<uint32_t>(systab, 0x44, 0x1234000);
    uint64_t t = 0;
    uint32_t n = 0;

    firmware(EFI64_LOADER_SIGNATURE);
    ASSERT_EQ(efi_config_table_location(&bp, &t, &n), 0);
    EXPECT_EQ(t, TABLES);
    EXPECT_EQ(n, 7u);

    firmware(EFI32_LOADER_SIGNATURE);
    ASSERT_EQ(efi_config_table_location(&bp, &t, &n), 0);
    EXPECT_EQ(t, 0x1234000u);
    EXPECT_EQ(n, 3u);
}

// The first SETUP_DATA_EFI node of the chain may move the array (64-bit only).
TEST_F(EfiTables, SetupDataEfiNodeReplacesArray) {
    put<uint32_t>(systab, 0x68, 5);
    put<uint64_t>(systab, 0x70, TABLES);
    firmware(EFI64_LOADER_SIGNATURE);
    struct {
        const char *what;
        uint32_t first_type, first_len;
        uint64_t first_tables;
        uint64_t expect;
    } cases[] = {
        {"efi node with tables", SETUP_DATA_EFI, 96, 0xabc000, 0xabc000},
        {"efi node with tables 0", SETUP_DATA_EFI, 96, 0, TABLES},
        {"efi node too short for tables", SETUP_DATA_EFI, 16, 0xabc000, TABLES},
        {"other kind first, efi node second", SETUP_DATA_PCI_ROM, 96, 0xabc000, 0xdef000},
    };
    // Only the first efi node counts. In the second and third rows it offers no usable address,
    // and the system table's array is kept even though node 1 holds 0xdef000.
    for (auto &c : cases) {
        // node 0 as in the case, node 1 an efi node with tables 0xdef000
        setup_data *n0 = put_setup_data(NODES, NODES + 0x200, c.first_type, c.first_len);
        // Clears 96 bytes even when the declared length is 16, so nothing from the previous row
        // remains.
        std::memset(n0->data, 0, 96);
        uint64_t v = c.first_tables;
        // The tables field starts at payload offset 0x10, so a node of length 16 ends just before
        // it and the value written here must be ignored.
        std::memcpy(n0->data + 0x10, &v, 8);
        setup_data *n1 = put_setup_data(NODES + 0x200, 0, SETUP_DATA_EFI, 96);
        v = 0xdef000;
        std::memcpy(n1->data + 0x10, &v, 8);
        bp.hdr.setup_data = NODES;
        uint64_t t = 0;
        uint32_t n = 0;
        ASSERT_EQ(efi_config_table_location(&bp, &t, &n), 0) << c.what;
        EXPECT_EQ(t, c.expect) << c.what;
        // The node replaces the address only; the count still comes from the system table.
        EXPECT_EQ(n, 5u) << c.what;
    }
}

TEST_F(EfiTables, CyclicSetupDataChainEnds) {
    put<uint32_t>(systab, 0x68, 1);
    put<uint64_t>(systab, 0x70, TABLES);
    firmware(EFI64_LOADER_SIGNATURE);
    put_setup_data(NODES, NODES + 0x100, SETUP_DATA_PCI_ROM, 0);
    // Points back to the first node. Neither node is an efi node, so a walk without a limit would
    // never return.
    put_setup_data(NODES + 0x100, NODES, SETUP_DATA_PCI_ROM, 0);
    bp.hdr.setup_data = NODES;
    uint64_t t = 0;
    uint32_t n = 0;
    ASSERT_EQ(efi_config_table_location(&bp, &t, &n), 0);
    EXPECT_EQ(t, TABLES);
}

TEST_F(EfiTables, VendorTableLookup64) {
    firmware(EFI64_LOADER_SIGNATURE);
    entry64(0, OTHER_GUID, 0x1000);
    entry64(1, ACPI_TABLE_GUID, 0x2000);
    // A duplicate GUID: the lookup takes the first match, 0x2000.
    entry64(2, ACPI_TABLE_GUID, 0x3000);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 3, ACPI_TABLE_GUID), 0x2000u);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 3, OTHER_GUID), 0x1000u);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 3, EFI_ACPI_20_TABLE_GUID), 0u);
    // The match is at index 1, past a count of 1, so it must not be found.
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 1, ACPI_TABLE_GUID), 0u);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 0, OTHER_GUID), 0u);
    // The entries are still in place, but without a known signature their size is unknown and the
    // result is 0.
    firmware(0);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 3, OTHER_GUID), 0u);
}

TEST_F(EfiTables, VendorTableLookup32UsesTwentyByteEntries) {
    firmware(EFI32_LOADER_SIGNATURE);
    entry32(0, OTHER_GUID, 0x1000);
    // Starts at byte 20; a lookup stepping by 24 would read across it and miss the GUID.
    entry32(1, EFI_ACPI_20_TABLE_GUID, 0x2000);
    EXPECT_EQ(efi_vendor_table_address(&bp, TABLES, 2, EFI_ACPI_20_TABLE_GUID), 0x2000u);
}

} // namespace
