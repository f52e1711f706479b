// Tests of the initrd: the provider's answers, the table, and the fallback to command-line files.
#include "firmware_stub/file_loading.h"
#include "firmware_stub/stub_seams.h"
#include "stub_test_env.h"

#include <cstdio>
#include <cstring>

namespace {

// Drives load_initrd along its two roads: a firmware provider that is asked first, and the files
// named by "initrd=" options, used only when that provider is absent. When an initrd is loaded,
// its base and size are published in a configuration table, and the out pointer names the same
// table. Failures must leave no table and no allocations behind. Tests with several cases build a
// fresh fake_firmware for each one and point efi_system_table at it, so no state passes from case
// to case.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed ^ (i * 13));
    return v;
}

// The fake firmware hands out addresses that are valid in this process, so a table's base can be
// read directly.
std::vector<uint8_t> bytes_at(uint64_t base, uint64_t size) {
    const auto *p = reinterpret_cast<const uint8_t *>(base);
    return std::vector<uint8_t>(p, p + size);
}

const char PROVIDER_MESSAGE[] =
    "EFI stub: Loaded initrd from VORNA_EFI_INITRD_MEDIA_GUID device path\r\n";

class initrd_test : public stub_test {
  protected:
    // Starts as null, so a test can tell that a run without an initrd did not set it.
    vorna_efi_initrd *table = nullptr;

    void SetUp() override {
        stub_test::SetUp();
        device_path_from_text = nullptr;
    }
    void provide(std::vector<uint8_t> data) {
        fw.load_file2.present = true;
        fw.load_file2.data = std::move(data);
    }
    // The two numbers are the soft and the hard address limit. The provider road allocates under
    // the hard one straight away, while the file road tries the soft one first.
    efi_status load(const void *image) { return load_initrd(image, 0x7fffffff, ~0ull, &table); }
    // Looks only in the fixture's own firmware; tests that build a local fake_firmware have to
    // search that one instead.
    vorna_efi_initrd *installed() const {
        return static_cast<vorna_efi_initrd *>(fw.find_table(VORNA_EFI_INITRD_MEDIA_GUID));
    }
};

TEST_F(initrd_test, the_provider_is_asked_for_the_size_then_loads_below_the_hard_limit) {
    const auto data = pattern(10000, 1);
    provide(data);
    // The provider wins: "initrd=" is never looked at.
    fw.set_load_options_text(u"initrd=a");
    fw.image_fs.files[u"a"] = pattern(5, 2);
    ASSERT_EQ(load(&fw.loaded_image), EFI_SUCCESS);
    // The first call offers no room and only learns the size; the second offers exactly the 10000
    // bytes that were reported.
    EXPECT_EQ(fw.load_file2.size_in, (std::vector<uint64_t>{0, 10000}));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, installed());
    EXPECT_EQ(table->size, 10000u);
    EXPECT_EQ(bytes_at(table->base, table->size), data);
    ASSERT_EQ(fw.page_requests.size(), 1u);
    EXPECT_EQ(fw.page_requests[0].address, ~0ull);
    // 10000 bytes need three pages of 4096, since two hold only 8192.
    EXPECT_EQ(fw.page_requests[0].pages, 3u);
    EXPECT_TRUE(fw.image_fs.opened.empty());
    // The measurement seam answers "unsupported": nothing is claimed.
    EXPECT_EQ(fw.console(), PROVIDER_MESSAGE);
    // The initrd pages and the table have to outlive the call, so they are named as exceptions;
    // anything else still allocated would be a leak.
    EXPECT_EQ(fw.leftovers({table->base, reinterpret_cast<uint64_t>(table)}),
              std::vector<std::string>{});
}

TEST_F(initrd_test, provider_answers) {
    // The probe must answer that the buffer is too small; any other answer, even success, becomes
    // EFI_LOAD_ERROR. The size from the second call is then what counts, as long as it fits the
    // pages taken for the probed 5000 bytes. Two pages hold 8192, so 0 and 100 are accepted and
    // 9000 is refused.
    struct {
        const char *name;
        std::function<void(fake_load_file2 &)> arrange;
        efi_status status;
        int64_t table_size; // -1: no table
        const char *message;
    } const cases[] = {
        {"size probe succeeds", [](fake_load_file2 &p) { p.probe_status = EFI_SUCCESS; },
         EFI_LOAD_ERROR, -1, "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n"},
        {"size probe fails otherwise", [](fake_load_file2 &p) { p.probe_status = EFI_NOT_FOUND; },
         EFI_LOAD_ERROR, -1, "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n"},
        {"loading call fails", [](fake_load_file2 &p) { p.load_status = EFI_BUFFER_TOO_SMALL; },
         EFI_LOAD_ERROR, -1, "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n"},
        {"zero bytes delivered", [](fake_load_file2 &p) { p.second_size = 0; }, EFI_SUCCESS, 0,
         PROVIDER_MESSAGE},
        {"fewer bytes delivered than probed", [](fake_load_file2 &p) { p.second_size = 100; },
         EFI_SUCCESS, 100, PROVIDER_MESSAGE},
        // The firmware's second size is checked against the pages.
        {"more bytes claimed than probed", [](fake_load_file2 &p) { p.second_size = 9000; },
         EFI_LOAD_ERROR, -1, "EFI stub: ERROR: Failed to load initrd: 0x8000000000000001\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        f.load_file2.present = true;
        f.load_file2.data = pattern(5000, 3);
        // Runs after the defaults are in place, so a case changes just the one answer it is about.
        c.arrange(f.load_file2);
        vorna_efi_initrd *out = nullptr;
        EXPECT_EQ(load_initrd(&f.loaded_image, 0x7fffffff, ~0ull, &out), c.status);
        EXPECT_EQ(f.console(), c.message);
        auto *t = static_cast<vorna_efi_initrd *>(f.find_table(VORNA_EFI_INITRD_MEDIA_GUID));
        if (c.table_size < 0) {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        } else {
            // Zero delivered bytes still publish a table, of size 0, whereas empty command-line
            // files publish none.
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(out, t);
            EXPECT_EQ(t->size, uint64_t(c.table_size));
            // The pages stay as probed, whatever size came back.
            EXPECT_EQ(f.pages.at(t->base), 2u);
        }
        EXPECT_EQ(f.errors, std::vector<std::string>{});
    }
}

// Crosses two failures with both sources. Either the table cannot be allocated, or it exists but
// cannot be installed; by then the initrd is already in memory, so its pages have to be given back
// as well.
TEST_F(initrd_test, a_table_that_cannot_be_published_returns_table_and_pages) {
    for (bool pool_fails : {true, false}) {
        for (bool from_files : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "pool fails " << pool_fails << ", files " << from_files);
            fake_firmware f;
            efi_system_table = f.system_table();
            if (from_files) {
                f.image_fs.files[u"a"] = pattern(5000, 4);
            } else {
                f.load_file2.present = true;
                f.load_file2.data = pattern(5000, 4);
            }
            // The option is set in the provider runs too, where no file "a" exists. A wrong
            // fallback to the files would then show up as EFI_NOT_FOUND instead of the expected
            // status.
            f.set_load_options_text(u"initrd=a");
            if (pool_fails)
                f.pool_budget = 0;
            else
                f.install_table_status = EFI_INVALID_PARAMETER;
            vorna_efi_initrd *out = nullptr;
            const efi_status expected = pool_fails ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER;
            EXPECT_EQ(load_initrd(&f.loaded_image, 0x7fffffff, ~0ull, &out), expected);
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
            EXPECT_EQ(f.errors, std::vector<std::string>{});
            EXPECT_EQ(out, nullptr);
            char message[80];
            std::snprintf(message, sizeof message, "ERROR: Failed to load initrd: 0x%lx\r\n",
                          expected);
            // Only a part of the console text is looked for, so other messages around the error do
            // not matter.
            EXPECT_NE(f.console().find(message), std::string::npos);
        }
    }
}

TEST_F(initrd_test, only_a_missing_provider_falls_back_to_the_command_line) {
    struct {
        const char *name;
        std::function<void(fake_firmware &)> arrange;
        efi_status status;
    } const cases[] = {
        {"HandleProtocol finds no LoadFile2",
         [](fake_firmware &f) { f.handle_protocol_status = EFI_NOT_FOUND; }, EFI_SUCCESS},
        {"HandleProtocol fails otherwise",
         [](fake_firmware &f) { f.handle_protocol_status = EFI_UNSUPPORTED; }, EFI_UNSUPPORTED},
        // AllocatePages may answer EFI_NOT_FOUND too: still the provider's
        // failure, not its absence.
        {"the pages cannot be found",
         [](fake_firmware &f) {
             f.page_budget = 0;
             f.page_failure = EFI_NOT_FOUND;
         },
         EFI_NOT_FOUND},
    };
    // A fallback without any "initrd=" option ends in success, so the status alone tells whether
    // it was taken. Had the page failure been mistaken for a missing provider, that case would
    // return EFI_SUCCESS instead of EFI_NOT_FOUND.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        f.load_file2.present = true;
        f.load_file2.data = pattern(100, 9);
        c.arrange(f);
        // No "initrd=" option: the fallback finds nothing.
        vorna_efi_initrd *out = nullptr;
        EXPECT_EQ(load_initrd(&f.loaded_image, 0x7fffffff, ~0ull, &out), c.status);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(f.find_table(VORNA_EFI_INITRD_MEDIA_GUID), nullptr);
        EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        if (c.status == EFI_SUCCESS) {
            // A missing provider is an ordinary situation, so nothing is printed about it.
            EXPECT_EQ(f.console(), "");
        } else {
            char expected[96];
            std::snprintf(expected, sizeof expected,
                          "EFI stub: ERROR: Failed to load initrd: 0x%lx\r\n", c.status);
            EXPECT_EQ(f.console(), expected);
        }
    }
}

TEST_F(initrd_test, noinitrd_loads_nothing_and_never_calls_the_provider) {
    provide(pattern(100, 5));
    stub_options.noinitrd = true;
    ASSERT_EQ(load(&fw.loaded_image), EFI_SUCCESS);
    // An empty list means that not even the size probe was made: the option is honoured before the
    // provider is touched.
    EXPECT_TRUE(fw.load_file2.size_in.empty());
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(fw.page_requests.empty());
}

TEST_F(initrd_test, without_a_provider_the_command_line_files_are_the_initrd) {
    const auto a = pattern(3000, 6), b = pattern(2000, 7);
    fw.image_fs.files = {{u"a.img", a}, {u"b.img", b}};
    // The unrelated word between the two options must be skipped without ending the search for
    // further files.
    fw.set_load_options_text(u"initrd=a.img quiet initrd=b.img");
    ASSERT_EQ(load(&fw.loaded_image), EFI_SUCCESS);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, installed());
    auto ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    // The files are joined in option order with no padding between them, so 3000 and 2000 bytes
    // make a table size of 5000.
    EXPECT_EQ(bytes_at(table->base, table->size), ab);
    // The soft limit is tried first on this road.
    EXPECT_EQ(fw.page_requests[0].address, 0x7fffffffu);
    EXPECT_EQ(fw.console(), "EFI stub: Loaded initrd from command line option\r\n");
}

TEST_F(initrd_test, no_initrd_at_all_is_success_without_a_table) {
    struct {
        const char *name;
        bool image;
        std::u16string options;
        bool file_system;
        const char *message;
    } const cases[] = {
        {"no loaded image", false, u"initrd=a.img", true, ""},
        {"no option", true, u"quiet", true, ""},
        {"only empty files", true, u"initrd=empty", true, ""},
        // The file loader's EFI_UNSUPPORTED: no initrd, and no empty table.
        {"no file system on the image's device", true, u"initrd=a.img", false,
         "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_firmware f;
        efi_system_table = f.system_table();
        f.image_fs.files = {{u"a.img", pattern(10, 1)}, {u"empty", {}}};
        f.image_fs.present = c.file_system;
        f.set_load_options_text(c.options);
        vorna_efi_initrd *out = nullptr;
        EXPECT_EQ(load_initrd(c.image ? &f.loaded_image : nullptr, 0x7fffffff, ~0ull, &out),
                  EFI_SUCCESS);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(f.find_table(VORNA_EFI_INITRD_MEDIA_GUID), nullptr);
        EXPECT_EQ(f.console(), c.message);
        EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        if (!c.image) {
            EXPECT_TRUE(f.image_fs.opened.empty());
        }
    }
}

TEST_F(initrd_test, a_command_line_file_that_fails_fails_the_initrd) {
    fw.set_load_options_text(u"initrd=missing");
    EXPECT_EQ(load(&fw.loaded_image), EFI_NOT_FOUND);
    // Both levels report: first the file loader with the name, then load_initrd with the status it
    // passes on unchanged.
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: missing\r\n"
                            "EFI stub: ERROR: Failed to load initrd: 0x800000000000000e\r\n");
    EXPECT_EQ(installed(), nullptr);
}

TEST_F(initrd_test, the_out_pointer_may_be_null) {
    provide(pattern(100, 8));
    // The configuration table is then the only way to find the initrd, so it has to be installed
    // all the same.
    ASSERT_EQ(load_initrd(&fw.loaded_image, 0x7fffffff, ~0ull, nullptr), EFI_SUCCESS);
    ASSERT_NE(installed(), nullptr);
    EXPECT_EQ(installed()->size, 100u);
}

} // namespace
