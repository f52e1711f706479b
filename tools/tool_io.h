// File input and all-or-nothing output for the host tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using byte_buffer = std::vector<uint8_t>;

std::string read_file(const std::string &path, byte_buffer &out);

// Output staged in a temporary file beside its target; commit renames it
// into place. An output that is never committed is removed.
struct staged_output {
    std::string path;
    std::string temp;
};

// The rule of every host tool: a refused run leaves no file under an
// output's name, neither a new one nor one an earlier run left. Called on
// each output of a run that fails after its outputs are named.
void remove_output(const std::string &path);

std::string stage_output(const std::string &path, const byte_buffer &bytes, staged_output &out);
std::string commit_output(const staged_output &s);
void discard_output(const staged_output &s);
