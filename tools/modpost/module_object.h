// What a module object or module file says about itself: its imports, its
// exports, its version records, its information strings, and anything that
// cannot run inside the kernel core (constructors, thread-local data,
// relocation kinds the loader does not apply).
#pragma once

#include "tools/elf64_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct version_record {
    std::string name;
    uint32_t crc;
};

struct module_facts {
    // Names of undefined symbols, each once, in symbol-table order.
    std::vector<std::string> undefined;
    // Names of the symbols listed in __ksymtab, in table order.
    std::vector<std::string> exports;
    std::vector<version_record> versions;    // __versions
    std::vector<version_record> export_crcs; // __kcrctab
    std::vector<std::string> modinfo;        // "key=value"
    // One line per section that cannot run in the kernel core.
    std::vector<std::string> forbidden;
    // One line per relocation of a kind the loader does not apply.
    std::vector<std::string> unsupported_relocations;
    bool defines_init = false;
    bool defines_cleanup = false;
};

// 0, or -1 with the reason in error (a malformed table).
int read_module_facts(const elf_object &elf, module_facts &out, std::string &error);

// The value of the first "key=" string; all values of the key.
std::optional<std::string> modinfo_value(const module_facts &facts, const std::string &key);
std::vector<std::string> modinfo_values(const module_facts &facts, const std::string &key);
