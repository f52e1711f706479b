// Devices, device messages and device-managed memory.
#pragma once

#include "vorna/compiler.h"
#include "vorna/gfp.h"
#include "vorna/types.h"

// Defines the device and driver records shared with the core, plain accessors for a device's name
// and driver data, and the message and managed-allocation calls that take a device. The asserts
// fix sizes and offsets, so a field change that moves the layout stops the build.
struct module;

struct device_driver {
    const char *name;
    struct module *owner;
    unsigned long core_private[4];
};
static_assert(sizeof(device_driver) == 48);

struct device {
    struct device *parent;
    const char *name;
    // One untyped slot; whoever stores and whoever reads must agree on the type. A child may read
    // its parent's slot, as the LED probe does for the register map.
    void *driver_data;
    const struct device_driver *driver;
    unsigned long core_private[4];
};
static_assert(sizeof(device) == 64);
static_assert(__builtin_offsetof(device, parent) == 0);
static_assert(__builtin_offsetof(device, name) == 8);
static_assert(__builtin_offsetof(device, driver_data) == 16);
static_assert(__builtin_offsetof(device, driver) == 24);

static inline const char *dev_name(const struct device *dev) {
    return dev->name;
}
static inline void *dev_get_drvdata(const struct device *dev) {
    return dev->driver_data;
}
static inline void dev_set_drvdata(struct device *dev, void *data) {
    dev->driver_data = data;
}

extern "C" {
// Messages prefixed with the driver and device names.
void _dev_err(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_warn(const struct device *dev, const char *fmt, ...) __printf(2, 3);
void _dev_info(const struct device *dev, const char *fmt, ...) __printf(2, 3);
// Reports a probe failure (quietly for -EPROBE_DEFER) and returns err.
int dev_err_probe(const struct device *dev, int err, const char *fmt, ...) __printf(3, 4);

// Memory and strings released with the device's other managed resources.
void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp);
char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...) __printf(3, 4);
}

// The ## drops the comma when no arguments follow the format.
#define dev_err(dev, fmt, ...) _dev_err(dev, fmt, ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, fmt, ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, fmt, ##__VA_ARGS__)

// Inherits devm_kmalloc's lifetime, so the memory must not outlive the device's managed resources.
static inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp) {
    return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}
