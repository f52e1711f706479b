// The platform bus: devices that a parent driver or the board creates, and
// drivers bound to them by name.
#pragma once

#include "vorna/compiler.h"
#include "vorna/device.h"
#include "vorna/module.h"

struct platform_device {
    const char *name;
    int id;
    u32 reserved;
    struct device dev;
    unsigned long core_private[2];
};
static_assert(sizeof(platform_device) == 96);
static_assert(__builtin_offsetof(platform_device, dev) == 16);

struct platform_driver {
    int (*probe)(struct platform_device *pdev);
    void (*remove)(struct platform_device *pdev);
    void (*shutdown)(struct platform_device *pdev);
    struct device_driver driver;
};
static_assert(sizeof(platform_driver) == 72);
static_assert(__builtin_offsetof(platform_driver, remove) == 8);
static_assert(__builtin_offsetof(platform_driver, driver) == 24);

#define to_platform_device(d) container_of((d), struct platform_device, dev)

static inline void *platform_get_drvdata(const struct platform_device *pdev) {
    return dev_get_drvdata(&pdev->dev);
}
static inline void platform_set_drvdata(struct platform_device *pdev, void *data) {
    dev_set_drvdata(&pdev->dev, data);
}

extern "C" {
// Registers the driver for owner and probes the devices of its name.
int __platform_driver_register(struct platform_driver *drv, struct module *owner);
// Unbinds the driver from its devices (releasing their managed resources).
void platform_driver_unregister(struct platform_driver *drv);
}

#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)

// A module whose init registers the driver and whose exit unregisters it:
// <drv>_init and <drv>_exit.
#define module_platform_driver(drv)                                                                \
    extern "C" {                                                                                   \
    static int drv##_init(void) {                                                                  \
        return platform_driver_register(&(drv));                                                   \
    }                                                                                              \
    static void drv##_exit(void) {                                                                 \
        platform_driver_unregister(&(drv));                                                        \
    }                                                                                              \
    }                                                                                              \
    module_init(drv##_init);                                                                       \
    module_exit(drv##_exit)
