// mkpayload CORE.ELF RELOCS PAYLOAD.BIN INFO.H [UNPACKED.BIN]
// Packs the stripped core and its relocation lists into the image's payload
// and writes the header of its sizes; optionally also the unpacked bytes
// (what the loader's decompression yields), for tests.
#include <cstdio>

#include "tools/elf64_reader.h"
#include "tools/payload_builder.h"
#include "tools/tool_io.h"

// Reads and parses the core, builds the payload in memory, then writes the outputs in two rounds:
// all are staged before the first is committed. A failure in any step after the argument check
// goes through fail, which removes every named output, so a failed run is not meant to leave a
// mixed set behind.
int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: mkpayload CORE.ELF RELOCS PAYLOAD.BIN INFO.H [UNPACKED.BIN]\n");
        return 2;
    }
    const std::string core_path = argv[1], lists_path = argv[2];
    // The order here must match that of contents below, since the two are paired by index.
    std::vector<std::string> outs{argv[3], argv[4]};
    if (argc == 6)
        outs.push_back(argv[5]);
    auto fail = [&](const std::string &what, const std::string &why) {
        fprintf(stderr, "mkpayload: %s: %s\n", what.c_str(), why.c_str());
        for (const std::string &o : outs)
            remove_output(o);
        return 1;
    };

    std::vector<uint8_t> core_bytes, lists;
    std::string err = read_file(core_path, core_bytes);
    if (!err.empty())
        return fail(core_path, err);
    if (!(err = read_file(lists_path, lists)).empty())
        return fail(lists_path, err);
    elf_file core;
    // The bytes are moved into the parser, so core_bytes must not be used after this.
    if (!(err = elf_parse(std::move(core_bytes), core)).empty())
        return fail(core_path, err);
    payload_result r;
    if (!(err = build_payload(core, lists, r)).empty())
        return fail(core_path, err);

    std::vector<std::vector<uint8_t>> contents{
        r.payload, std::vector<uint8_t>(r.info_header.begin(), r.info_header.end())};
    if (argc == 6)
        contents.push_back(r.unpacked);
    std::vector<staged_output> staged(outs.size());
    for (size_t i = 0; i < outs.size(); i++) {
        if (!(err = stage_output(outs[i], contents[i], staged[i])).empty()) {
            // Drops what was staged before the failure: if the third output fails, i is 2 and
            // entries 0 and 1 are discarded.
            for (size_t j = 0; j < i; j++)
                discard_output(staged[j]);
            return fail(outs[i], err);
        }
    }
    for (size_t i = 0; i < outs.size(); i++)
        if (!(err = commit_output(staged[i])).empty()) {
            // Discards the outputs still waiting; those already committed are removed by name in
            // fail.
            for (size_t j = i + 1; j < outs.size(); j++)
                discard_output(staged[j]);
            return fail(outs[i], err);
        }
    return 0;
}
