// Reads an object or module file from disk through the object reader.
#include "tools/modpost/read_object.h"

#include <fstream>
#include <iterator>

int read_object(const std::string &path, read_object_result &out, std::string &error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot read";
        return -1;
    }
    out.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::string why = elf_parse_object(out.bytes, out.elf);
    if (!why.empty() || read_module_facts(out.elf, out.facts, why) != 0) {
        error = path + ": " + why;
        return -1;
    }
    return 0;
}
