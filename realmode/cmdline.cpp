// Option lookups on the kernel command line from the setup code, read through FS.
#include "realmode/cmdline.h"

#include "realmode/boot_record.h"
#include "realmode/seg_mem.h"

// The scan ends at the NUL or at the end of the 64 KiB window that begins
// at the command line's address with its low 4 bits cleared.
constexpr uint32_t WINDOW_END = 0x10000;

static bool is_separator(uint8_t c) {
    return c <= ' ';
}

static bool reachable(uint32_t cmdline) {
    return cmdline && cmdline < RM_LOW_MEMORY_END;
}

int rm_cmdline_value(uint32_t cmdline, const char *option, char *buf, int size) {
    if (!reachable(cmdline))
        return -1;
    enum { BETWEEN, MATCHING, SKIPPING, COPYING } state = BETWEEN;
    const char *opt = option;
    char *out = buf;
    int len = -1;

    rm_set_fs(uint16_t(cmdline >> 4));
    for (uint32_t off = cmdline & 0xf; off < WINDOW_END; ++off) {
        uint8_t c = rm_rdfs8(uint16_t(off));
        if (!c)
            break;
        switch (state) {
        case BETWEEN:
            if (is_separator(c))
                break;
            opt = option;
            if (c == '=' && !*opt) {
                out = buf;
                len = 0;
                state = COPYING;
            } else if (c == uint8_t(*opt)) {
                ++opt;
                state = MATCHING;
            } else {
                state = SKIPPING;
            }
            break;
        case MATCHING:
            if (c == '=' && !*opt) {
                out = buf;
                len = 0;
                state = COPYING;
            } else if (is_separator(c)) {
                state = BETWEEN;
            } else if (c == uint8_t(*opt)) {
                ++opt;
            } else {
                state = SKIPPING;
            }
            break;
        case SKIPPING:
            if (is_separator(c))
                state = BETWEEN;
            break;
        case COPYING:
            if (is_separator(c)) {
                state = BETWEEN;
            } else {
                if (len < size - 1)
                    *out++ = char(c);
                ++len;
            }
            break;
        }
    }
    if (size)
        *out = '\0';
    return len;
}

int rm_cmdline_flag(uint32_t cmdline, const char *option) {
    if (!reachable(cmdline))
        return -1;
    enum { BETWEEN, MATCHING, SKIPPING } state = BETWEEN;
    const char *opt = option;
    uint32_t start = cmdline & 0xf;
    int pos = 0;

    rm_set_fs(uint16_t(cmdline >> 4));
    for (uint32_t off = start; off < WINDOW_END; ++off) {
        uint8_t c = rm_rdfs8(uint16_t(off));
        switch (state) {
        case BETWEEN:
            if (!c)
                return 0;
            if (is_separator(c))
                break;
            pos = int(off - start + 1);
            opt = option;
            if (*opt && c == uint8_t(*opt)) {
                ++opt;
                state = MATCHING;
            } else {
                state = SKIPPING;
            }
            break;
        case MATCHING:
            if (!*opt) {
                if (is_separator(c))
                    return pos;
                state = SKIPPING;
            } else if (!c) {
                return 0;
            } else if (is_separator(c)) {
                // A word that is only a prefix of the option ends here; the
                // next word is a candidate again.
                state = BETWEEN;
            } else if (c == uint8_t(*opt)) {
                ++opt;
            } else {
                state = SKIPPING;
            }
            break;
        case SKIPPING:
            if (!c)
                return 0;
            if (is_separator(c))
                state = BETWEEN;
            break;
        }
    }
    return 0;
}

uint32_t rm_cmdline_ptr(void) {
    return rm_boot_params.hdr.cmd_line_ptr;
}
