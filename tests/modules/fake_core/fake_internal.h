// Shared by the fake core's service files.
#pragma once

#include "fake_core.h"

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

namespace fake::internal {

using leftover_list = std::vector<std::string>;

// Each service file's part of reset() and leftovers().
void reset_log();
void reset_locks();
void leftovers_locks(leftover_list &out);
void reset_time();
void reset_random();
void reset_percpu();
void leftovers_percpu(leftover_list &out);
void reset_netdev();
void leftovers_netdev(leftover_list &out);
void reset_rtnl();
void leftovers_rtnl(leftover_list &out);
void reset_skb();
void leftovers_skb(leftover_list &out);
void reset_irq();
void leftovers_irq(leftover_list &out);
void reset_ioport();
void leftovers_ioport(leftover_list &out);
void reset_ports();
void reset_devres();
void leftovers_devres(leftover_list &out);
void reset_platform();
void leftovers_platform(leftover_list &out);
void reset_leds();
void leftovers_leds(leftover_list &out);
void reset_regmap();
void reset_properties();
void reset_dyndbg();

std::string vformat(const char *fmt, va_list ap);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void add_log(int level, const std::string &text);
// Reports and stops the test: the module did something after which the
// core could not go on (writing past a buffer, say).
[[noreturn]] void fatal(const std::string &what);

// A spin lock is held, local interrupts are off or a handler runs.
bool atomic_context();
bool in_interrupt();
// Sets the running CPU's local interrupt state; returns the earlier one.
bool set_local_irqs(bool on);
// Where an allocation that may sleep is refused.
void check_may_sleep(const char *service, gfp_t gfp);

// Message prefixes the core puts in front of device messages.
std::string netdev_prefix(const net_device *dev);
std::string device_prefix(const device *dev);

// Managed resources of a device: release runs when the device goes or the
// resource is dropped.
void add_devres(device *dev, const std::string &kind, const std::string &what, void *ptr,
                std::function<void()> release);
// Releases the resource of dev that ptr names; false when there is none.
bool drop_devres(device *dev, const void *ptr);
// Releases a device's managed resources, newest first.
void release_devres(device *dev);
// Pending interrupts that may now run.
void deliver_pending_irqs();
bool rtnl_held();
// Unregisters under the RTNL lock, freeing devices that ask for it.
void unregister_netdevice_locked(net_device *dev);

} // namespace fake::internal
