// Host side of the 32-bit firmware call: tests install the function that
// plays the 32-bit firmware. Every call receives the function word and the
// eight argument words exactly as the image would push them.
#pragma once

#include <stdint.h>

using call_32bit_firmware_hook_fn = uint32_t (*)(uint32_t function, const uint32_t words[8]);
extern call_32bit_firmware_hook_fn call_32bit_firmware_hook;
