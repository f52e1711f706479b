// Seam for the plain port instructions: the default operations of the
// loader's port_access_table. The image links port_io_native.cpp; host tests
// link a recording fake (tests/unit/fakes/port_io_fake.cpp).
#pragma once

#include <stdint.h>

extern "C" {
uint8_t port_read_byte(uint16_t port);
void port_write_byte(uint8_t value, uint16_t port);
void port_write_word(uint16_t value, uint16_t port);
}
