// Leveled messages of the stub, formatted and written to the console.
#include "firmware_stub/printk.h"

#include <stdarg.h>

#include "base/vsprintf.h"
#include "firmware_stub/console_out.h"

extern "C" {

// Holds the threshold that messages are filtered against before any formatting. At the default of
// 7, level 6 prints and level 7 does not.
int32_t log_level = LOG_LEVEL_DEFAULT;

int stub_printk(const char *format, ...) {
    const bool header = format[0] == '\001';
    int level = -1;
    if (header && format[1] >= '0' && format[1] <= '7')
        level = format[1] - '0';
    // Messages without a level digit keep -1 and so pass any non-negative threshold.
    if (level >= log_level)
        return 0;
    if (level >= 0)
        console_puts("EFI stub: ");
    if (header && (level >= 0 || format[1] == 'c'))
        format += 2;

    char buffer[STUB_PRINTK_BUFFER];
    va_list ap;
    va_start(ap, format);
    const int length = stub_vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);

    console_puts(buffer);
    // The unsigned cast makes a negative formatter result count as cut too.
    if (static_cast<unsigned>(length) > STUB_PRINTK_BUFFER - 1) {
        console_puts("[Message truncated]\n");
        return -1;
    }
    return length;
}
}
