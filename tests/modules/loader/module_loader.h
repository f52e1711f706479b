// A user-space loader of module files, doing what the kernel core's loader
// does: check the file, map its sections below 2 GiB, link its imports
// against exported symbols (refusing unknown symbols and checksum
// mismatches), apply its relocations, set its parameters, run its init and,
// at unload, its exit.
#pragma once

#include "loader/low_memory.h"
#include "loader/signature.h"
#include "loader/symbol_table.h"
#include "tools/elf64_reader.h"
#include "tools/modpost/module_object.h"

#include "vorna/dynamic_debug.h"
#include "vorna/module.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct load_options {
    // "name=value name=value ..."; a bare name sets a bool parameter.
    std::string params;
    // Checks an appended signature; 0 accepts. With it a module without a
    // signature is refused (-ENOKEY); without it a signature is split off
    // and left unchecked.
    std::function<int(std::span<const uint8_t> module, const module_signature_part &sig)>
        verify_signature;
    // Checks, maps, links, relocates and sets parameters as a load does,
    // then releases it all without running any of the module's code: 0 when
    // the module would have reached its init (out stays empty).
    bool dry_run = false;
};

struct loaded_module {
    std::string name;
    low_mapping map;
    std::vector<std::string> section_names; // by section index
    std::vector<uint64_t> section_address;  // by section index; 0 when not mapped
    module *record = nullptr;
    std::vector<std::string> exports;
    std::vector<std::string> uses; // modules whose exports it links against
    kernel_param *params_begin = nullptr, *params_end = nullptr;
    _ddebug *dyndbg_begin = nullptr, *dyndbg_end = nullptr;
    module_facts facts;
    bool signature_present = false;
};

// 0 with out filled and the module's init run; otherwise a negative errno,
// error says why, and nothing of the module stays mapped or linked.
int load_module(std::span<const uint8_t> file, const load_options &opt, symbol_table &symbols,
                loaded_module &out, std::string &error);

// Runs exit and releases the module: 0, or -EBUSY while another module uses
// its exports or when it has no exit.
int unload_module(loaded_module &mod, symbol_table &symbols, std::string &error);

// Address of a section of a loaded module by name, or 0.
uint64_t section_address(const loaded_module &mod, const std::string &section);
