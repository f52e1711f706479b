// The loader's GHCB page through its life: prepared (shared, zeroed,
// registered on SNP), recognised by address, retired (private, unmapped),
// on the real page tables.
#include "guest/insn_attr.h"
#include "guest/sev_pages.h"
#include "tests/unit/guest/ident_tables_fixture.h"
#include "tests/unit/guest/sev_test_env.h"

namespace {

// Each test runs the real preparation and retirement functions against freshly built page tables
// and a faked hypervisor, then looks at three things: the page's leaf entry, the global pointer
// loader_ghcb and the recorded exits. The fixture maps loader_ghcb_page at its own address, so a
// table walk and a direct read reach the same bytes. sev_status_bits decides how much happens: 0x3
// gives the page-table change alone, 0x7 adds page-state changes and registration. Retirement
// needs a successful preparation first, because it does nothing while loader_ghcb is null.
constexpr uint64_t C_BIT = 1ull << 51;

struct LoaderGhcb : ::testing::Test {
    uint64_t page = reinterpret_cast<uint64_t>(&loader_ghcb_page);
    void SetUp() override {
        reset_sev_test_env();
        memory_encryption_mask = C_BIT;
        ident_tables_start(C_BIT);
        phys_fake_map(page, &loader_ghcb_page, sizeof(loader_ghcb_page));
        map_identity_range(page, page + 1);
        // The page is a global that outlives a test, so it is filled with a nonzero pattern;
        // otherwise the check for zeroes could pass without preparation having cleared anything.
        std::memset(&loader_ghcb_page, 0xa5, sizeof(loader_ghcb_page));
        // The decoder tables are global too. Emptied here, they can be non-null later only if
        // preparation filled them.
        for (auto &row : escape_table_directory)
            for (auto &col : row)
                col = nullptr;
    }
    void snp_hypervisor() {
        sev_status_bits = 0x7;
        answer_msr(0x014, 0x015); // every page-state change succeeds
        // The answer repeats the frame and swaps the low 12 bits: request 0x5012 for the frame at
        // 0x5000 is answered with 0x5013.
        sev_fake().msr_protocol[0x012] = [](uint64_t req) { return (req & ~0xfffull) | 0x013; };
    }
};

TEST_F(LoaderGhcb, PreparedShared) {
    sev_status_bits = 0x3; // SEV-ES: no page-state change, no registration
    ASSERT_TRUE(prepare_loader_ghcb());
    EXPECT_EQ(loader_ghcb, &loader_ghcb_page);
    uint64_t *pte = leaf_entry(page);
    ASSERT_NE(pte, nullptr);
    EXPECT_EQ(*pte & C_BIT, 0u) << "mapped decrypted";
    EXPECT_TRUE(*pte & PTE_PRESENT);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&loader_ghcb_page);
    for (size_t i = 0; i < 4096; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_NE(escape_table_directory[1][0], nullptr) << "decoder tables filled";
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(LoaderGhcb, PreparedAndRegisteredOnSnp) {
    snp_hypervisor();
    ASSERT_TRUE(prepare_loader_ghcb());
    // Rescinded, made shared, then registered.
    ASSERT_EQ(sev_fake().pvalidates.size(), 1u);
    EXPECT_FALSE(sev_fake().pvalidates[0].validate);
    // The exits are compared in order, so this also shows that the page is shared before it is
    // registered. The first value carries operation 2 in bits 52 and up, the second just the frame
    // and its code.
    EXPECT_EQ(sev_fake().exits, (std::vector<uint64_t>{page | 2ull << 52 | 0x014, page | 0x012}));
}

TEST_F(LoaderGhcb, RegistrationRefused) {
    // Both parts of the answer have to match. "other frame" has the right code 0x013 but names the
    // next page, and "no answer" hands the request back with its code still 0x012.
    struct {
        const char *name;
        std::function<uint64_t(uint64_t)> answer;
    } cases[] = {
        {"wrong code", [](uint64_t req) { return (req & ~0xfffull) | 0x014; }},
        {"other frame", [](uint64_t req) { return ((req & ~0xfffull) + 0x1000) | 0x013; }},
        {"no answer", [](uint64_t req) { return req; }},
    };
    for (const auto &c : cases) {
        SetUp();
        snp_hypervisor();
        sev_fake().msr_protocol[0x012] = c.answer;
        // The pair (1, 0) differs from the (1, 1) of a refused page-state change and the (1, 2) of
        // a failed validation, so neither of those steps ended the run.
        EXPECT_TERMINATED(prepare_loader_ghcb(), 1, 0);
    }
}

TEST_F(LoaderGhcb, PreparationFailsWithoutAMapping) {
    identity_top_table = 0; // no tables: the page cannot be changed
    EXPECT_FALSE(prepare_loader_ghcb());
    EXPECT_EQ(loader_ghcb, nullptr);
}

TEST_F(LoaderGhcb, PageRecognisedByAddress) {
    struct {
        uint64_t address;
        bool want;
    } cases[] = {
        {page, true}, {page + 0xfff, true}, {page + 0x1000, false}, {page - 1, false}, {0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_loader_ghcb_page(c.address), c.want) << std::hex << c.address;
    loader_ghcb = nullptr;
    EXPECT_TRUE(is_loader_ghcb_page(page + 8)) << "whether or not the page is in use";
}

TEST_F(LoaderGhcb, RetireWithoutGhcbDoesNothing) {
    // No RDRAND either: the check is not reached.
    retire_loader_ghcb();
    EXPECT_EQ(*leaf_entry(page) & C_BIT, C_BIT);
}

TEST_F(LoaderGhcb, RetireNeedsRdrand) {
    sev_status_bits = 0x3;
    ASSERT_TRUE(prepare_loader_ghcb());
    EXPECT_FATAL(retire_loader_ghcb(),
                 "RDRAND instruction not supported - no trusted source of randomness available\n");
    // The pointer is still set, so the RDRAND check comes before the page is given up.
    EXPECT_EQ(loader_ghcb, &loader_ghcb_page);
}

TEST_F(LoaderGhcb, RetiredPrivateAndUnmapped) {
    snp_hypervisor();
    cpu_has_rdrand();
    ASSERT_TRUE(prepare_loader_ghcb());
    // Preparation left its own records; without clearing them the expectations below would mix
    // both halves of the page's life.
    sev_fake().exits.clear();
    sev_fake().pvalidates.clear();
    // Page validation during retirement must not use the page being retired.
    guest_vmpl = 2;
    auto *ca = static_cast<svsm_ca *>(std::calloc(1, sizeof(svsm_ca)));
    svsm_area_va = ca;
    svsm_area_pa = 0x7000;
    answer_msr(0x016, 0x017);

    retire_loader_ghcb();
    EXPECT_EQ(loader_ghcb, nullptr);
    uint64_t *pte = leaf_entry(page);
    EXPECT_EQ(pte, nullptr) << "unmapped";
    EXPECT_EQ(sev_fake().exits, (std::vector<uint64_t>{page | 1ull << 52 | 0x014, 0x016}))
        << "made private, then validated through the MSR protocol";
    std::free(ca);
}

TEST_F(LoaderGhcb, RetirementFailures) {
    sev_status_bits = 0x3;
    cpu_has_rdrand();
    ASSERT_TRUE(prepare_loader_ghcb());
    uint64_t top = identity_top_table;
    identity_top_table = 0;
    EXPECT_FATAL(retire_loader_ghcb(), "Can't map GHCB page encrypted");

    identity_top_table = top;
    // Set by hand, since with a null pointer the second call would return without reaching the
    // unmapping step.
    loader_ghcb = &loader_ghcb_page;
    // The tables vanish once the page is encrypted again.
    cpu_fake().on_write_cr3 = [](uint64_t) { identity_top_table = 0; };
    EXPECT_FATAL(retire_loader_ghcb(), "Can't unmap GHCB page");
}

} // namespace
