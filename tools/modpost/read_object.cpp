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
    std::string why;
    if (parse_elf_relocatable(out.bytes, out.elf, why) != 0 ||
        read_module_facts(out.elf, out.facts, why) != 0) {
        error = path + ": " + why;
        return -1;
    }
    return 0;
}
