// Takes the shim's own "shim.<name>[=value]" words out of the command line and reads their values.
#include "shim_options.h"

namespace {
// Walks the command line once, word by word. A word starting with "shim." goes to take_option,
// which matches its name with after and stores the parsed value in the options; other words are
// joined by single spaces in out. The first shim word that cannot be taken ends the walk, and
// options set before it keep their new values.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Word [w, end) starts with prefix; returns the rest or null.
const char *after(const char *w, const char *end, const char *prefix) {
    // The end test comes before the read, so a word shorter than the prefix is not read past. A
    // word equal to the prefix yields end.
    for (; *prefix; prefix++, w++)
        if (w == end || *w != *prefix)
            return nullptr;
    return w;
}

// Hexadecimal with 0x, else decimal; the whole of [p, end) must be a number.
bool parse_number64(const char *p, const char *end, uint64_t &out) {
    uint64_t v = 0;
    unsigned base = 10;
    // A bare "0x" stays decimal here and is refused at the x.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (p == end)
        return false;
    for (; p < end; p++) {
        unsigned d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            return false;
        // Overflow checks without a 64-bit division (no runtime library here).
        const uint64_t most = base == 16 ? ~uint64_t{0} >> 4 : ~uint64_t{0} / 10;
        // The first test keeps v * base in range, the second catches a wrap from the last digit:
        // 18446744073709551615 passes, 18446744073709551616 would wrap to 0 and is refused.
        if (v > most || v * base + d < v * base)
            return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// Writes out only on success, so a refused value leaves the option as it was.
bool parse_number(const char *p, const char *end, uint32_t &out) {
    uint64_t v;
    if (!parse_number64(p, end, v) || v > 0xffffffffu)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool take_option(const char *w, const char *end, shim_options &opt) {
    const char *v;
    uint32_t n;
    if ((v = after(w, end, "shim.entry="))) {
        if (!parse_number(v, end, n) || (n != 32 && n != 64))
            return false;
        opt.entry = n;
    } else if ((v = after(w, end, "shim.load="))) {
        if (!parse_number(v, end, opt.load))
            return false;
    } else if ((v = after(w, end, "shim.core="))) {
        if (!parse_number(v, end, opt.core))
            return false;
    } else if ((v = after(w, end, "shim.voff="))) {
        if (!parse_number(v, end, opt.voff))
            return false;
    } else if (after(w, end, "shim.la57") == end) {
        // Flags must match the whole word: "shim.la57=1" is refused.
        opt.la57 = true;
    } else if (after(w, end, "shim.copy4k") == end) {
        opt.copy4k = true;
    } else if (after(w, end, "shim.vga") == end) {
        opt.vga = true;
    } else if ((v = after(w, end, "shim.e820_ram="))) {
        const char *comma = v;
        while (comma < end && *comma != ',')
            comma++;
        // Size 0 is refused because fill_e820 takes it to mean that there is no extra entry.
        if (comma == end || !parse_number64(v, comma, opt.extra_ram_start) ||
            !parse_number64(comma + 1, end, opt.extra_ram_size) || !opt.extra_ram_size)
            return false;
    } else if ((v = after(w, end, "shim.setup_data="))) {
        while (v < end) {
            const char *comma = v;
            while (comma < end && *comma != ',')
                comma++;
            // Repeated setup_data words add to the same array. An empty item fails, as in "1,,2",
            // but a trailing comma passes.
            if (opt.setup_data_count == SHIM_MAX_SETUP_DATA || !parse_number(v, comma, n))
                return false;
            opt.setup_data[opt.setup_data_count++] = n;
            v = comma < end ? comma + 1 : end;
        }
    } else {
        return false;
    }
    return true;
}
} // namespace

const char *parse_shim_cmdline(const char *cmdline, bool skip_first, shim_options &opt, char *out,
                               size_t out_size) {
    size_t n = 0;
    bool first = true;
    const char *p = cmdline;
    while (*p) {
        while (is_space(*p))
            p++;
        if (!*p)
            break;
        const char *w = p;
        while (*p && !is_space(*p))
            p++;
        if (first && skip_first) {
            first = false;
            continue;
        }
        first = false;
        if (after(w, p, "shim.")) {
            // The returned w points into cmdline, so as a string it runs on to the end of the
            // line.
            if (!take_option(w, p, opt))
                return w;
            continue;
        }
        // Both length tests keep a byte for the NUL, so out_size must be at least 1 and longer
        // text is cut off.
        if (n && n + 1 < out_size)
            out[n++] = ' ';
        for (const char *c = w; c < p && n + 1 < out_size; c++)
            out[n++] = *c;
    }
    out[n] = 0;
    return nullptr;
}
