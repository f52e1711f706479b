// Export manifests: the kernel core's list of exported symbols, and each
// exporting module's list, in one text format.
//
//   # comment
//   %module <name>              who exports the symbols (required, first)
//   %vermagic <text>            version magic of the kernel core (core only)
//   <symbol> <prototype>;       one export; the prototype may run over
//                               several lines and ends at the ';'
//
// A symbol's version checksum is the CRC-32 of its normalised prototype, so
// an edit to a prototype changes the checksum that importers were built with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct manifest_symbol {
    std::string name;
    std::string prototype; // as written, without the ';'
    uint32_t crc;
};

struct manifest {
    std::string path;
    std::string module;
    std::string vermagic;
    std::vector<manifest_symbol> symbols;
};

// Whitespace runs become one space; no space is kept next to * & ( ) [ ] ,
// and the trailing ';' is dropped.
std::string normalise_prototype(std::string_view prototype);
uint32_t prototype_crc(std::string_view prototype);

// 0 on success; otherwise -1 with "path:line: reason" in error.
int parse_manifest(std::string_view text, const std::string &path, manifest &out,
                   std::string &error);
int read_manifest(const std::string &path, manifest &out, std::string &error);

const manifest_symbol *find_symbol(const manifest &m, std::string_view name);
