// The module files the build made, for the tests that load them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string module_path(const std::string &name) {
    return std::string(MODULE_DIR) + "/" + name + ".ko";
}

inline std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> read_module(const std::string &name) {
    return read_file(module_path(name));
}
