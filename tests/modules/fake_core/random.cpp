// Random bytes: queued ones first, then a fixed-seed generator.
#include "fake_internal.h"

#include "vorna/random.h"

#include <deque>

namespace fake {
namespace {

// Supplies random bytes one at a time, taking queued bytes in order before it turns to a generator
// that repeats the same sequence after each reset_random. Queued bytes do not advance the
// generator.
std::deque<uint8_t> queued;
uint64_t state;

uint8_t next_byte() {
    if (!queued.empty()) {
        uint8_t b = queued.front();
        queued.pop_front();
        return b;
    }
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint8_t>((state * 0x2545f4914f6cdd1dull) >> 56);
}

} // namespace

void queue_random_bytes(const std::vector<uint8_t> &bytes) {
    queued.insert(queued.end(), bytes.begin(), bytes.end());
}

namespace internal {

void reset_random() {
    queued.clear();
    // The seed must not be zero, because the shifts map zero to itself and every generated byte
    // would be 0.
    state = 0x9e3779b97f4a7c15ull;
}

} // namespace internal
} // namespace fake

extern "C" void get_random_bytes(void *buf, size_t len) {
    auto *p = static_cast<uint8_t *>(buf);
    for (size_t i = 0; i < len; ++i)
        p[i] = fake::next_byte();
}
