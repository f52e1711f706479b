// The test loader's table of exported symbols: the fake core's and loaded modules'.
#include "loader/symbol_table.h"

#include "fake_core.h"

#include <algorithm>

// Seeds a table with the core's exports alone and no modules. Each caller gets its own copy, so
// changes to one table do not reach another.
symbol_table core_symbol_table() {
    symbol_table t;
    for (size_t i = 0; i < fake::core_export_count; ++i) {
        const auto &e = fake::core_exports[i];
        t.symbols.push_back(
            {e.name, reinterpret_cast<uint64_t>(e.address), e.crc, fake::core_module_name});
    }
    return t;
}

// The pointer goes into t.symbols, so adding or removing exports may invalidate it.
const exported_symbol *find_export(const symbol_table &t, const std::string &name) {
    for (const auto &s : t.symbols)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Removes every export of that name, whoever owns it; an unknown name changes nothing.
void withdraw_export(symbol_table &t, const std::string &name) {
    t.symbols.erase(std::remove_if(t.symbols.begin(), t.symbols.end(),
                                   [&](const exported_symbol &s) { return s.name == name; }),
                    t.symbols.end());
}

// Lets the caller edit the entry's users in place; the pointer must not be kept across changes to
// t.modules.
symbol_table::loaded_entry *find_loaded(symbol_table &t, const std::string &name) {
    for (auto &m : t.modules)
        if (m.name == name)
            return &m;
    return nullptr;
}
