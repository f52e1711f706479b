// The CC blob and its CPUID page mapped under the new identity tables on an
// SNP guest, and the encryption-bit check of those tables in every case.
#include "tests/unit/guest/ident_tables_fixture.h"
#include "tests/unit/guest/sev_test_env.h"

namespace {

constexpr uint64_t C_BIT = 1ull << 51;
// One page into a 2 MiB region, so the blob does not start on a large-page boundary.
constexpr uint64_t BLOB = 0x7fe00000 + 0x1000;
constexpr uint64_t CPUID_PAGE = 0x90000000;

// Prepares fresh identity tables that use the encryption bit, and a blob in fake memory. Each test
// then chooses the status bits and the record's blob address, the two inputs that decide whether
// anything is mapped.
struct SevTablesMap : ::testing::Test {
    boot_params bp{};
    void SetUp() override {
        reset_sev_test_env();
        bp = {};
        // map_sev_tables_and_verify() takes only the top table and finds the blob address through
        // this global, so it must point at the fixture's record.
        active_boot_params = &bp;
        ident_tables_start(C_BIT);
        cpu_has_rdrand();
        auto *blob = reinterpret_cast<cc_blob_sev_info *>(phys_fake_alloc(BLOB, 0x28));
        blob->magic = CC_BLOB_SEV_HDR_MAGIC;
        blob->cpuid_phys = CPUID_PAGE;
        blob->cpuid_len = 0x201000; // reaches into a second 2 MiB page
        memory_encryption_mask = C_BIT;
    }
};

TEST_F(SevTablesMap, SnpWithBlobMapsBlobAndCpuidPage) {
    sev_status_bits = 0x7;
    bp.cc_blob_address = (uint32_t)BLOB;
    EXPECT_EQ(map_sev_tables_and_verify(identity_top_table), identity_top_table);
    // The first and last byte of each range. The blob is 0x28 bytes long, so it ends at offset
    // 0x27; the CPUID range covers 2 MiB + 4 KiB and ends at 0x90200fff, in its second large page.
    for (uint64_t a : {BLOB, BLOB + 0x27, CPUID_PAGE, CPUID_PAGE + 0x200fff}) {
        uint64_t *e = leaf_entry(a);
        ASSERT_NE(e, nullptr) << std::hex << a;
        EXPECT_EQ(*e & C_BIT, C_BIT) << "mapped encrypted";
    }
    // The third 2 MiB page, at 0x90400000, lies wholly past the range and must stay unmapped.
    EXPECT_EQ(leaf_entry(CPUID_PAGE + 0x400000), nullptr);
    EXPECT_EQ(sev_fake().probed_tables, std::vector<uint64_t>{identity_top_table});
}

// Each case lacks one of the two conditions, SNP in the status or a blob address in the record,
// and either gap is enough to skip the mapping.
TEST_F(SevTablesMap, NothingMappedOtherwise) {
    struct {
        const char *name;
        uint64_t status;
        uint32_t blob;
    } cases[] = {
        {"SNP without blob", 0x7, 0},
        {"SEV-ES with a blob address", 0x3, (uint32_t)BLOB},
    };
    for (const auto &c : cases) {
        SetUp();
        sev_status_bits = c.status;
        bp.cc_blob_address = c.blob;
        EXPECT_EQ(map_sev_tables_and_verify(identity_top_table), identity_top_table);
        EXPECT_EQ(leaf_entry(BLOB), nullptr) << c.name;
        EXPECT_EQ(leaf_entry(CPUID_PAGE), nullptr) << c.name;
        // A single 4096-byte page taken from the pool means that no lower-level table was
        // allocated, which also rules out mappings at addresses not looked up above.
        EXPECT_EQ(table_page_pool.used, 4096u) << c.name << ": only the top table";
        EXPECT_EQ(sev_fake().probed_tables.size(), 1u) << c.name << ": checked all the same";
    }
}

} // namespace
