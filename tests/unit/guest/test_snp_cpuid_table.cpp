// Validating and copying the SNP CPUID page, and the maxima read from it.
#include "tests/unit/guest/sev_test_env.h"

namespace {

constexpr uint64_t PAGE = 0x300000;

constexpr unsigned CBIT = 51;

struct SnpCpuidTable : ::testing::Test {
    cc_blob_sev_info blob{};
    snp_cpuid_table *page = nullptr;
    uint64_t *gib_pages = nullptr;
    void SetUp() override {
        reset_sev_test_env();
        gib_pages = firmware_identity_tables(CBIT);
        page = reinterpret_cast<snp_cpuid_table *>(phys_fake_alloc(PAGE, 4096));
        blob.magic = CC_BLOB_SEV_HDR_MAGIC;
        blob.cpuid_phys = PAGE;
        blob.cpuid_len = 4096;
    }
    void entry(uint32_t i, uint32_t leaf, uint32_t eax) {
        page->fn[i].eax_in = leaf;
        page->fn[i].eax = eax;
    }
};

TEST_F(SnpCpuidTable, RefusedPages) {
    struct {
        const char *name;
        uint64_t phys;
        uint32_t len, count;
    } cases[] = {
        {"no page", 0, 4096, 1},
        {"shorter than a page", PAGE, 4095, 1},
        {"no entries", PAGE, 4096, 0},
        {"more entries than the page holds", PAGE, 4096, 65},
        {"count far beyond the page", PAGE, 8192, 0xffffffff},
        // Where the live tables map nothing, or the address space ends.
        {"beyond the mapped 512 GiB", 0x9600000000, 4096, 1},
        {"at the top of the address space", 0xfffffffffffff000, 4096, 1},
    };
    for (const auto &c : cases) {
        SetUp();
        blob.cpuid_phys = c.phys;
        blob.cpuid_len = c.len;
        page->count = c.count;
        EXPECT_TERMINATED(install_snp_cpuid_table(&blob, CBIT), 1, 4);
        EXPECT_EQ(snp_cpuid_copy.count, 0u) << c.name << ": nothing a lookup could walk";
    }
    // A good page in memory the live tables do not map.
    SetUp();
    page->count = 1;
    gib_pages[0] = 0;
    EXPECT_TERMINATED(install_snp_cpuid_table(&blob, CBIT), 1, 4);
}

TEST_F(SnpCpuidTable, FullTableCopiedWhole) {
    page->count = 64;
    for (uint32_t i = 0; i < 64; i++)
        entry(i, 0x100 + i, 0xa0000000 + i);
    page->fn[63].edx = 0x5a5a5a5a; // the last byte copied lies at 0xc0f
    install_snp_cpuid_table(&blob, CBIT);
    EXPECT_EQ(std::memcmp(&snp_cpuid_copy, page, 0xc10), 0);
    EXPECT_EQ(sev_fake().exits.size(), 0u);
}

TEST_F(SnpCpuidTable, MaximaFromTheLastEntryOfEachLeaf) {
    page->count = 5;
    entry(0, 0x0, 0x10);
    entry(1, 0x40000000, 0x40000010);
    entry(2, 0x0, 0x16); // a later entry replaces an earlier one
    entry(3, 0x80000000, 0x80000021);
    entry(4, 0x7, 0x99);
    entry(5, 0x0, 0x77); // beyond count: not an entry
    install_snp_cpuid_table(&blob, CBIT);
    EXPECT_EQ(snp_max_std_leaf, 0x16u);
    EXPECT_EQ(snp_max_hyp_leaf, 0x40000010u);
    EXPECT_EQ(snp_max_ext_leaf, 0x80000021u);
}

TEST_F(SnpCpuidTable, MaximumWithoutEntryKeepsItsValue) {
    snp_max_hyp_leaf = 0x40000005;
    page->count = 1;
    entry(0, 0x0, 0x0); // an entry whose value is 0 still counts
    snp_max_std_leaf = 0x20;
    install_snp_cpuid_table(&blob, CBIT);
    EXPECT_EQ(snp_max_std_leaf, 0u);
    EXPECT_EQ(snp_max_hyp_leaf, 0x40000005u);
}

} // namespace
