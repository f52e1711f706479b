// Tests of loading the files that "initrd=" options name: names, volumes, chunked reads, growth and
// limits.
#include "firmware_stub/file_loading.h"
#include "load_option_record.h"
#include "stub_test_env.h"

#include <cstring>

namespace {

// Byte i is seed + 7 * i + (i >> 8), cut to eight bits. The i >> 8 term keeps one 256-byte run
// from repeating the next: the byte one 4096-byte page further on is 16 higher, modulo 256. Data
// copied from a wrong offset within a small file therefore shows up, and different seeds tell
// files of the same test apart.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Takes pointers so that the parts are not copied into the list; they only have to live until the
// call returns. The order of the list is the order expected in the loaded block.
std::vector<uint8_t> concat(std::initializer_list<const std::vector<uint8_t> *> parts) {
    std::vector<uint8_t> out;
    for (const auto *p : parts)
        out.insert(out.end(), p->begin(), p->end());
    return out;
}

// Spelled out unit by unit so that there is no terminating zero: sizeof INITRD then counts just
// the seven units of the option, and it is handed to the loader as a size in bytes, not in units.
const efi_char16 INITRD[] = {'i', 'n', 'i', 't', 'r', 'd', '='};

// Record bytes as the UTF-16 units the firmware hands over.
std::u16string as_units(const std::vector<uint8_t> &bytes) {
    // A trailing odd byte would be dropped by the division. Records from load_option_record have
    // an even length, since each part of them is a multiple of two bytes.
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Tests that use the fixture's own fw can go through load(). Tests that loop over cases build a
// local fake for each one and call load_cmdline_files directly, because load() passes the loaded
// image of fw.
class file_loading_test : public stub_test {
  protected:
    // Recognisable non-zero values, so that a test can tell an output left alone from one set to
    // zero.
    uint64_t base = 0x1111, size = 0x2222;

    void SetUp() override {
        stub_test::SetUp();
        // The stub keeps the text protocol here once it has found it, and the base SetUp does not
        // reset it. Without this line a test could call into the fake of an earlier test and would
        // count too few lookups.
        device_path_from_text = nullptr;
    }
    // With the default limits any address will do, so each allocation takes a single request.
    efi_status load(uint64_t soft = ~0ull, uint64_t hard = ~0ull) {
        return load_cmdline_files(&fw.loaded_image, INITRD, sizeof INITRD, soft, hard, &base,
                                  &size);
    }
    // Reads the loaded bytes straight through base as a host pointer. Call it only after a
    // successful load, while the fake that gave the pages still exists.
    std::vector<uint8_t> block() const {
        const auto *p = reinterpret_cast<const uint8_t *>(base);
        return std::vector<uint8_t>(p, p + size);
    }
    // Nothing allocated, nothing left open.
    void expect_clean() {
        // No address is listed as kept, so this suits loads that failed; after a successful one
        // the result block itself would be reported.
        EXPECT_EQ(fw.leftovers(), std::vector<std::string>{});
        EXPECT_EQ(fw.image_fs.open_handles(), 0);
        EXPECT_EQ(fw.errors, std::vector<std::string>{});
    }
};

TEST_F(file_loading_test, occurrences_name_files_loaded_end_to_end) {
    const auto a = pattern(3000, 1), b = pattern(5000, 2);
    // An empty data field doubles as the mark for EFI_NOT_READY. The opened names also pin down
    // how a plain name is normalised: "/boot/b.img" is opened as "boot\b.img", with its slashes
    // turned round and the leading separator gone.
    struct {
        const char *name;
        std::u16string options;
        std::vector<std::u16string> opened;
        std::vector<uint8_t> data; // empty: EFI_NOT_READY
    } const cases[] = {
        {"two options, both separators",
         u"root=/dev/x initrd=\\boot\\a.img initrd=/boot/b.img quiet",
         {u"boot\\a.img", u"boot\\b.img"},
         concat({&a, &b})},
        {"the same file twice", u"initrd=a initrd=a", {u"a", u"a"}, concat({&a, &a})},
        {"match inside a longer word", u"xinitrd=a", {u"a"}, a},
        {"name ends at a line feed or NUL",
         std::u16string(u"initrd=a\ninitrd=b") + u'\0' + u"initrd=a",
         {u"a", u"b", u"a"},
         concat({&a, &b, &a})},
        {"no occurrence", u"quiet root=/dev/x", {}, {}},
        {"the option as the very last text", u"quiet initrd=", {}, {}},
        {"only an empty file", u"initrd=empty", {u"empty"}, {}},
        // Firmware that passes a whole load-option record: only its
        // optional data is searched, not the description before it.
        {"a load-option record",
         as_units(load_option_record(0x1, u"initrd=a", 0, u"Linux initrd=b")),
         {u"a"},
         a},
        {"empty file between two others",
         u"initrd=a initrd=empty initrd=b",
         {u"a", u"empty", u"b"},
         concat({&a, &b})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened names and allocations pile up in a fake, so each case gets a new one. The stub
        // reaches the firmware through efi_system_table, which has to be pointed at the new fake
        // before the load.
        fake_firmware f;
        efi_system_table = f.system_table();
        f.image_fs.files = {
            {u"boot\\a.img", a}, {u"boot\\b.img", b}, {u"a", a}, {u"b", b}, {u"empty", {}}};
        f.set_load_options_text(c.options);
        // Set to non-zero before each case, so that the zeros expected when nothing was loaded
        // must have been written by the call.
        base = size = 0x1234;
        const efi_status status =
            load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &size);
        EXPECT_EQ(f.image_fs.opened, c.opened);
        EXPECT_EQ(f.image_fs.open_handles(), 0);
        if (c.data.empty()) {
            EXPECT_EQ(status, EFI_NOT_READY);
            EXPECT_EQ(base, 0u);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        } else {
            ASSERT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(block(), c.data);
            EXPECT_EQ(f.leftovers({base}), std::vector<std::string>{});
            // The page count is the size rounded up: 3000 + 5000 = 8000 bytes give (8000 + 4095) /
            // 4096 = 2 pages.
            EXPECT_EQ(f.pages.at(base), (c.data.size() + 4095) / 4096);
        }
        EXPECT_EQ(f.errors, std::vector<std::string>{});
    }
}

// The options do name a file, so an empty list of opened names shows that the outputs are checked
// before any file is touched.
TEST_F(file_loading_test, null_outputs_are_refused_first) {
    fw.set_load_options_text(u"initrd=a");
    EXPECT_EQ(
        load_cmdline_files(&fw.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, nullptr, &size),
        EFI_INVALID_PARAMETER);
    EXPECT_EQ(
        load_cmdline_files(&fw.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, nullptr),
        EFI_INVALID_PARAMETER);
    EXPECT_TRUE(fw.image_fs.opened.empty());
}

TEST_F(file_loading_test, a_long_name_is_cut_and_the_search_goes_on_after_it) {
    std::u16string name(300, u'n');
    // The replacement keeps the length at 300: units 260 to 266 become the option, which leaves
    // 300 - 267 = 33 units behind it. The cut name takes the first 255 units, none of which belong
    // to the option.
    name.replace(260, 7, u"initrd=");
    // The cut leaves "nnnnn" + "initrd=" + 33 more units: the option
    // inside the tail of the long name is an occurrence of its own.
    fw.set_load_options_text(u"initrd=" + name);
    fw.image_fs.files[std::u16string(255, u'n')] = pattern(10, 1);
    fw.image_fs.files[std::u16string(33, u'n')] = pattern(20, 2);
    ASSERT_EQ(load(), EFI_SUCCESS);
    ASSERT_EQ(fw.image_fs.opened.size(), 2u);
    EXPECT_EQ(fw.image_fs.opened[0].size(), 255u);
    EXPECT_EQ(fw.image_fs.opened[1], std::u16string(33, u'n'));
    // 10 + 20 bytes: both the cut name and the one found in its tail were loaded.
    EXPECT_EQ(size, 30u);
}

TEST_F(file_loading_test, reads_go_in_pieces_of_one_mebibyte_unless_nochunk) {
    // 0x280000 bytes are two and a half mebibytes, so the chunked case ends with a partial piece
    // of 0x80000.
    const auto big = pattern(0x280000, 3);
    for (bool nochunk : {false, true}) {
        SCOPED_TRACE(nochunk);
        fake_firmware f;
        efi_system_table = f.system_table();
        stub_options.nochunk = nochunk;
        f.image_fs.files[u"big"] = big;
        f.set_load_options_text(u"initrd=big");
        ASSERT_EQ(
            load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &size),
            EFI_SUCCESS);
        EXPECT_EQ(block(), big);
        if (nochunk)
            EXPECT_EQ(f.image_fs.read_requests, std::vector<uint64_t>{0x280000});
        else
            EXPECT_EQ(f.image_fs.read_requests,
                      (std::vector<uint64_t>{0x100000, 0x100000, 0x80000}));
    }
}

TEST_F(file_loading_test, short_reads_continue_where_the_last_one_stopped) {
    const auto a = pattern(10000, 4);
    fw.image_fs.files[u"a"] = a;
    // Each Read delivers at most 3000 bytes, and the next request asks for all that is still
    // missing: 10000, 7000, 4000, then 1000.
    fw.image_fs.read_max = 3000;
    fw.set_load_options_text(u"initrd=a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    EXPECT_EQ(block(), a);
    EXPECT_EQ(fw.image_fs.read_requests, (std::vector<uint64_t>{10000, 7000, 4000, 1000}));
}

TEST_F(file_loading_test, the_block_grows_only_when_its_page_count_does) {
    // The running totals are 3000, 4000 and 4200 bytes. The first two fit one page, so the second
    // file goes into the block already there; only the third needs a second page and with it a new
    // block.
    const auto a = pattern(3000, 5), b = pattern(1000, 6), c = pattern(200, 7);
    fw.image_fs.files = {{u"a", a}, {u"b", b}, {u"c", c}};
    fw.set_load_options_text(u"initrd=a initrd=b initrd=c");
    ASSERT_EQ(load(), EFI_SUCCESS);
    ASSERT_EQ(fw.page_requests.size(), 2u);
    EXPECT_EQ(fw.page_requests[0].pages, 1u);
    EXPECT_EQ(fw.page_requests[1].pages, 2u);
    EXPECT_EQ(block(), concat({&a, &b, &c}));
    // The first block was freed after its bytes were copied.
    EXPECT_EQ(fw.leftovers({base}), std::vector<std::string>{});
    EXPECT_EQ(fw.pages.at(base), 2u);
}

TEST_F(file_loading_test, the_soft_limit_is_tried_first_then_the_hard_one) {
    fw.image_fs.files[u"a"] = pattern(100, 8);
    fw.set_load_options_text(u"initrd=a");
    // The fake's pages lie far above 2 GiB: the soft attempt fails.
    ASSERT_EQ(load(0x7fffffff, ~0ull), EFI_SUCCESS);
    ASSERT_EQ(fw.page_requests.size(), 2u);
    EXPECT_EQ(fw.page_requests[0].kind, EFI_ALLOCATE_MAX_ADDRESS);
    EXPECT_EQ(fw.page_requests[0].address, 0x7fffffffu);
    EXPECT_EQ(fw.page_requests[1].address, ~0ull);

    // Here the soft limit lies above the hard one: the only request is made at the hard limit, and
    // its failure ends the load without a second try. The fake's functions now act on f, the fake
    // constructed last; fw just lends its option text.
    fake_firmware f;
    efi_system_table = f.system_table();
    f.image_fs.files[u"a"] = pattern(100, 8);
    f.set_load_options_text(fw.load_options_text);
    ASSERT_EQ(
        load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, 0x7fffffff, &base, &size),
        EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(f.page_requests.size(), 1u);
    EXPECT_EQ(f.page_requests[0].address, 0x7fffffffu);
}

TEST_F(file_loading_test, a_failure_frees_everything_and_leaves_the_outputs_alone) {
    // The options name "first", then "missing". Unless a case adds it, "missing" does not exist,
    // which is the failure of the first case. Where only the second file fails, the block of the
    // first is already allocated and must be freed.
    struct {
        const char *name;
        std::function<void(fake_firmware &)> arrange;
        efi_status status;
        const char *message;
    } const cases[] = {
        {"second file missing", [](fake_firmware &) {}, EFI_NOT_FOUND,
         "EFI stub: ERROR: Failed to open file: missing\r\n"},
        {"GetInfo fails", [](fake_firmware &f) { f.image_fs.get_info_status = EFI_UNSUPPORTED; },
         EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get file info\r\n"},
        {"Read fails on the second file",
         [](fake_firmware &f) {
             f.image_fs.files[u"missing"] = pattern(10, 1);
             // One Read is allowed to succeed, which the 100 bytes of "first" use up, so the
             // failure falls on the second file.
             f.image_fs.reads_before_failure = 1;
         },
         fake_file_system::EFI_DEVICE_ERROR_FAKE, "EFI stub: ERROR: Failed to read file\r\n"},
        {"no file system on the image's device",
         [](fake_firmware &f) { f.image_fs.present = false; }, EFI_UNSUPPORTED,
         "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
        {"OpenVolume fails",
         [](fake_firmware &f) { f.image_fs.open_volume_status = EFI_INVALID_PARAMETER; },
         EFI_INVALID_PARAMETER, "EFI stub: ERROR: Failed to open volume\r\n"},
        {"pages run out when the block grows",
         [](fake_firmware &f) {
             // 100 + 8000 bytes need two pages. The budget of one allocation is spent on the block
             // for "first", so the larger one cannot be had.
             f.image_fs.files[u"missing"] = pattern(8000, 1);
             f.page_budget = 1;
         },
         EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        // Sizes the firmware reports are checked before use.
        {"a size the total cannot hold",
         [](fake_firmware &f) {
             f.image_fs.files[u"missing"] = {};
             // Added to the 100 bytes of "first", this size wraps round to 49, which would seem to
             // fit the page already allocated.
             f.image_fs.reported_sizes[u"missing"] = ~0ull - 50;
         },
         EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\r\n"},
        {"a file shorter than its reported size",
         [](fake_firmware &f) {
             f.image_fs.files[u"missing"] = pattern(10, 1);
             // The first Read delivers the 10 real bytes and leaves 4990 missing that no further
             // Read can supply.
             f.image_fs.reported_sizes[u"missing"] = 5000;
         },
         EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"a Read that claims more than it was asked for",
         [](fake_firmware &f) {
             f.image_fs.files[u"missing"] = pattern(10, 1);
             // Applies to every Read, so the load already stops at "first", where 101 bytes are
             // claimed for a request of 100.
             f.image_fs.read_overclaim = 1;
         },
         EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"a Read that delivers nothing",
         [](fake_firmware &f) {
             f.image_fs.files[u"missing"] = pattern(10, 1);
             // Without progress, a loop that asks again for the missing bytes would never end, so
             // an empty Read has to count as an error.
             f.image_fs.read_max = 0;
         },
         EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        f.image_fs.files[u"first"] = pattern(100, 9);
        c.arrange(f);
        f.set_load_options_text(u"initrd=first initrd=missing");
        base = 0x1111;
        size = 0x2222;
        const efi_status status =
            load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &size);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(f.console(), c.message);
        EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        EXPECT_EQ(f.image_fs.open_handles(), 0);
        EXPECT_EQ(f.errors, std::vector<std::string>{});
        // A failure keeps the caller's values, unlike EFI_NOT_READY, which sets both outputs to
        // zero.
        EXPECT_EQ(base, 0x1111u);
        EXPECT_EQ(size, 0x2222u);
    }
}

TEST_F(file_loading_test, a_device_path_text_names_another_volume) {
    fw.path_from_text = true;
    fw.named_fs[u"FS1"].files[u"\\boot\\c.img"] = pattern(50, 10);
    fw.image_fs.files[u"a"] = pattern(60, 11);
    // Plain paths still come from the image's volume.
    fw.set_load_options_text(u"initrd=FS1:/boot/c.img initrd=a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // A path taken from a device path keeps its leading separator, whereas a plain name loses it.
    EXPECT_EQ(fw.named_fs[u"FS1"].opened, std::vector<std::u16string>{u"\\boot\\c.img"});
    EXPECT_EQ(fw.image_fs.opened, std::vector<std::u16string>{u"a"});
    EXPECT_EQ(fw.named_fs[u"FS1"].open_handles(), 0);
    const auto c = pattern(50, 10), a = pattern(60, 11);
    EXPECT_EQ(block(), concat({&c, &a}));
    // One lookup for two names: the protocol found for the first is kept for the second.
    EXPECT_EQ(fw.path_from_text_lookups, 1);
    // Both converted paths went back to the firmware's pool.
    EXPECT_EQ(fw.leftovers({base}), std::vector<std::string>{});
    EXPECT_EQ(fw.errors, std::vector<std::string>{});
}

TEST_F(file_loading_test, a_missing_text_protocol_is_looked_up_again_for_each_name) {
    fw.image_fs.files[u"a"] = pattern(60, 11);
    fw.set_load_options_text(u"initrd=a initrd=a");
    ASSERT_EQ(load(), EFI_SUCCESS);
    // The protocol is absent here, so there is nothing to keep, and each of the two names causes a
    // lookup of its own.
    EXPECT_EQ(fw.path_from_text_lookups, 2);
}

TEST_F(file_loading_test, a_volume_without_a_file_path_after_it_fails) {
    fw.path_from_text = true;
    // The subscript alone creates the volume, with no files. As the text ends at the colon, the
    // volume node is followed directly by the end node, whose type and subtype appear in the
    // warning.
    fw.named_fs[u"FS1"];
    fw.set_load_options_text(u"initrd=FS1:");
    EXPECT_EQ(load(), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console(), "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\r\n");
    expect_clean();
}

// The remaining node's text becomes the name whatever length the node
// claims: a node shorter than its header gives an empty name, a longer text
// than the name holds is cut at 255 units, and the name is terminated even
// when the node's text is not.
TEST_F(file_loading_test, the_file_path_node_is_copied_within_the_name) {
    // The length written into the header is independent of the text that follows, so a case can
    // make the node claim less than it holds. A truthful length is 4 header bytes plus 2 for each
    // unit: 604 for 300 units.
    auto node = [](uint16_t length, const std::u16string &text) {
        std::vector<uint8_t> n = {FW_MEDIA_NODE, FW_MEDIA_FILE_PATH, uint8_t(length),
                                  uint8_t(length >> 8)};
        for (char16_t u : text)
            n.insert(n.end(), {uint8_t(u), uint8_t(u >> 8)});
        return n;
    };
    struct {
        const char *name;
        std::u16string key;
        std::vector<uint8_t> node;
        std::u16string opened;
    } const cases[] = {
        {"node shorter than its header", u"short", node(2, std::u16string(300, u'x')), u""},
        {"text longer than the name", u"long", node(4 + 600, std::u16string(300, u'c')),
         std::u16string(255, u'c')},
        {"text without a terminator", u"unterminated", node(4 + 4, u"ab"), u"ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        // Needed in each round: the previous one left a pointer to the protocol of a fake that is
        // gone by now.
        device_path_from_text = nullptr;
        f.path_from_text = true;
        // The file is stored under the expected name, even the empty one, so the load succeeds
        // only if the name came out exactly right.
        f.named_fs[u"FS1"].files[c.opened] = pattern(10, 1);
        f.file_nodes[c.key] = c.node;
        f.set_load_options_text(u"initrd=FS1:" + c.key);
        EXPECT_EQ(
            load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &size),
            EFI_SUCCESS);
        EXPECT_EQ(f.named_fs[u"FS1"].opened, std::vector<std::u16string>{c.opened});
        EXPECT_EQ(f.leftovers({base}), std::vector<std::string>{});
    }
}

TEST_F(file_loading_test, a_named_volume_that_cannot_open_falls_back_only_when_absent) {
    // The first two statuses count as an absent volume and lead to the image's own; the third is
    // an error that is returned as it is.
    for (efi_status open_status : {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_INVALID_PARAMETER}) {
        SCOPED_TRACE(open_status);
        fake_firmware f;
        efi_system_table = f.system_table();
        device_path_from_text = nullptr;
        f.path_from_text = true;
        f.named_fs[u"FS1"].open_volume_status = open_status;
        f.image_fs.files[u"\\c"] = pattern(10, 1);
        f.set_load_options_text(u"initrd=FS1:/c");
        const efi_status status =
            load_cmdline_files(&f.loaded_image, INITRD, sizeof INITRD, ~0ull, ~0ull, &base, &size);
        // The message is printed in all three rounds, even where the fallback then loads the file.
        EXPECT_EQ(f.console(), "EFI stub: ERROR: Failed to open volume\r\n");
        if (open_status == EFI_INVALID_PARAMETER) {
            EXPECT_EQ(status, EFI_INVALID_PARAMETER);
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        } else {
            // The image's volume, under the path the text named.
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(f.image_fs.opened, std::vector<std::u16string>{u"\\c"});
            EXPECT_EQ(f.leftovers({base}), std::vector<std::string>{});
        }
    }
}

} // namespace
