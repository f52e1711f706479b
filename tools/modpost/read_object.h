// Reads an object or module file and what it says about itself.
#pragma once

#include "tools/elf64_reader.h"
#include "tools/modpost/module_object.h"

#include <cstdint>
#include <string>
#include <vector>

struct read_object_result {
    std::vector<uint8_t> bytes;
    elf_object elf;
    module_facts facts;
};

// 0, or -1 with "path: reason" in error.
int read_object(const std::string &path, read_object_result &out, std::string &error);
