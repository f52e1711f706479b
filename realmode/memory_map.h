// The BIOS memory answers: the E820h map, E801h and 88h sizes.
#pragma once

extern "C" {
void rm_detect_memory(void);
}
