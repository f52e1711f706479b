// A plain version of the command-line routines: whole words separated by
// bytes up to 0x20, no scan window, enough for the options the tests use.
#include "boot/boot_params.h"
#include "loader/cmdline.h"
#include "loader/phys_mem.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string command_line() {
    std::string s;
    uint64_t a = command_line_address();
    if (!a)
        return s;
    for (;; a++) {
        const char *c = phys_as<const char>(a);
        if (!c || !*c)
            break;
        s += *c;
    }
    return s;
}

std::vector<std::pair<size_t, std::string>> words(const std::string &s) {
    std::vector<std::pair<size_t, std::string>> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (unsigned char)s[i] <= 0x20)
            i++;
        size_t b = i;
        while (i < s.size() && (unsigned char)s[i] > 0x20)
            i++;
        if (i > b)
            out.push_back({b, s.substr(b, i - b)});
    }
    return out;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

const char *detect_base(const char *s, unsigned *base) {
    if (*base == 0) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit((unsigned char)s[2])) {
            *base = 16;
            return s + 2;
        }
        *base = s[0] == '0' ? 8 : 10;
    } else if (*base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return s + 2;
    }
    return s;
}

} // namespace

extern "C" {

uint64_t command_line_address(void) {
    if (!active_boot_params)
        return 0;
    return active_boot_params->hdr.cmd_line_ptr | (uint64_t)active_boot_params->ext_cmd_line_ptr
                                                      << 32;
}

int find_option_flag(const char *option) {
    if (!command_line_address())
        return -1;
    for (auto &w : words(command_line()))
        if (w.second == option)
            return (int)w.first + 1;
    return 0;
}

int find_option_value(const char *option, char *buffer, int size) {
    if (!command_line_address())
        return -1;
    int result = -1;
    std::string value;
    std::string prefix = std::string(option) + "=";
    for (auto &w : words(command_line()))
        if (w.second.compare(0, prefix.size(), prefix) == 0) {
            value = w.second.substr(prefix.size());
            result = (int)value.size();
        }
    if (size > 0) {
        size_t n = std::min(value.size(), (size_t)size - 1);
        std::memcpy(buffer, value.data(), n);
        buffer[n] = 0;
    }
    return result;
}

char *skip_whitespace(const char *text) {
    while (isspace((unsigned char)*text))
        text++;
    return const_cast<char *>(text);
}

char *split_next_param(char *text, char **param, char **value) {
    bool quoted = false;
    if (*text == '"') {
        text++;
        quoted = true;
    }
    char *p = text;
    bool in_quote = quoted;
    char *eq = nullptr;
    while (*p && (in_quote || !isspace((unsigned char)*p))) {
        if (*p == '"')
            in_quote = !in_quote;
        else if (*p == '=' && !eq && p != text)
            eq = p;
        p++;
    }
    *param = text;
    *value = nullptr;
    if (eq) {
        *eq = 0;
        *value = eq + 1;
        if (**value == '"') {
            (*value)++;
            if (p[-1] == '"')
                p[-1] = 0;
        }
    } else if (quoted && p > text && p[-1] == '"') {
        p[-1] = 0;
    }
    if (!*p)
        return p;
    *p++ = 0;
    return skip_whitespace(p);
}

uint64_t parse_unsigned_auto(const char *text, char **end, unsigned base) {
    const char *s = detect_base(text, &base);
    uint64_t v = 0;
    for (; digit_value(*s) < (int)base; s++)
        v = v * base + digit_value(*s);
    if (end)
        *end = const_cast<char *>(s);
    return v;
}

int parse_unsigned_checked(const char *text, unsigned base, uint64_t *out) {
    if (*text == '+')
        text++;
    const char *s = detect_base(text, &base);
    const char *start = s;
    unsigned __int128 v = 0;
    bool overflow = false;
    for (; digit_value(*s) < (int)base; s++) {
        if (!overflow)
            v = v * base + digit_value(*s);
        if (v > UINT64_MAX)
            overflow = true;
    }
    if (overflow)
        return -34;
    if (s == start)
        return -22;
    if (*s == '\n')
        s++;
    if (*s)
        return -22;
    *out = (uint64_t)v;
    return 0;
}

uint64_t parse_size_suffix(const char *text, char **end) {
    char *e;
    uint64_t v = parse_unsigned_auto(text, &e, 0);
    static const char suffixes[] = "KMGTPE";
    for (int i = 0; i < 6; i++)
        if (toupper((unsigned char)*e) == suffixes[i]) {
            v <<= 10 * (i + 1);
            e++;
            break;
        }
    if (end)
        *end = e;
    return v;
}
}
