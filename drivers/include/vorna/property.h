// Device properties (firmware or board description of a device).
#pragma once

#include "vorna/types.h"

struct device;

extern "C" {
// Reads the first nval u32 values of the property: 0; -EINVAL when the
// device has no such property; -ENODATA when it has fewer than nval values.
int device_property_read_u32_array(const struct device *dev, const char *propname, u32 *val,
                                   size_t nval);
}

static inline int device_property_read_u32(const struct device *dev, const char *propname,
                                           u32 *val) {
    return device_property_read_u32_array(dev, propname, val, 1);
}
