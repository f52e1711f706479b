// mkbootimage <setup.bin> <protected_mode.elf> <output>
// Writes the finished boot image; on any error it writes nothing and removes
// an output an earlier run left.
#include "tools/bootimage_writer.h"
#include "tools/elf64_reader.h"
#include "tools/tool_io.h"

#include <cstdio>

// Reads both inputs, parses the ELF file, builds the image in memory, and only then stages and
// commits the output. After the argument count is accepted, each failure leaves through refuse,
// which deletes the output and gives exit status 1. A wrong argument count returns 2 and leaves
// the output alone.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <setup.bin> <protected_mode.elf> <output>\n", argv[0]);
        return 2;
    }
    const std::string output = argv[3];
    auto refuse = [&] {
        remove_output(output);
        return 1;
    };
    byte_buffer setup, pm_bytes;
    // Reads in order and stops at the first failure, so the second file is not read when the first
    // cannot be.
    const char *unread = !read_file(argv[1], setup).empty()      ? argv[1]
                         : !read_file(argv[2], pm_bytes).empty() ? argv[2]
                                                                 : nullptr;
    if (unread) {
        std::fprintf(stderr, "mkbootimage: cannot read %s\n", unread);
        return refuse();
    }
    elf_named_file pm;
    const std::string error = elf_parse_named(std::move(pm_bytes), pm);
    if (!error.empty()) {
        std::fprintf(stderr, "mkbootimage: %s: %s\n", argv[2], error.c_str());
        return refuse();
    }
    bootimage_result r = build_bootimage(setup, pm);
    // Prints all the build errors before refusing.
    for (const std::string &e : r.errors)
        std::fprintf(stderr, "mkbootimage: %s\n", e.c_str());
    if (!r.errors.empty())
        return refuse();
    staged_output out;
    // The short circuit matters: commit runs only once staging has succeeded.
    if (!stage_output(output, r.image, out).empty() || !commit_output(out).empty()) {
        std::fprintf(stderr, "mkbootimage: cannot write %s\n", argv[3]);
        return refuse();
    }
    return 0;
}
