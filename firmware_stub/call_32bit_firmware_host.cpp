// Host definitions of the firmware-width state that the image keeps in its
// entry code, and call_32bit_firmware handing each call to the test's hook.
#include "firmware_stub/call_32bit_firmware_host.h"
#include "firmware_stub/call_32bit_firmware.h"

extern "C" {
uint8_t native64 = 1;
saved_firmware_state_t saved_firmware_state;

uint32_t call_32bit_firmware(uint32_t function, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                             uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8) {
    if (!call_32bit_firmware_hook)
        __builtin_trap();
    const uint32_t words[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
    return call_32bit_firmware_hook(function, words);
}
}

call_32bit_firmware_hook_fn call_32bit_firmware_hook;
