// A whole load-option record as some firmware passes it for load options:
// attributes, path-list length, description, path list (one 8-byte media
// node, then the end node), then the optional data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> load_option_record(uint32_t attributes, const std::u16string &optional,
                                               int16_t path_length_error = 0,
                                               const std::u16string &description = u"Boot") {
    std::vector<uint8_t> r;
    auto put16 = [&](uint16_t v) {
        r.push_back(uint8_t(v));
        r.push_back(uint8_t(v >> 8));
    };
    for (int i = 0; i < 4; i++)
        r.push_back(uint8_t(attributes >> (8 * i)));
    put16(uint16_t(4 + 8 + path_length_error)); // one 8-byte node, then the end node
    for (char16_t c : description)
        put16(c);
    put16(0);
    r.insert(r.end(), {0x04, 0x01, 8, 0, 0xaa, 0xbb, 0xcc, 0xdd}); // media node
    r.insert(r.end(), {0x7f, 0xff, 4, 0});                         // end of path
    for (char16_t c : optional)
        put16(c);
    return r;
}
