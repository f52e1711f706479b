// Arbitrary format strings against stub_snprintf.
//
// Input: two bytes choose the buffer size (0-511), the rest (at most 64
// bytes) is the format. Every conversion consumes at most one argument per
// format byte ('*' or the conversion character), so 64 arguments always
// cover what a format can ask for. Each argument is a pointer that is valid
// as narrow text and as UTF-16 text at once (or null), so any conversion may
// read it. The texts live in two mappings whose addresses have the low 32 bits
// 0 and 0x80000000, so the same arguments read as ints give small widths and
// values and ones near INT32_MIN.
//
// Checks: nothing is stored outside the buffer (exactly sized heap block,
// null when the size is 0), the text is terminated at min(result, size - 1),
// the result does not depend on the size, a cut output is a prefix of the
// full output except for a multi-byte character replaced by NUL, and a call
// stays fast whatever widths the format names.
#include "base/vsprintf.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t MAX_FORMAT = 64;
constexpr size_t MAPPING = 1 << 16;
constexpr size_t TEXT_UNITS = 320;
constexpr unsigned char FILL = 0xa5;

// Narrow bytes and UTF-16 units of every kind; a few inner 0 units end the
// texts that start before them early.
void fill_text(uint16_t *t) {
    static const uint16_t pattern[] = {
        'A',    'b',    '%',    0x00e9, 0x20ac, 0xd83d, 0xde00, 0xdc00, 0xd800, 'x',
        0x07ff, 0x0800, 0xffff, 0xdbff, 0xdfff, 0x0080, 0x007f, 0x4141, 0xd800, 0xd800,
        0xdc00, 0x00ff, 0xff00, 'z',    0x0101, 0xe9e9, 0x3dd8, 0x00de, 0x0a0d, 0,
    };
    constexpr size_t n = sizeof pattern / sizeof pattern[0];
    for (size_t i = 0; i + 1 < TEXT_UNITS; i++)
        t[i] = pattern[(i * 7 + i / n) % n];
    t[TEXT_UNITS - 1] = 0;
}

uint16_t fallback_text[2][TEXT_UNITS];

uint16_t *map_text(uintptr_t where, int which) {
    void *p = mmap(reinterpret_cast<void *>(where), MAPPING, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    uint16_t *t = p == MAP_FAILED ? fallback_text[which] : static_cast<uint16_t *>(p);
    fill_text(t);
    return t;
}

void *args[MAX_FORMAT];

void set_up_arguments() {
    uint16_t *small = map_text(0x600000000000ull, 0);
    uint16_t *negative = map_text(0x600080000000ull, 1);
    // Even byte offsets, so every pointer is aligned for UTF-16 reads.
    static const unsigned offsets[] = {0,  2,  4,  6,  8,   10,  12,  16,  20,  24,  32,
                                       40, 48, 64, 80, 100, 128, 160, 200, 256, 300, 400};
    constexpr size_t n = sizeof offsets / sizeof offsets[0];
    for (size_t i = 0; i < MAX_FORMAT; i++) {
        const char *base = reinterpret_cast<const char *>(i % 8 == 0 ? negative : small);
        args[i] = i % 8 == 7 ? nullptr : const_cast<char *>(base + offsets[i % n]);
    }
}

#define ARGS8(b)                                                                                   \
    args[b + 0], args[b + 1], args[b + 2], args[b + 3], args[b + 4], args[b + 5], args[b + 6],     \
        args[b + 7]

int format(char *buf, size_t size, const char *fmt) {
    return stub_snprintf(buf, size, fmt, ARGS8(0), ARGS8(8), ARGS8(16), ARGS8(24), ARGS8(32),
                         ARGS8(40), ARGS8(48), ARGS8(56));
}

[[noreturn]] void fail(const char *why, const char *fmt, size_t size) {
    fprintf(stderr, "stub_vsnprintf: %s (size %zu, format \"%s\")\n", why, size, fmt);
    abort();
}

unsigned utf8_length(unsigned char lead) {
    return lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
}

void check_against_full(const unsigned char *cut, size_t size, int len, const char *fmt) {
    size_t full_size = static_cast<size_t>(len) + 1;
    auto *full = static_cast<unsigned char *>(malloc(full_size));
    if (format(reinterpret_cast<char *>(full), full_size, fmt) != len)
        fail("result depends on the buffer size", fmt, size);
    if (full[len] != 0)
        fail("full output not terminated", fmt, size);
    size_t end = static_cast<size_t>(len) < size - 1 ? static_cast<size_t>(len) : size - 1;
    for (size_t i = 0; i < end; i++) {
        if (cut[i] == full[i])
            continue;
        // Only a multi-byte character that does not fit whole before the
        // last byte may differ: NUL in its place, nothing stored after it.
        unsigned n = utf8_length(full[i]);
        if (cut[i] != 0 || n == 1 || i + n < size)
            fail("cut output differs from the full output", fmt, size);
        for (size_t j = i + 1; j < end; j++)
            if (cut[j] != FILL)
                fail("bytes stored after a cut character", fmt, size);
        break;
    }
    free(full);
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_up_arguments();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
    if (n < 2)
        return 0;
    size_t size = data[0] | (static_cast<size_t>(data[1] & 1) << 8);
    size_t fmt_len = n - 2 < MAX_FORMAT ? n - 2 : MAX_FORMAT;
    auto *fmt = static_cast<char *>(malloc(fmt_len + 1));
    memcpy(fmt, data + 2, fmt_len);
    fmt[fmt_len] = 0;

    auto *buf = size ? static_cast<unsigned char *>(malloc(size)) : nullptr;
    if (buf)
        memset(buf, FILL, size);
    // Processor time of this thread, not the wall clock: on a loaded machine
    // the run may wait its turn for longer than the call itself takes.
    const double start = thread_seconds();
    int len = format(reinterpret_cast<char *>(buf), size, fmt);
    if (thread_seconds() - start > 1.0)
        fail("a single call took more than a second", fmt, size);

    if (len < 0)
        fail("negative result", fmt, size);
    if (size) {
        size_t end = static_cast<size_t>(len) < size - 1 ? static_cast<size_t>(len) : size - 1;
        if (buf[end] != 0)
            fail("output not terminated at min(result, size - 1)", fmt, size);
        if (len < (1 << 16))
            check_against_full(buf, size, len, fmt);
    }
    free(buf);
    free(fmt);
    return 0;
}
