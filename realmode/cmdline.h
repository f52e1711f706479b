// Option lookups on the kernel command line, read through FS. A command
// line at or above 1 MiB cannot be reached from real mode: value lookups
// then count as absent (-1) and flag lookups as present (-1), as they do
// for a missing command line (address 0).
#pragma once

#include <stdint.h>

extern "C" {
// Length of the value of the last option=value word (copied cut to
// size - 1 bytes and NUL-terminated when size is not 0), or -1.
int rm_cmdline_value(uint32_t cmdline, const char *option, char *buf, int size);
// 1-based position of the first word equal to option, 0 when none, -1 when
// the command line cannot be read.
int rm_cmdline_flag(uint32_t cmdline, const char *option);
// The setup record's command-line address.
uint32_t rm_cmdline_ptr(void);
}

constexpr uint32_t RM_LOW_MEMORY_END = 0x100000;
