// fatal_error_fmt: a fatal error whose message is formatted with the shared formatter.
#include "base/console.h"
#include "base/vsprintf.h"

namespace {
char fatal_message[1024];
}

extern "C" void fatal_error_fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = stub_vsnprintf(fatal_message, sizeof fatal_message, format, ap);
    va_end(ap);

    if (n > 0) {
        // n counts the full output; a cut one ends at the buffer's last
        // character before the NUL.
        int last = n < int(sizeof fatal_message) ? n - 1 : int(sizeof fatal_message) - 2;
        if (fatal_message[last] == '\n')
            fatal_message[last] = 0;
    }
    fatal_error(fatal_message);
}
