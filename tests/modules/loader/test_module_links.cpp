// Modules linking against the exports of other modules.
#include "module_harness.h"
#include "tools/modpost/manifest.h"

namespace {

// Loads and unloads the sample exporter and importer in different orders and checks which steps
// the loader refuses. The importer's effect is read from a shared counter, which goes to 1 on its
// load and back to 0 on its unload. The last test puts its own function and counter in the symbol
// table instead, so the importer links with no exporter loaded.
class module_links : public module_harness {
  protected:
    // Looks the symbol up afresh on each call, so no address outlives the exporter. -1000 cannot
    // be mistaken for the counts 0 and 1 the tests expect.
    int counter() {
        const exported_symbol *s = find_export(symbols, "sample_counter");
        return s ? *reinterpret_cast<const int *>(s->address) : -1000;
    }
};

TEST_F(module_links, an_import_from_a_module_needs_that_module_loaded) {
    EXPECT_EQ(load("sample_importer"), -ENOENT);
    EXPECT_NE(error.find("unknown symbol sample_"), std::string::npos) << error;
    expect_clean();
}

TEST_F(module_links, links_against_a_loaded_module_and_keeps_it_while_in_use) {
    ASSERT_EQ(load("sample_exporter"), 0) << error;
    const exported_symbol *dbl = find_export(symbols, "sample_double");
    ASSERT_NE(dbl, nullptr);
    EXPECT_EQ(dbl->owner, "sample_exporter");
    EXPECT_TRUE(in_module(*find("sample_exporter"), reinterpret_cast<const void *>(dbl->address)));

    ASSERT_EQ(load("sample_importer"), 0) << error;
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(fake::log_count("sample_importer: counter 1", 6), 1);
    EXPECT_EQ(modinfo_value(find("sample_importer")->facts, "depends"), "sample_exporter");

    EXPECT_EQ(unload("sample_exporter"), -EBUSY);
    EXPECT_NE(error.find("in use by sample_importer"), std::string::npos) << error;
    ASSERT_EQ(unload("sample_importer"), 0) << error;
    // Readable still, because the exporter stays mapped until its own unload below.
    EXPECT_EQ(counter(), 0);
    ASSERT_EQ(unload("sample_exporter"), 0) << error;
    EXPECT_EQ(find_export(symbols, "sample_double"), nullptr);
    EXPECT_EQ(fake::log_count("sample_exporter: counter 0", 6), 1);
    expect_clean();
}

TEST_F(module_links, refuses_an_import_built_against_another_version_of_the_export) {
    ASSERT_EQ(load("sample_exporter"), 0) << error;
    // Only the checksum in the table changes; the address stays right, so the refusal can come
    // from the version comparison alone.
    for (auto &s : symbols.symbols)
        if (s.name == "sample_double")
            s.crc ^= 0x100;
    EXPECT_EQ(load("sample_importer"), -EINVAL);
    EXPECT_NE(error.find("disagrees about version of symbol sample_double"), std::string::npos)
        << error;
}

// As a test stands in for a framework outside the system: its own functions
// and data, exported under the checksums of the framework's export list.
int host_counter;
extern "C" int host_double(int x) {
    return 2 * x;
}

TEST_F(module_links, links_against_exports_the_test_program_provides) {
    manifest list;
    ASSERT_EQ(read_manifest(SAMPLE_EXPORTS, list, error), 0) << error;
    // The checksums come from the list because the importer's version records are compared with
    // them; only the addresses are the test's own.
    symbols.symbols.push_back({"sample_double", reinterpret_cast<uint64_t>(&host_double),
                               find_symbol(list, "sample_double")->crc, "sample_exporter"});
    symbols.symbols.push_back({"sample_counter", reinterpret_cast<uint64_t>(&host_counter),
                               find_symbol(list, "sample_counter")->crc, "sample_exporter"});
    ASSERT_EQ(load("sample_importer"), 0) << error;
    EXPECT_EQ(host_counter, 1);
    ASSERT_EQ(unload("sample_importer"), 0) << error;
    EXPECT_EQ(host_counter, 0);
}

} // namespace
