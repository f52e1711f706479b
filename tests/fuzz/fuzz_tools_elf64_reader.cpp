// Fuzzes the checked ELF64 reader through every entry point the image and
// module tools use. The input is a file of its own or, when it starts with
// 'E', 'D' or 'S', a list of byte changes (offset low, offset high, value)
// applied to the unit tests' kernel-core fixture (an executable with
// segments, relocations and a non-loaded section), dummy.ko or
// sample_exporter.ko, which reaches far deeper than random bytes do.
#include "tools/elf64_reader.h"
#include "tools/modpost/module_object.h"

#include "elf_fixture.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> core_fixture() {
    fixture_options o;
    o.text_relocs = {{FIX_TEXT_VADDR, 1, FIX_SYM_ANCHOR}, {FIX_TEXT_VADDR + 8, 2, FIX_SYM_TEXT}};
    o.debug_relocs = {{0, 1, FIX_SYM_UNDEF}};
    return make_core_elf(o);
}

const std::vector<uint8_t> *fixture(uint8_t selector) {
    static const std::vector<uint8_t> core = core_fixture(),
                                      dummy = read_fixture(MODULE_DIR "/dummy.ko"),
                                      exporter = read_fixture(MODULE_DIR "/sample_exporter.ko");
    switch (selector) {
    case 'E':
        return &core;
    case 'D':
        return &dummy;
    case 'S':
        return &exporter;
    default:
        return nullptr;
    }
}

// Every table of a parsed file, through the readers that take an index.
void read_tables(const elf_file &f) {
    std::string s;
    std::vector<elf_symbol> syms;
    std::vector<elf_reloc> relocs;
    for (size_t i = 0; i <= f.sections.size(); ++i) {
        (void)elf_section_name(f, i, s);
        (void)elf_string(f, i, 1, s);
        (void)elf_symbols(f, i, syms);
        (void)elf_relocs(f, i, relocs);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file = fuzz_file(size > 0 ? fixture(data[0]) : nullptr, data, size, 1);

    elf_file f;
    if (elf_parse(file, f).empty())
        read_tables(f);

    elf_named_file named;
    if (elf_parse_named(file, named).empty()) {
        (void)elf_find_section(named, ".text");
        (void)elf_find_symbol(named, "anchor");
        // The image window of the first loadable segment, kept small.
        for (const elf_segment &seg : named.file.segments)
            if (seg.type == ELF_PT_LOAD) {
                std::vector<uint8_t> image;
                (void)elf_load_image(named, seg.vaddr, seg.memsz % (1u << 20), image);
                break;
            }
    }

    elf_object obj;
    if (elf_parse_object(std::move(file), obj).empty()) {
        std::string s, error;
        for (size_t i = 0; i <= obj.file.sections.size(); ++i) {
            (void)elf_section_bytes(obj, i);
            (void)elf_section_string(obj, i, size, s);
        }
        module_facts facts;
        (void)read_module_facts(obj, facts, error);
    }
    return 0;
}
