// The image's load options (UTF-16, as the firmware passes them) turned into
// the kernel core's 8-bit command line.
#pragma once

#include <stdint.h>

extern "C" {
// A pool copy (loader data, kept for the kernel core) of the options as
// UTF-8, cut at 2047 bytes; *out_size = its length + 1. Null when pool
// memory is short.
char *convert_load_options(const void *loaded_image, uint32_t *out_size);
// Firmware that passes a whole load-option record: options and size become
// its optional data. Anything not exactly such a record stays as it is.
void load_option_workaround(const void **options, uint32_t *size);
}
