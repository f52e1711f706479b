// mkrelocs CORE.ELF OUT: writes the core's three relocation lists.
// The core must be linked with its relocation sections kept (--emit-relocs).
#include <cstdio>

#include "tools/core_layout.h"
#include "tools/elf64_reader.h"
#include "tools/reloc_lists.h"
#include "tools/tool_io.h"

// Turns the core into encoded relocation lists through a chain of steps that each return an error
// text, empty on success. The first failure ends the chain, and this helper reports it and removes
// the output.
static int fail(const std::string &out, const std::string &what, const std::string &why) {
    fprintf(stderr, "mkrelocs: %s: %s\n", what.c_str(), why.c_str());
    remove_output(out);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mkrelocs CORE.ELF OUT\n");
        return 2;
    }
    const std::string in = argv[1], out = argv[2];
    std::vector<uint8_t> bytes;
    std::string err = read_file(in, bytes);
    if (!err.empty())
        return fail(out, in, err);
    elf_file f;
    core_layout layout;
    reloc_lists lists;
    // The order is fixed, as each step uses what the one before it filled in; err keeps the text
    // of the step that failed.
    if (!(err = elf_parse(std::move(bytes), f)).empty() ||
        !(err = analyse_core(f, layout)).empty() ||
        !(err = collect_relocs(f, layout, lists)).empty())
        return fail(out, in, err);
    staged_output s;
    // Failures from here on concern the output, so its path is reported instead of the core's.
    if (!(err = stage_output(out, encode_reloc_lists(lists), s)).empty() ||
        !(err = commit_output(s)).empty())
        return fail(out, out, err);
    return 0;
}
