// Tests of the stub's own command-line options and of the bounded copy they are read from.
#include "stub_test_env.h"

namespace {

using options_test = stub_test;

TEST_F(options_test, options_set_their_fields) {
    struct {
        const char *cmdline;
        // The initialisers are positional: mem_encrypt, nokaslr, nochunk, disable_early_pci_dma,
        // nosoftreserve, noinitrd, no5lvl. An empty {} expects the defaults, also where a later
        // word cancels an earlier one, as "efi=nochunk efi=debug" does with nochunk.
        stub_options_record expected;
        // Where "quiet" and "efi=debug" both appear, the later one decides: "efi=debug quiet"
        // gives 4 and "quiet efi=debug" gives 10.
        int32_t log_level;
    } const cases[] = {
        {"nokaslr noinitrd no5lvl", {0, true, false, false, false, true, true}, 7},
        {"quiet", {}, 4},
        {"efi=debug quiet", {}, 4},
        {"quiet efi=debug", {}, 10},
        {"mem_encrypt=off,on", {1, false, false, false, false, false, false}, 7},
        {"mem_encrypt=off", {-1, false, false, false, false, false, false}, 7},
        {"mem_encrypt=maybe mem_encrypt", {}, 7},
        {"efi=nochunk,nosoftreserve,novamap", {0, false, true, false, true, false, false}, 7},
        {"efi=nochunk efi=debug", {}, 10},
        {"efi=disable_early_pci_dma", {0, false, false, true, false, false, false}, 7},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}, 7},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}, 7},
        {"\"nokaslr\"", {0, true, false, false, false, false, false}, 7},
        {"nokaslr=1 efi", {0, true, false, false, false, false, false}, 7},
        {"quiet -- noinitrd", {}, 4},
        {"a=-- noinitrd", {0, false, false, false, false, true, false}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmdline);
        // The parser writes to globals, so both are reset here; otherwise an option set by one
        // case would show up in the next.
        stub_options = {};
        log_level = LOG_LEVEL_DEFAULT;
        ASSERT_EQ(parse_stub_options(c.cmdline), EFI_SUCCESS);
        EXPECT_EQ(stub_options.mem_encrypt, c.expected.mem_encrypt);
        EXPECT_EQ(stub_options.nokaslr, c.expected.nokaslr);
        EXPECT_EQ(stub_options.nochunk, c.expected.nochunk);
        EXPECT_EQ(stub_options.disable_early_pci_dma, c.expected.disable_early_pci_dma);
        EXPECT_EQ(stub_options.nosoftreserve, c.expected.nosoftreserve);
        EXPECT_EQ(stub_options.noinitrd, c.expected.noinitrd);
        EXPECT_EQ(stub_options.no5lvl, c.expected.no5lvl);
        EXPECT_EQ(log_level, c.log_level);
        EXPECT_EQ(soft_reserve_enabled(), !c.expected.nosoftreserve);
        // The command line is parsed from a pool copy, which has to be freed again on success too.
        EXPECT_TRUE(fw.leftovers().empty());
    }
}

TEST_F(options_test, the_copy_is_bounded_and_freed) {
    // Only the first 2047 bytes are read: "nokaslr" beyond them is not seen.
    std::string line(2047, ' ');
    // The word starts at offset 2047, the first byte past the limit, so the parser sees nothing
    // but spaces.
    line += "nokaslr";
    ASSERT_EQ(parse_stub_options(line.c_str()), EFI_SUCCESS);
    EXPECT_FALSE(stub_options.nokaslr);
    EXPECT_EQ(parse_stub_options(nullptr), EFI_SUCCESS);
    // With no pool budget the copy cannot be allocated, and the error has to come back before an
    // option is changed.
    fw.pool_budget = 0;
    EXPECT_EQ(parse_stub_options("nokaslr"), EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(stub_options.nokaslr);
    EXPECT_TRUE(fw.leftovers().empty());
}

} // namespace
