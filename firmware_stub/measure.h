// The events the stub measures into the platform's measurement log.
#pragma once

#include <stdint.h>

struct measurement_event {
    uint32_t pcr;
    uint32_t event_id;
    uint32_t description_size; // with the terminating NUL
    char description[52];
};

// Indexed by the event number measure_tagged_event takes.
constexpr uint32_t MEASURE_INITRD = 0;
constexpr uint32_t MEASURE_LOAD_OPTIONS = 1;
extern const measurement_event measurement_event_table[2];
