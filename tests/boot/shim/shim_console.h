// The shim's report on COM1: lines "shim: key=value".
#pragma once

#include <stdint.h>

// The UART set-up and text output are the sample core's (serial.h).
void console_hex(uint64_t value);
// "shim: <key>=<hex value>\n"
void say_hex(const char *key, uint64_t value);
// "shim: <key>=<text>\n"
void say_text(const char *key, const char *text);
// "shim: error: <what>\n", then QEMU is left with exit code 37.
[[noreturn]] void shim_fail(const char *what);
