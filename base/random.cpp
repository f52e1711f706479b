// mix_random_bits: one 64-bit random value from the build string, the record and the hardware.
#include "base/random.h"

#include "base/console.h"
#include "base/cpu_features.h"
#include "boot/boot_params.h"

namespace {

constexpr uint64_t MIX_MULTIPLIER = 0x5d6008cbf3848dd3;
constexpr int RDRAND_TRIES = 10;

// i8254: read-back command latching count and status of counter 0.
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint16_t PIT_COUNTER0 = 0x40;
constexpr uint8_t PIT_READ_BACK_COUNTER0 = 0xc2;
constexpr uint8_t PIT_STATUS_NULL_COUNT = 0x40;
// A missing timer reads all ones, null count included; give up after as
// many read-backs as the console gives a UART.
constexpr int PIT_READ_BACK_TRIES = 0xffff;

uint64_t hash_words(uint64_t h, const void *block, uint64_t words) {
    const uint8_t *p = static_cast<const uint8_t *>(block);
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t w;
        __builtin_memcpy(&w, p + 8 * i, sizeof w);
        h = ((h >> 7) | (h << 57)) ^ w;
    }
    return h;
}

uint64_t i8254_count() {
    // Not installed on the firmware road: nothing to read there.
    if (!port_access_table.read_byte || !port_access_table.write_byte)
        return 0;
    uint8_t low = 0, high = 0;
    for (int tries = 0; tries < PIT_READ_BACK_TRIES; ++tries) {
        port_access_table.write_byte(PIT_READ_BACK_COUNTER0, PIT_COMMAND);
        uint8_t status = port_access_table.read_byte(PIT_COUNTER0);
        low = port_access_table.read_byte(PIT_COUNTER0);
        high = port_access_table.read_byte(PIT_COUNTER0);
        if (!(status & PIT_STATUS_NULL_COUNT))
            break;
    }
    return uint64_t(high) << 8 | low;
}

uint64_t hardware_entropy() {
    bool has_tsc = cpu_feature_present(CPU_FEATURE_TSC);
    if (cpu_feature_present(CPU_FEATURE_RDRAND)) {
        for (int i = 0; i < RDRAND_TRIES; ++i) {
            uint64_t value;
            if (cpu_rdrand64(&value))
                return has_tsc ? value ^ cpu_rdtsc() : value;
        }
    }
    if (has_tsc)
        return cpu_rdtsc();
    return i8254_count();
}

} // namespace

extern "C" uint64_t mix_random_bits(const char *) {
    uint64_t length = 0;
    while (build_banner[length])
        ++length;
    uint64_t banner_words = (length + 1) / 8;
    uint64_t h = hash_words(0, build_banner, banner_words);
    h = hash_words(h, active_boot_params, sizeof(boot_params) / 8);
    h ^= hardware_entropy();

    unsigned __int128 product = static_cast<unsigned __int128>(h) * MIX_MULTIPLIER;
    return static_cast<uint64_t>(product >> 64) + static_cast<uint64_t>(product);
}
