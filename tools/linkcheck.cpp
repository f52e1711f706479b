// linkcheck <elf>: fails (exit 1) when the linked image code breaks a rule
// of tools/link_check.h, printing each broken rule.
#include "tools/link_check.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <linked-elf>\n", argv[0]);
        return 2;
    }
    auto bytes = read_file(argv[1]);
    if (!bytes) {
        std::fprintf(stderr, "linkcheck: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string error;
    auto elf = parse_elf64(std::move(*bytes), error);
    if (!elf) {
        std::fprintf(stderr, "linkcheck: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    auto errors = check_linked_image(*elf);
    for (const std::string &e : errors)
        std::fprintf(stderr, "linkcheck: %s: %s\n", argv[1], e.c_str());
    return errors.empty() ? 0 : 1;
}
