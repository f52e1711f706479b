// Refusal of a processor that cannot run the 64-bit kernel core.
#pragma once

#include <stdint.h>

constexpr int RM_REQUIRED_LEVEL = 64;

extern "C" {
// Bit i set when missing word i is not 0; the words are kept in
// rm_cpu_missing.
uint32_t rm_missing_cpu_flags(void);
extern uint32_t rm_cpu_missing[];

// 0 when the level is at least 64 and nothing required is missing, else
// -1. Each out-pointer may be null; *missing is null when nothing is.
int rm_check_cpu(int *level, int *required_level, const uint32_t **missing);

// rm_check_cpu with the messages that name what is wrong.
int rm_validate_cpu(void);
}
