// Fuzzes the checked ELF reader with module files: the input is either a
// file of its own or, when it starts with 'M', a list of byte changes
// (offset low, offset high, value) applied to the built dummy.ko, which
// reaches far deeper than random bytes do.
#include "tools/elf64_reader.h"
#include "tools/modpost/module_object.h"

#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> pristine = read_fixture(MODULE_FILE);
    std::vector<uint8_t> file =
        fuzz_file(size > 0 && data[0] == 'M' ? &pristine : nullptr, data, size, 1);
    elf_object elf;
    std::string error = elf_parse_object(std::move(file), elf);
    if (!error.empty())
        return 0;
    module_facts facts;
    (void)read_module_facts(elf, facts, error);
    std::string s;
    for (size_t i = 0; i < elf.file.sections.size(); ++i) {
        (void)elf_section_bytes(elf, i);
        (void)elf_section_string(elf, i, size, s);
    }
    return 0;
}
