// Leveled messages of the stub. A format may begin with a two-byte header:
// 0x01 and a level digit '0'-'7' (or 'c', a continuation without level).
// A message prints only when its level is below `log_level`; a message with
// a level gets the "EFI stub: " prefix.
#pragma once

#include <stdint.h>

#define STUB_LOG_ERR "\0013"
#define STUB_LOG_WARNING "\0014"
#define STUB_LOG_INFO "\0016"
#define STUB_LOG_DEBUG "\0017"

// Bytes of formatted text a message may have; longer ones are cut.
constexpr int STUB_PRINTK_BUFFER = 256;
constexpr int32_t LOG_LEVEL_DEFAULT = 7;
constexpr int32_t LOG_LEVEL_QUIET = 4;
constexpr int32_t LOG_LEVEL_DEBUG = 10;

extern "C" {
extern int32_t log_level;

// 0 when suppressed, -1 when the text was cut (after "[Message truncated]"),
// else the bytes printed without the prefix.
int stub_printk(const char *format, ...) __attribute__((format(printf, 1, 2)));
}
