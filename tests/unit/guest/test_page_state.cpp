// Page-state changes: the requests, their order against validation and
// against the page-table change, the MSR kept, and ranges of pages.
#include "guest/sev_pages.h"
#include "tests/unit/guest/ident_tables_fixture.h"
#include "tests/unit/guest/sev_test_env.h"

namespace {

// The fixture writes two kinds of step into one list: a page-state request adds "private" or
// "shared", a PVALIDATE adds "validate" or "rescind". This gives the order between them, which the
// separate exits and pvalidates records cannot show. Most tests call make_page_private,
// make_page_shared or accept_range_snp on bare addresses. The last one installs its own hooks and
// goes through mark_page_decrypted and mark_page_encrypted on real tables.
constexpr uint64_t C_BIT = 1ull << 51;
// The operation sits in bits 52 and up, the frame in bits 12 to 51 and the code 0x014 in the low
// 12 bits. Sharing 0x5000 is therefore the request 0x0020000000005014.
constexpr uint64_t PSC_PRIVATE = 1ull << 52, PSC_SHARED = 2ull << 52;

struct PageState : ::testing::Test {
    // Page-state changes and validations in the order they happened.
    std::vector<std::string> events;
    void SetUp() override {
        reset_sev_test_env();
        events.clear();
        sev_status_bits = 0x7;
        // With coherent caches a validation is not followed by reads of the page, so addresses
        // with no memory behind them will do.
        cpu_has_coherent_encryption();
        answer_msr(0x014, 0x015);
        sev_fake().on_exit = [this](uint64_t msr) {
            if ((msr & 0xfff) == 0x014)
                events.push_back((msr >> 52) == 1 ? "private" : "shared");
        };
        // Returning 0 and leaving the second argument alone reports success; a set flag there
        // would mean that the page's state had not changed.
        sev_fake().pvalidate = [this](const pvalidate_record &r, bool *) {
            events.push_back(r.validate ? "validate" : "rescind");
            return 0u;
        };
    }
};

TEST_F(PageState, NothingWithoutSnp) {
    // SNP is bit 2 of the status, and none of these values has it, though the last two have
    // encryption on.
    for (uint64_t status : {0x0ull, 0x1ull, 0x3ull}) {
        sev_status_bits = status;
        make_page_private(0x5000);
        make_page_shared(0x5000);
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(sev_fake().exits.empty());
}

TEST_F(PageState, PrivateThenValidated) {
    // The request is written to the same MSR that holds the GHCB address, so the old value must be
    // put back afterwards.
    sev_fake().ghcb_msr = 0x1234000;
    // Bits 48 to 51 are set here to show that the top of the frame field is kept and that
    // PVALIDATE gets the full address.
    make_page_private(0x000f123456789000);
    EXPECT_EQ(events, (std::vector<std::string>{"private", "validate"}));
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{0x014 | 0x000f123456789000 | PSC_PRIVATE});
    EXPECT_EQ(sev_fake().ghcb_msr, 0x1234000u) << "MSR restored";
    EXPECT_EQ(sev_fake().pvalidates[0].vaddr, 0x000f123456789000u);
}

TEST_F(PageState, RescindedThenShared) {
    sev_fake().ghcb_msr = 0x1234000;
    make_page_shared(0x5000);
    EXPECT_EQ(events, (std::vector<std::string>{"rescind", "shared"}));
    EXPECT_EQ(sev_fake().exits, std::vector<uint64_t>{0x014 | 0x5000 | PSC_SHARED});
    EXPECT_EQ(sev_fake().ghcb_msr, 0x1234000u) << "MSR restored";
}

TEST_F(PageState, FrameNumberTakesBits12To51) {
    // Left in place, the top 12 bits would overwrite the operation and the low bits 0xabc would
    // spoil the request code. With both cut off, the request is 0x0010000000005014.
    make_page_private(0xfff0000000005abc);
    EXPECT_EQ(sev_fake().exits[0], 0x014 | 0x5000 | PSC_PRIVATE);
}

TEST_F(PageState, RefusedChange) {
    // The "nonzero upper half" answer has the right code 0x015 in its low bits, so it is refused
    // because of bits 32 and up alone.
    struct {
        const char *name;
        uint64_t answer;
    } cases[] = {
        {"wrong response", 0x016},
        {"nonzero upper half", 0x0000000100000015},
        {"no answer", 0},
    };
    for (const auto &c : cases) {
        for (bool to_private : {true, false}) {
            SetUp();
            // An answer of 0 in the table means that the handler is removed and the request goes
            // unanswered.
            if (c.answer)
                answer_msr(0x014, c.answer);
            else
                sev_fake().msr_protocol.erase(0x014);
            EXPECT_TERMINATED(to_private ? make_page_private(0x5000) : make_page_shared(0x5000), 1,
                              1);
            // Checked for this direction alone: when sharing, the page is rescinded before the
            // request, so a PVALIDATE has already been recorded by the time the change is refused.
            if (to_private) {
                EXPECT_TRUE(sev_fake().pvalidates.empty()) << c.name << ": not validated";
            }
        }
    }
}

TEST_F(PageState, AcceptRange) {
    // The walk goes from start in steps of 4096 while the address is below end. From 0x200800 to
    // 0x202000 it visits 0x200800 and 0x201800, whose frames are 0x200000 and 0x201000. An empty
    // or reversed range makes no request.
    struct {
        const char *name;
        uint64_t start, end;
        std::vector<uint64_t> frames;
    } cases[] = {
        {"empty", 0x200000, 0x200000, {}},
        {"reversed", 0x201000, 0x200000, {}},
        {"one page", 0x200000, 0x201000, {0x200000}},
        {"partial last page", 0x200000, 0x201001, {0x200000, 0x201000}},
        {"unaligned start steps from start", 0x200800, 0x202000, {0x200000, 0x201000}},
    };
    for (const auto &c : cases) {
        SetUp();
        accept_range_snp(c.start, c.end);
        std::vector<uint64_t> want;
        for (uint64_t f : c.frames)
            want.push_back(0x014 | f | PSC_PRIVATE);
        EXPECT_EQ(sev_fake().exits, want) << c.name;
        EXPECT_EQ(sev_fake().pvalidates.size(), c.frames.size()) << c.name;
        // PVALIDATE gets the address as stepped, not rounded: for the unaligned case 0x200800 and
        // 0x201800, while the requests above carry the frames.
        for (size_t i = 0; i < c.frames.size(); i++)
            EXPECT_EQ(sev_fake().pvalidates[i].vaddr, c.start + i * 4096) << c.name;
    }
}

TEST_F(PageState, AcceptRangeOfTwoMiB) {
    accept_range_snp(0x400000, 0x600000);
    // 0x200000 bytes are 512 pages of 4 KiB. A range of this size is still done page by page, with
    // one request and one validation for each, hence 1024 events.
    EXPECT_EQ(sev_fake().exits.size(), 512u);
    EXPECT_EQ(sev_fake().exits.back(), 0x014 | 0x5ff000 | PSC_PRIVATE);
    EXPECT_EQ(events.size(), 1024u);
}

// With the loader's page tables: the entry loses the encryption bit only
// after the page is rescinded and shared, and gains it before the page is
// made private and validated.
TEST_F(PageState, OrderAgainstThePageTableChange) {
    constexpr uint64_t PAGE = 0x40123000;
    memory_encryption_mask = C_BIT;
    ident_tables_start(C_BIT);
    phys_fake_alloc(PAGE, 4096);
    map_identity_range(PAGE, PAGE + 1);

    // Samples the live entry at the moment of a step, so each step in the list is preceded by the
    // state it found. A missing entry is noted as "(decrypted)" as well.
    auto note_entry = [&] {
        uint64_t *e = leaf_entry(PAGE);
        events.push_back(e && (*e & C_BIT) ? "(encrypted)" : "(decrypted)");
    };
    sev_fake().on_exit = [&](uint64_t msr) {
        note_entry();
        events.push_back((msr >> 52) == 1 ? "private" : "shared");
    };
    sev_fake().pvalidate = [&](const pvalidate_record &r, bool *) {
        note_entry();
        events.push_back(r.validate ? "validate" : "rescind");
        return 0u;
    };

    ASSERT_EQ(mark_page_decrypted(PAGE), 0);
    EXPECT_EQ(events,
              (std::vector<std::string>{"(encrypted)", "rescind", "(encrypted)", "shared"}));
    EXPECT_EQ(*leaf_entry(PAGE) & C_BIT, 0u);

    events.clear();
    ASSERT_EQ(mark_page_encrypted(PAGE), 0);
    EXPECT_EQ(events,
              (std::vector<std::string>{"(encrypted)", "private", "(encrypted)", "validate"}));
}

} // namespace
