// Keyboard BIOS: the shift state and repeat rate for the kernel core, and
// the key reads of the video menu.
#pragma once

#include <stdint.h>

extern "C" {
void rm_query_keyboard(void);
bool rm_key_pending(void);
uint8_t rm_read_key(void); // the key's character code
}
