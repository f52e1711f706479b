// Device and network-device messages, probe errors and debug messages.
#include "fake_internal.h"

#include "vorna/device.h"
#include "vorna/dynamic_debug.h"
#include "vorna/netdevice.h"

#include <cstring>

namespace fake::internal {

// Turns printf-style device messages into log entries with a prefix naming the driver and device.
// The functions made by FORWARD collect their variable arguments and pass them to netdev_log or
// dev_log, which join prefix and formatted text for add_log. dev_err_probe and
// __dynamic_netdev_dbg collect their own, as they also have a result or a call site to deal with.
// Levels run from 3 for errors to 7 for debug messages.
std::string netdev_prefix(const net_device *dev) {
    if (!dev)
        return "(NULL net_device): ";
    // The name is a fixed array, so the length is bounded in case no terminator is found.
    std::string name(dev->name, strnlen(dev->name, IFNAMSIZ));
    // A '%' means registration has not yet replaced a pattern such as "eth%d" by a real name.
    if (name.find('%') != std::string::npos || name.empty())
        name = "(unnamed net_device)";
    const device *parent = dev->dev.parent;
    // With a bound parent the result reads "driver parent eth0: ", otherwise just "eth0: ".
    if (parent && parent->driver && parent->driver->name)
        return std::string(parent->driver->name) + " " + (parent->name ? parent->name : "") + " " +
               name + ": ";
    return name + ": ";
}

std::string device_prefix(const device *dev) {
    if (!dev)
        return "(NULL device *): ";
    std::string name = dev->name ? dev->name : "(unnamed device)";
    if (dev->driver && dev->driver->name)
        return std::string(dev->driver->name) + " " + name + ": ";
    return name + ": ";
}

} // namespace fake::internal

namespace {

void netdev_log(int level, const net_device *dev, const char *fmt, va_list ap) {
    fake::internal::add_log(level,
                            fake::internal::netdev_prefix(dev) + fake::internal::vformat(fmt, ap));
}

void dev_log(int level, const device *dev, const char *fmt, va_list ap) {
    fake::internal::add_log(level,
                            fake::internal::device_prefix(dev) + fake::internal::vformat(fmt, ap));
}

} // namespace

#define FORWARD(fn, level, type, logger)                                                           \
    extern "C" void fn(const type *dev, const char *fmt, ...) {                                    \
        va_list ap;                                                                                \
        va_start(ap, fmt);                                                                         \
        logger(level, dev, fmt, ap);                                                               \
        va_end(ap);                                                                                \
    }

FORWARD(netdev_err, 3, net_device, netdev_log)
FORWARD(netdev_warn, 4, net_device, netdev_log)
FORWARD(netdev_notice, 5, net_device, netdev_log)
FORWARD(netdev_info, 6, net_device, netdev_log)
FORWARD(_dev_err, 3, device, dev_log)
FORWARD(_dev_warn, 4, device, dev_log)
FORWARD(_dev_info, 6, device, dev_log)

extern "C" int dev_err_probe(const device *dev, int err, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = fake::internal::vformat(fmt, ap);
    va_end(ap);
    std::string prefix = fake::internal::device_prefix(dev);
    // A deferred probe is tried again later, so it is logged as debug output and not as an error.
    if (err == -EPROBE_DEFER)
        fake::internal::add_log(7, prefix + "deferred probe: " + text);
    else
        fake::internal::add_log(3, prefix + "error " + std::to_string(err) + ": " + text);
    // Handing err back lets a probe function log and return in one statement.
    return err;
}

extern "C" void __dynamic_netdev_dbg(_ddebug *descriptor, const net_device *dev, const char *fmt,
                                     ...) {
    // The call site is expected to test this flag before calling, so a clear flag here means that
    // the test was skipped.
    if (!(descriptor->flags & DYNDBG_PRINT))
        fake::violation("debug message printed from a disabled call site");
    va_list ap;
    va_start(ap, fmt);
    netdev_log(7, dev, fmt, ap);
    va_end(ap);
}
