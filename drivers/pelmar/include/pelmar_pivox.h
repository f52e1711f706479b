// The framework's Pivox support module: it drives one Pivox chip, 24
// digital I/O lines on 4 ports, as a digital-I/O subdevice.
#pragma once

#include "pelmardev.h"

#define PIVOX_SIZE 4

extern "C" {
// 0 when s is set up for the chip at regbase (its type is then not
// PELMAR_SUBD_UNUSED), else a negative error.
int subdev_pivox_io_init(struct pelmar_device *dev, struct pelmar_subdevice *s,
                         unsigned long regbase);
unsigned long subdev_pivox_regbase(struct pelmar_subdevice *s);
}
