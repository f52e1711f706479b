// Fuzzes the number parsers on NUL-terminated copies sized to the text, and
// checks them against each other and against exact arithmetic.
//
// Input: base selector, integer-list size (mod 12), then the text.
#include "base/cmdline.h"
#include "tests/fuzz/fuzz_fail.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// One input byte picks the base and another the list size, and the bytes after them, cut at the
// first NUL, become the text that three independent checks share. Each check works out the
// expected result from an earlier parse or from its own arithmetic, and stops the run through fail
// on a mismatch. End pointers must stay between the text's start and its NUL. Bases are mostly
// common ones, but bytes from 192 up reach 0 to 39, including 1 and values above 36.
unsigned pick_base(uint8_t b) {
    static const unsigned common[] = {0, 8, 10, 16, 2, 36};
    return b < 192 ? common[b % 6] : b % 40;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void check_unsigned(const char *text, size_t len, unsigned base) {
    const char *end_of_text = text + len;
    char *end = nullptr;
    uint64_t v = parse_unsigned_auto(text, &end, base);
    if (end < text || end > end_of_text)
        fail("parse_unsigned_auto end out of range");
    if (parse_unsigned_auto(text, nullptr, base) != v)
        fail("parse_unsigned_auto depends on end");

    // Negation is modulo 2^64: "-5" gives 0 - 5, which the cast turns into -5.
    if (text[0] == '-') {
        char *e2 = nullptr;
        if (parse_signed_auto(text, &e2, base) !=
                static_cast<int64_t>(0 - parse_unsigned_auto(text + 1, nullptr, base)) ||
            e2 < text || e2 > end_of_text)
            fail("parse_signed_auto is not the negated unsigned parse");
    }

    // The checked parser: the same digits, exact overflow detection.
    const char *s = text[0] == '+' ? text + 1 : text;
    char *digits_end = nullptr;
    uint64_t wrapped = parse_unsigned_auto(s, &digits_end, base);
    const char *digits = s;
    // In base 0 the prefix counts only before a hex digit, so "0xg" is judged as octal "0"
    // followed by junk.
    bool prefix = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (prefix && (base == 16 || (base == 0 && is_hex_digit(s[2]))))
        digits = s + 2;
    unsigned real_base = base;
    if (base == 0)
        real_base = digits != s ? 16 : (s[0] == '0' ? 8 : 10);
    unsigned __int128 exact = 0;
    bool overflow = false;
    for (const char *d = digits; d < digits_end; d++) {
        unsigned dv = *d <= '9' ? *d - '0' : (*d | 0x20) - 'a' + 10;
        exact = exact * real_base + dv;
        // Clamping keeps the next product within 128 bits however long the text is; the flag
        // remembers the overflow.
        if (exact > UINT64_MAX) {
            overflow = true;
            exact = UINT64_MAX;
        }
    }
    bool rest_ok = digits_end[0] == '\0' || (digits_end[0] == '\n' && digits_end[1] == '\0');
    // Overflow outranks bad trailing text, so an oversized number followed by junk still expects
    // -34.
    int want = overflow ? -34 : (digits_end == digits || !rest_ok) ? -22 : 0;
    // A marker value shows whether a failed parse wrote to its output.
    uint64_t out = 0x5a5a5a5a5a5a5a5aull;
    int rc = parse_unsigned_checked(text, base, &out);
    if (rc != want)
        fail("parse_unsigned_checked result");
    if (rc == 0 ? out != wrapped : out != 0x5a5a5a5a5a5a5a5aull)
        fail("parse_unsigned_checked value");
}

void check_size(const char *text, size_t len) {
    char *e = nullptr;
    uint64_t v = parse_unsigned_auto(text, &e, 0);
    unsigned shift = 0;
    // Upper and lower case lie six apart: 'G' is index 2 and 'g' index 8, both giving a shift of
    // 30. strchr would also match the terminator, hence the test of *e.
    const char *letters = "KMGTPEkmgtpe";
    // A suffix counts only after digits.
    if (const char *hit = *e && e != text ? std::strchr(letters, *e) : nullptr)
        shift = 10 * static_cast<unsigned>((hit - letters) % 6 + 1);
    // Saturates instead of wrapping: "15E" is 15 << 60, while "16E" exceeds UINT64_MAX >> 60 and
    // becomes UINT64_MAX.
    uint64_t want = shift ? (v > (UINT64_MAX >> shift) ? UINT64_MAX : v << shift) : v;
    char *end = nullptr;
    if (parse_size_suffix(text, &end) != want || end != e + (shift ? 1 : 0) || end > text + len)
        fail("parse_size_suffix");
}

void check_int_list(const char *text, size_t len, int n) {
    // Slot 0 holds the count even when n is 0, so one int is always allocated.
    size_t slots = n > 0 ? static_cast<size_t>(n) : 1;
    std::unique_ptr<int[]> ints(new int[slots]);
    char *rest = parse_int_list(text, n, ints.get());
    if (rest < text || rest > text + len)
        fail("parse_int_list end out of range");
    int count = ints[0];
    if (count < 0 || (n > 0 && count > n - 1))
        fail("parse_int_list count beyond the array");
    // Read every value the count claims, as a caller would.
    volatile unsigned sum = 0;
    for (int i = 1; n > 0 && i <= count; i++)
        sum = sum + static_cast<unsigned>(ints[i]);

    char *p = const_cast<char *>(text);
    for (size_t items = 0;; items++) {
        // Each result of 2 must consume a character, so len bounds the repeats.
        if (items > len)
            fail("parse_int_item makes no progress");
        char *before = p;
        int r = parse_int_item(&p, nullptr);
        if (p < before || p > text + len || r < 0 || r > 3)
            fail("parse_int_item");
        if (r != 2)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    unsigned base = pick_base(data[0]);
    int n = data[1] % 12;
    std::string s(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t len = std::strlen(s.c_str());
    std::unique_ptr<char[]> text(new char[len + 1]);
    std::memcpy(text.get(), s.c_str(), len + 1);

    check_unsigned(text.get(), len, base);
    check_size(text.get(), len);
    check_int_list(text.get(), len, n);
    return 0;
}
