// Runs a host tool for the command-line tests and collects what it left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct tool_run {
    int status;
    std::string stderr_text;
};

// Runs the command line (already quoted) with stderr captured.
tool_run run_tool(const std::string &command, const std::filesystem::path &dir);

// A fresh empty directory for one test.
std::filesystem::path scratch_dir(const std::string &name);

void write_bytes(const std::filesystem::path &p, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_bytes(const std::filesystem::path &p);
