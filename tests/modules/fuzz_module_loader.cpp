// Fuzzes the test loader of module files, with its signature split and
// check. The input is a file of its own or, when it starts with 'D', 'S' or
// 'G', a list of byte changes (offset low, offset high, value) applied to
// dummy.ko (a parameter table), sample_exporter.ko (an export table and
// debug call sites) or the signed glowreg.ko. The second byte's low bit
// gives the load parameters. Signatures are checked on glowreg.ko only: a
// loader that checks them refuses every unsigned file before reading it.
// Every load is a dry run: the file is checked, mapped, linked, relocated
// and given its parameters, then released without running module code,
// which a changed file could send anywhere. A load that leaves a mapping
// behind is a fault of its own.
#include "loader/module_loader.h"
#include "loader/signature_check.h"

#include "fake_core.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::vector<uint8_t> *fixture(uint8_t selector) {
    static const std::vector<uint8_t> dummy = read_fixture(MODULE_DIR "/dummy.ko"),
                                      exporter = read_fixture(MODULE_DIR "/sample_exporter.ko"),
                                      glowreg = read_fixture(MODULE_DIR "/glowreg.ko");
    switch (selector) {
    case 'D':
        return &dummy;
    case 'S':
        return &exporter;
    case 'G':
        return &glowreg;
    default:
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file = fuzz_file(size > 0 ? fixture(data[0]) : nullptr, data, size, 2);
    fake::reset();
    symbol_table symbols = core_symbol_table();
    load_options opt;
    opt.dry_run = true;
    opt.params = size > 1 && (data[1] & 1) ? "numdummies=3 bogus=1 flag" : "";
    if (size > 0 && data[0] == 'G')
        opt.verify_signature = [](std::span<const uint8_t> module,
                                  const module_signature_part &sig) {
            std::string why;
            return check_module_signature(module, sig, SIGNING_CERT, why);
        };
    loaded_module m;
    std::string error;
    (void)load_module(file, opt, symbols, m, error);
    if (low_mappings_live() != 0)
        __builtin_trap();
    return 0;
}
