// The three jobs of modpost (see modpost_main.cpp). Each prints its
// findings on stderr and returns the process exit status.
#pragma once

#include "tools/modpost/manifest.h"

#include <string>
#include <vector>

struct modpost_options {
    std::string name;
    std::string manifest;
    std::vector<std::string> depends;
    std::string exports;
    std::string out;
    std::vector<std::string> includes;
    std::string input;
};

int modpost_generate(const modpost_options &opt);
int modpost_check(const modpost_options &opt);
int modpost_core_table(const modpost_options &opt);

// The manifests a module links against: the core's first, then its
// dependencies' export lists in order; and its own export list.
struct link_manifests {
    manifest core;
    std::vector<manifest> depends;
    manifest own; // module empty when the module exports nothing
};
int load_link_manifests(const modpost_options &opt, link_manifests &out, std::string &error);

// The manifest that exports a symbol (core first), or nullptr.
const manifest *exporter_of(const link_manifests &m, const std::string &symbol);

// Why an undefined symbol outside every manifest cannot be linked.
std::string unresolved_reason(const std::string &symbol);

// s as a C string literal, quotes and backslashes escaped.
std::string quoted(const std::string &s);

// Writes text to path through a temporary file; false on failure.
bool write_file_atomically(const std::string &path, const std::string &text);
