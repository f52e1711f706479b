// Pivox: the Pelmar driver for standalone Pivox digital-I/O chips. A device
// configured by hand names the chips' I/O base addresses in its options;
// each chip takes 4 ports and becomes one subdevice, which the framework's
// Pivox support module sets up. This driver counts the addresses, reserves
// each chip's ports and hands them to the support module.
#include "pelmar_pivox.h"
#include "pelmardev.h"

#include "vorna/device.h"
#include "vorna/errno.h"
#include "vorna/ioport.h"
#include "vorna/module.h"

// The addresses come from the user: a chip's ports must lie wholly inside
// the port space, and base + PIVOX_SIZE must not wrap.
static bool dev_pivox_ports_fit(unsigned long base) {
    return base >= ioport_resource.start && base <= ioport_resource.end &&
           ioport_resource.end - base >= PIVOX_SIZE - 1;
}

// A negative option widens with its sign and so never fits.
static unsigned long dev_pivox_base(const struct pelmar_devconfig *it, int i) {
    return static_cast<unsigned long>(static_cast<long>(it->options[i]));
}

static int dev_pivox_attach(struct pelmar_device *dev, struct pelmar_devconfig *it) {
    int n = 0;
    while (n < PELMAR_NDEVCONFOPTS && it->options[n])
        n++;
    if (n == 0) {
        dev_warn(dev->class_dev, "no devices specified\n");
        return -EINVAL;
    }
    int ret = pelmar_alloc_subdevices(dev, n);
    if (ret)
        return ret;

    int set_up = 0;
    for (int i = 0; i < dev->n_subdevices; i++) {
        struct pelmar_subdevice *s = &dev->subdevices[i];
        unsigned long base = dev_pivox_base(it, i);
        // Ports outside the port space are never asked for; like ports
        // another driver holds, they leave this chip unused and the others
        // are set up.
        if (!dev_pivox_ports_fit(base)) {
            dev_warn(dev->class_dev,
                     "I/O base %#lx: %d ports from there leave the I/O port space\n", base,
                     PIVOX_SIZE);
            s->type = PELMAR_SUBD_UNUSED;
            continue;
        }
        if (__pelmar_request_region(dev, base, PIVOX_SIZE)) {
            s->type = PELMAR_SUBD_UNUSED;
            continue;
        }
        ret = subdev_pivox_io_init(dev, s, base);
        if (ret) {
            // Detach finds a chip's base only through a subdevice that was
            // set up, so this one's ports go back here.
            __release_region(&ioport_resource, base, PIVOX_SIZE);
            s->type = PELMAR_SUBD_UNUSED;
            return ret;
        }
        set_up++;
    }
    if (set_up == 0) {
        dev_err(dev->class_dev, "no I/O ports could be reserved for any chip\n");
        return -EBUSY;
    }
    return 0;
}

static void dev_pivox_detach(struct pelmar_device *dev) {
    for (int i = 0; i < dev->n_subdevices; i++) {
        struct pelmar_subdevice *s = &dev->subdevices[i];
        if (s->type != PELMAR_SUBD_UNUSED)
            __release_region(&ioport_resource, subdev_pivox_regbase(s), PIVOX_SIZE);
    }
}

static struct pelmar_driver dev_pivox_driver = {
    .driver_name = "Pivox",
    .module = THIS_MODULE,
    .attach = dev_pivox_attach,
    .detach = dev_pivox_detach,
};

extern "C" {

static int dev_pivox_driver_init(void) {
    return pelmar_driver_register(&dev_pivox_driver);
}

static void dev_pivox_driver_exit(void) {
    pelmar_driver_unregister(&dev_pivox_driver);
}
}

module_init(dev_pivox_driver_init);
module_exit(dev_pivox_driver_exit);
MODULE_DESCRIPTION("Pelmar driver for standalone Pivox devices");
MODULE_LICENSE("GPL");
