// Bit searches, setting and clearing in the bitmap of the unaccepted-memory table.
// Whole 64-bit words are used where the bitmap holds them; a partial word
// at either end of a range is touched only in the bytes that hold its bits,
// because the bitmap's byte count need not be a multiple of eight.
#include "guest/unaccepted_table.h"

namespace {

constexpr uint64_t WORD_BITS = 64;

uint64_t word_count(uint64_t limit) {
    return limit / WORD_BITS + (limit % WORD_BITS != 0);
}

// Word `word` of the bitmap with the bytes at or above `limit` read as 0.
uint64_t load_word(const uint64_t *bitmap, uint64_t word, uint64_t limit) {
    const uint64_t bits = limit - word * WORD_BITS;
    if (bits >= WORD_BITS)
        return bitmap[word];
    const auto *bytes = reinterpret_cast<const uint8_t *>(bitmap + word);
    uint64_t value = 0;
    for (uint64_t i = 0; i * 8 < bits; i++)
        value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// The lowest bit at or above start and below limit whose value, XORed with
// `flip`'s bit, is 1.
uint64_t find_next(const uint64_t *bitmap, uint64_t limit, uint64_t start, uint64_t flip) {
    if (start >= limit)
        return limit;
    const uint64_t words = word_count(limit);
    uint64_t word = start / WORD_BITS;
    uint64_t value =
        (load_word(bitmap, word, limit) ^ flip) & (~uint64_t{0} << (start % WORD_BITS));
    while (value == 0) {
        if (++word >= words)
            return limit;
        value = load_word(bitmap, word, limit) ^ flip;
    }
    const uint64_t bit = word * WORD_BITS + static_cast<uint64_t>(__builtin_ctzll(value));
    return bit < limit ? bit : limit;
}

// Sets or clears bits first .. first + count - 1: whole words with one
// store, a partial word byte by byte.
void change_range(uint64_t *bitmap, uint32_t first, uint32_t count, bool set) {
    const uint64_t end = uint64_t{first} + count;
    for (uint64_t bit = first; bit < end;) {
        const uint64_t word = bit / WORD_BITS;
        const uint64_t low = bit % WORD_BITS;
        const uint64_t n = end - bit < WORD_BITS - low ? end - bit : WORD_BITS - low;
        if (n == WORD_BITS) {
            bitmap[word] = set ? ~uint64_t{0} : 0;
        } else {
            const uint64_t mask = ((uint64_t{1} << n) - 1) << low;
            auto *bytes = reinterpret_cast<uint8_t *>(bitmap + word);
            for (unsigned i = 0; i < 8; i++) {
                const auto byte_mask = static_cast<uint8_t>(mask >> (8 * i));
                if (byte_mask)
                    bytes[i] =
                        static_cast<uint8_t>(set ? bytes[i] | byte_mask : bytes[i] & ~byte_mask);
            }
        }
        bit += n;
    }
}

} // namespace

extern "C" {

uint64_t find_next_set_bit(const uint64_t *bitmap, uint64_t limit, uint64_t start) {
    return find_next(bitmap, limit, start, 0);
}

uint64_t find_next_zero_bit(const uint64_t *bitmap, uint64_t limit, uint64_t start) {
    return find_next(bitmap, limit, start, ~uint64_t{0});
}

void bitmap_clear_range(uint64_t *bitmap, uint32_t first, uint32_t count) {
    change_range(bitmap, first, count, false);
}

void bitmap_set_range(uint64_t *bitmap, uint32_t first, uint32_t count) {
    change_range(bitmap, first, count, true);
}
}
