// Stand-in for the record pointer, built only while loader/boot_params.cpp is
// absent.
#include "boot/boot_params.h"

boot_params *active_boot_params;
