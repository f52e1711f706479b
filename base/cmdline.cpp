// Command-line option lookups, the tokenizer and the number parsers of the loader and the stub.
#include "base/cmdline.h"

#include "base/cmdline_scan.h"
#include "base/ctype.h"
#include "base/phys_mem.h"
#include "boot/boot_params.h"

namespace {

constexpr int ERR_INVALID = -22;
constexpr int ERR_RANGE = -34;

constexpr uint64_t SCAN_WINDOW = 0x10000;

// Bytes a lookup may read from addr. Counting them, rather than comparing
// against an end address, stays right for a window that would wrap past 2^64.
uint64_t scan_window_length(uint64_t addr) {
    return SCAN_WINDOW - (addr & 0xf);
}

// The native seam maps every address; only a host fixture can leave a byte
// unmapped, and that reads as the end of the line.
uint8_t cmdline_byte(uint64_t addr) {
    const uint8_t *p = phys_as<const uint8_t>(addr, 1);
    return p ? *p : 0;
}

} // namespace

extern "C" {

uint64_t command_line_address(void) {
    return static_cast<uint64_t>(active_boot_params->ext_cmd_line_ptr) << 32 |
           active_boot_params->hdr.cmd_line_ptr;
}

int find_option_value_in(uint64_t cmdline, const char *option, char *buffer, int bufsize) {
    if (!cmdline)
        return -1;
    return scan_command_line([cmdline](uint64_t i) { return cmdline_byte(cmdline + i); },
                             scan_window_length(cmdline), option, cmdline_lookup::value, buffer,
                             bufsize);
}

int find_option_flag_in(uint64_t cmdline, const char *option) {
    if (!cmdline)
        return -1;
    return scan_command_line([cmdline](uint64_t i) { return cmdline_byte(cmdline + i); },
                             scan_window_length(cmdline), option, cmdline_lookup::flag, nullptr, 0);
}

int find_option_value(const char *option, char *buffer, int bufsize) {
    return find_option_value_in(command_line_address(), option, buffer, bufsize);
}

int find_option_flag(const char *option) {
    return find_option_flag_in(command_line_address(), option);
}

char *skip_whitespace(const char *text) {
    while (ctype_is_space(*text))
        text++;
    return const_cast<char *>(text);
}

char *split_next_param(char *text, char **param, char **value) {
    bool in_quote = false;
    bool quoted = false;
    if (*text == '"') {
        text++;
        in_quote = quoted = true;
    }
    if (!*text) {
        *param = text;
        *value = nullptr;
        return text;
    }
    if (!in_quote && ctype_is_space(*text)) {
        *text = '\0';
        *param = text;
        *value = nullptr;
        return skip_whitespace(text + 1);
    }

    // The token is at least one character long from here on.
    unsigned long i;
    unsigned long equals = 0;
    for (i = 0; text[i]; i++) {
        if (ctype_is_space(text[i]) && !in_quote)
            break;
        if (!equals && i > 0 && text[i] == '=')
            equals = i;
        if (text[i] == '"')
            in_quote = !in_quote;
    }
    bool at_end = !text[i];

    *param = text;
    *value = nullptr;
    bool strip_last_quote = quoted;
    if (equals) {
        text[equals] = '\0';
        *value = text + equals + 1;
        if (**value == '"') {
            (*value)++;
            strip_last_quote = true;
        }
    }
    if (strip_last_quote && text[i - 1] == '"')
        text[i - 1] = '\0';

    if (at_end)
        return text + i;
    text[i] = '\0';
    return skip_whitespace(text + i + 1);
}

bool list_has_word(const char *list, const char *word) {
    unsigned long wlen = 0;
    while (word[wlen])
        wlen++;
    while (*list) {
        unsigned long k = 0;
        // Stops at the list's NUL too, since the word holds none.
        while (k < wlen && list[k] == word[k])
            k++;
        if (k == wlen && (list[k] == ',' || !list[k]))
            return true;
        while (*list && *list != ',')
            list++;
        if (*list == ',')
            list++;
    }
    return false;
}

uint64_t parse_unsigned_auto(const char *text, char **end, unsigned base) {
    const char *e;
    uint64_t value = read_unsigned(text, &e, base);
    if (end)
        *end = const_cast<char *>(e);
    return value;
}

int64_t parse_signed_auto(const char *text, char **end, unsigned base) {
    if (*text == '-')
        return static_cast<int64_t>(0 - parse_unsigned_auto(text + 1, end, base));
    return static_cast<int64_t>(parse_unsigned_auto(text, end, base));
}

int parse_unsigned_checked(const char *text, unsigned base, uint64_t *out) {
    const char *s = text;
    if (*s == '+')
        s++;
    base = detect_number_base(&s, base);
    const char *digits = s;
    uint64_t value = 0;
    bool overflow = false;
    for (unsigned d; (d = digit_value(*s)) < base; s++) {
        // Below 2^60 nothing times 16 plus 15 can overflow; bases above 16
        // always take the exact test.
        if (base > 16 || value > 0x0fffffffffffffffull) {
            if (value > (UINT64_MAX - d) / base)
                overflow = true;
        }
        value = value * base + d;
    }
    if (overflow)
        return ERR_RANGE;
    if (s == digits)
        return ERR_INVALID;
    if (*s == '\n')
        s++;
    if (*s)
        return ERR_INVALID;
    *out = value;
    return 0;
}

uint64_t parse_size_suffix(const char *text, char **end) {
    char *e;
    uint64_t value = parse_unsigned_auto(text, &e, 0);
    unsigned shift = 0;
    switch (*e) {
    case 'E':
    case 'e':
        shift = 60;
        break;
    case 'P':
    case 'p':
        shift = 50;
        break;
    case 'T':
    case 't':
        shift = 40;
        break;
    case 'G':
    case 'g':
        shift = 30;
        break;
    case 'M':
    case 'm':
        shift = 20;
        break;
    case 'K':
    case 'k':
        shift = 10;
        break;
    }
    // A suffix counts only after digits: "K" alone is no number, and the
    // end stays at its start so that callers see nothing was read.
    if (shift && e != text) {
        // A size that does not fit would wrap to a small or zero one;
        // the largest size is the honest reading.
        value = value > (UINT64_MAX >> shift) ? UINT64_MAX : value << shift;
        e++;
    }
    if (end)
        *end = e;
    return value;
}

int parse_int_item(char **text, int *out) {
    if (!*text || !**text)
        return 0;
    const char *s = *text;
    bool negative = *s == '-';
    if (negative)
        s++;
    char *e;
    uint64_t v = parse_unsigned_auto(s, &e, 0);
    if (e == s)
        return 0;
    if (out)
        *out = static_cast<int>(negative ? 0 - v : v);
    *text = e;
    if (*e == ',') {
        (*text)++;
        return 2;
    }
    if (*e == '-')
        return 3;
    return 1;
}

char *parse_int_list(const char *text, int n, int *ints) {
    char *s = const_cast<char *>(text);
    bool counting = n == 0;
    // 64-bit so that long ranges cannot overflow the index.
    int64_t i = 1;
    int64_t count;
    for (;;) {
        if (!counting && i >= n) {
            count = i - 1;
            break;
        }
        int a;
        int r = parse_int_item(&s, &a);
        if (r == 0) {
            count = i - 1;
            break;
        }
        ints[counting ? 0 : i] = a;
        if (r == 1) {
            count = i;
            break;
        }
        if (r == 2) {
            i++;
            continue;
        }
        // A range a-b: a .. b-1 go in here, b is read again as the next item.
        s++;
        int b = static_cast<int>(parse_signed_auto(s, nullptr, 0));
        if (b < a) {
            count = i - 1;
            break;
        }
        int64_t span = static_cast<int64_t>(b) - a;
        for (int64_t k = 0; k < span && i + k < n; k++)
            ints[i + k] = static_cast<int>(a + k);
        i += span;
    }
    // A range may run past the last slot; the count never claims more
    // values than the array holds.
    if (n > 0 && count > n - 1)
        count = n - 1;
    ints[0] = count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    return s;
}
}
