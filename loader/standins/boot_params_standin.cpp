// Stand-in until loader/boot_params.cpp exists.
#include "boot/boot_params.h"

extern "C" {
boot_params *active_boot_params;
void scrub_boot_params(boot_params *) {}
}
