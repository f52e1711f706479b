// Stand-in for the command-line routines the console uses, built only while
// loader/cmdline.cpp is absent from the tree.
#include "boot/boot_params.h"
#include "loader/cmdline.h"
#include "loader/phys_mem.h"

#include <string>

extern "C" int find_option_value(const char *option, char *buffer, int size) {
    uint64_t addr =
        uint64_t(active_boot_params->ext_cmd_line_ptr) << 32 | active_boot_params->hdr.cmd_line_ptr;
    // Without a command line the buffer is left unwritten, unlike the case of an option that is
    // not found, which stores an empty string.
    if (!addr)
        return -1;
    const char *p = static_cast<const char *>(phys_ptr(addr, 1));
    std::string line = p ? p : "";
    std::string key = std::string(option) + "=";
    int result = -1;
    std::string value;
    size_t i = 0;
    while (i < line.size()) {
        // Every byte up to 0x20 separates words. The unsigned cast keeps bytes from 0x80 up inside
        // a word where char is signed.
        while (i < line.size() && static_cast<unsigned char>(line[i]) <= 0x20)
            ++i;
        size_t start = i;
        while (i < line.size() && static_cast<unsigned char>(line[i]) > 0x20)
            ++i;
        std::string word = line.substr(start, i - start);
        // The scan goes on after a match, so the last one wins: "a=1 a=2" yields "2".
        if (word.compare(0, key.size(), key) == 0) {
            value = word.substr(key.size());
            // This is the full length, even if the buffer holds less: "abcdef" with size 4 stores
            // "abc" and returns 6, which lets a caller notice the cut.
            result = static_cast<int>(value.size());
        }
    }
    if (size > 0) {
        size_t keep = value.size() < size_t(size - 1) ? value.size() : size_t(size - 1);
        value.copy(buffer, keep);
        buffer[keep] = 0;
    }
    return result;
}

extern "C" uint64_t parse_unsigned_auto(const char *text, char **end, unsigned int base) {
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (base == 0) {
        // A hex digit must follow the prefix. "0xg" is otherwise read as octal: value 0, with end
        // at the "x".
        if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex(text[2])) {
            base = 16;
            text += 2;
        } else {
            base = text[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    uint64_t value = 0;
    for (;; ++text) {
        char c = *text;
        unsigned d = c >= '0' && c <= '9'   ? unsigned(c - '0')
                     : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                            : 99;
        // The 99 given to other characters ends the number in bases 8, 10 and 16, as does a digit
        // too large for the base, such as 8 in octal.
        if (d >= base)
            break;
        value = value * base + d;
    }
    if (end)
        *end = const_cast<char *>(text);
    return value;
}
