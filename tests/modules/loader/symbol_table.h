// The symbols that loaded code may link against: the fake kernel core's
// exports and those of loaded modules, each with its version checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct exported_symbol {
    std::string name;
    uint64_t address;
    uint32_t crc;
    std::string owner; // the core's module name, or an exporting module
};

struct symbol_table {
    std::vector<exported_symbol> symbols;
    // Loaded modules by name, and for each the modules that use its exports.
    struct loaded_entry {
        std::string name;
        std::vector<std::string> users;
    };
    std::vector<loaded_entry> modules;
};

// The fake core's exports.
symbol_table core_symbol_table();
const exported_symbol *find_export(const symbol_table &t, const std::string &name);
// Drops a symbol (to show the loader refusing a missing import).
void withdraw_export(symbol_table &t, const std::string &name);
symbol_table::loaded_entry *find_loaded(symbol_table &t, const std::string &name);
