// The stub's only output channel: the firmware's console-out protocol.
#pragma once

#include "base/efi_types.h"

// Units staged per OutputString call, the terminating 0 included.
constexpr int CONSOLE_STAGING_UNITS = 128;

extern "C" {
// Writes NUL-terminated UTF-8 text, as UTF-16 with each LF turned into CR LF.
// Invalid UTF-8 never stops it: each bad byte shows as the unit of its value.
void console_puts(const char *text);
// OutputString of ConOut; its status is ignored.
void console_out_utf16(const efi_char16 *text);
}
