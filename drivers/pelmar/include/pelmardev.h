// The Pelmar data-acquisition framework as its drivers see it: the records
// of a configured device and its subdevices, the driver record, and the
// framework services a driver calls. The framework and its support modules
// are built elsewhere; pelmar.exports lists what the framework exports.
#pragma once

#include "vorna/device.h"
#include "vorna/module.h"
#include "vorna/types.h"

#define PELMAR_NAMELEN 20
#define PELMAR_NDEVCONFOPTS 32

enum pelmar_subdevice_type : int {
    PELMAR_SUBD_UNUSED = 0,
    PELMAR_SUBD_AI = 1,
    PELMAR_SUBD_AO = 2,
    PELMAR_SUBD_DI = 3,
    PELMAR_SUBD_DO = 4,
    PELMAR_SUBD_DIO = 5,
};

// A device configured by hand: the board's name and options (for most
// boards, I/O base addresses ended by the first 0).
struct pelmar_devconfig {
    char board_name[PELMAR_NAMELEN];
    int options[PELMAR_NDEVCONFOPTS];
};
static_assert(sizeof(pelmar_devconfig) == 148);
static_assert(__builtin_offsetof(pelmar_devconfig, options) == 20);

struct pelmar_device;

struct pelmar_subdevice {
    struct pelmar_device *device;
    int type; // a pelmar_subdevice_type
    int n_chan;
    int subdev_flags;
    unsigned int maxdata;
    // The support module's state for this subdevice.
    void *private_data;
    unsigned long reserved[4];
};
static_assert(sizeof(pelmar_subdevice) == 64);
static_assert(__builtin_offsetof(pelmar_subdevice, type) == 8);

struct pelmar_device {
    struct device *class_dev; // for messages
    const struct pelmar_driver *driver;
    const char *board_name;
    int minor;
    int n_subdevices;
    struct pelmar_subdevice *subdevices;
    unsigned long framework_private[4];
};
static_assert(sizeof(pelmar_device) == 72);
static_assert(__builtin_offsetof(pelmar_device, n_subdevices) == 28);
static_assert(__builtin_offsetof(pelmar_device, subdevices) == 32);

struct pelmar_driver {
    struct pelmar_driver *next; // the framework's list
    const char *driver_name;
    struct module *module;
    // Manual configuration: 0 or a negative error. The framework calls
    // detach after a failed attach as well.
    int (*attach)(struct pelmar_device *dev, struct pelmar_devconfig *it);
    void (*detach)(struct pelmar_device *dev);
    int (*auto_attach)(struct pelmar_device *dev, unsigned long context);
    // Board names matched at configuration; none: driver_name.
    unsigned int num_names;
    const char *const *board_name;
    int offset;
};
static_assert(sizeof(pelmar_driver) == 72);
static_assert(__builtin_offsetof(pelmar_driver, attach) == 24);
static_assert(__builtin_offsetof(pelmar_driver, detach) == 32);

extern "C" {
int pelmar_driver_register(struct pelmar_driver *driver);
void pelmar_driver_unregister(struct pelmar_driver *driver);
// 0 with n_subdevices = num_subdevices and subdevices holding that many
// zeroed records (type PELMAR_SUBD_UNUSED); otherwise a negative error.
int pelmar_alloc_subdevices(struct pelmar_device *dev, int num_subdevices);
// 0 when [start, start + len) is reserved for the device, nonzero when it
// is not; the device does not remember the range.
int __pelmar_request_region(struct pelmar_device *dev, unsigned long start, unsigned long len);
}
