#include "fake_core.h"
#include "loader/module_loader.h"
#include "module_files.h"

#include <gtest/gtest.h>

TEST(smoke, loads) {
    fake::reset();
    symbol_table t = core_symbol_table();
    loaded_module m;
    std::string err;
    auto file = read_module("dummy");
    ASSERT_EQ(load_module(file, {}, t, m, err), 0) << err;
    for (auto *d : fake::netdevs()) printf("dev %s\n", d->name);
    ASSERT_EQ(unload_module(m, t, err), 0) << err;
    for (auto &l : fake::leftovers()) printf("left %s\n", l.c_str());
    for (auto &l : fake::violations()) printf("viol %s\n", l.c_str());
    for (auto &l : fake::events()) printf("ev %s\n", l.c_str());
}
