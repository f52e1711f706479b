// The setup code's own boot parameter record, handed to the 32-bit entry.
#pragma once

#include "boot/boot_params.h"

extern "C" {
extern boot_params rm_boot_params;
}
