// A fixture for tests that load module files into the fake core.
#pragma once

#include "fake_core.h"
#include "loader/module_loader.h"
#include "module_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Loads module files into a fake core that is reset for each test, and keeps the modules that
// loaded, in load order. The loading helpers all end in the overload that takes load_options;
// unloading and the teardown work on the same list and the same symbol table, which SetUp makes
// anew.
class module_harness : public ::testing::Test {
  protected:
    symbol_table symbols;
    std::vector<loaded_module> loaded;
    std::string error;

    void SetUp() override {
        fake::reset();
        symbols = core_symbol_table();
    }

    void TearDown() override {
        // Newest first, so a module goes before the earlier ones whose exports it may import.
        while (!loaded.empty())
            EXPECT_EQ(unload(loaded.back().name), 0) << error;
    }

    int load_file(const std::vector<uint8_t> &file, const std::string &params = "") {
        load_options opt;
        opt.params = params;
        return load_file(file, opt);
    }

    int load_file(const std::vector<uint8_t> &file, const load_options &opt) {
        loaded_module m;
        int err = load_module(file, opt, symbols, m, error);
        // A failed load leaves no entry, so the teardown has nothing to unload for it.
        if (err == 0)
            loaded.push_back(std::move(m));
        return err;
    }

    int load(const std::string &name, const std::string &params = "") {
        return load_file(read_module(name), params);
    }

    // The result points into loaded: a later load or unload can invalidate it.
    loaded_module *find(const std::string &name) {
        for (auto &m : loaded)
            if (m.name == name)
                return &m;
        return nullptr;
    }

    int unload(const std::string &name) {
        loaded_module *m = find(name);
        if (!m)
            return -ENOENT;
        int err = unload_module(*m, symbols, error);
        if (err == 0)
            loaded.erase(loaded.begin() + (m - loaded.data()));
        return err;
    }

    bool in_module(const loaded_module &m, const void *p) {
        auto a = reinterpret_cast<const uint8_t *>(p);
        return a >= m.map.base && a < m.map.base + m.map.size;
    }

    // Nothing held, nothing misused, nothing mapped.
    void expect_clean() {
        EXPECT_EQ(fake::leftovers(), std::vector<std::string>{});
        EXPECT_EQ(fake::violations(), std::vector<std::string>{});
        // One mapping per module still loaded, so the check also holds while modules are in.
        EXPECT_EQ(low_mappings_live(), static_cast<int>(loaded.size()));
    }
};
