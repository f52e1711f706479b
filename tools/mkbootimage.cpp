// mkbootimage <setup.bin> <protected_mode.elf> <output>
// Writes the finished boot image; on any error it writes nothing.
#include "tools/bootimage_writer.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <setup.bin> <protected_mode.elf> <output>\n", argv[0]);
        return 2;
    }
    auto setup = read_file(argv[1]);
    auto pm_bytes = read_file(argv[2]);
    if (!setup || !pm_bytes) {
        std::fprintf(stderr, "mkbootimage: cannot read %s\n", setup ? argv[2] : argv[1]);
        return 1;
    }
    std::string error;
    auto pm = parse_elf64(std::move(*pm_bytes), error);
    if (!pm) {
        std::fprintf(stderr, "mkbootimage: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    bootimage_result r = build_bootimage(*setup, *pm);
    for (const std::string &e : r.errors)
        std::fprintf(stderr, "mkbootimage: %s\n", e.c_str());
    if (!r.errors.empty())
        return 1;
    if (!write_file_atomic(argv[3], r.image)) {
        std::fprintf(stderr, "mkbootimage: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
