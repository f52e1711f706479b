// linkcheck <elf>: fails (exit 1) when the linked image code breaks a rule
// of tools/link_check.h, printing each broken rule.
#include "tools/elf64_reader.h"
#include "tools/link_check.h"
#include "tools/tool_io.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <linked-elf>\n", argv[0]);
        return 2;
    }
    byte_buffer bytes;
    if (!read_file(argv[1], bytes).empty()) {
        std::fprintf(stderr, "linkcheck: cannot read %s\n", argv[1]);
        return 1;
    }
    elf_named_file elf;
    const std::string error = elf_parse_named(std::move(bytes), elf);
    if (!error.empty()) {
        std::fprintf(stderr, "linkcheck: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    auto errors = check_linked_image(elf);
    for (const std::string &e : errors)
        std::fprintf(stderr, "linkcheck: %s: %s\n", argv[1], e.c_str());
    return errors.empty() ? 0 : 1;
}
