// A kernel core for the module tests: it implements the services that
// drivers/include declares, with enough real behaviour for the drivers'
// tests (devices, socket buffers, locks, two simulated CPUs, interrupt
// lines, port regions, a platform bus, LEDs, register maps), records what it
// is asked to do, detects misuse, fails calls on request and reports what a
// module left behind.
//
// Host tests link the driver sources against it directly; the module tests
// link the built .ko files against its exports through the test loader.
// Both must be non-PIE executables: see tests/modules/README.md.
#pragma once

#include "vorna/device.h"
#include "vorna/dynamic_debug.h"
#include "vorna/errno.h"
#include "vorna/leds.h"
#include "vorna/moduleparam.h"
#include "vorna/netdevice.h"
#include "vorna/platform_device.h"
#include "vorna/regmap.h"
#include "vorna/skbuff.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake {

// ---- The whole core -------------------------------------------------------

// Forgets everything (devices, buffers, logs, faults); CPU 0 runs.
void reset();
// One line per resource still held: devices, buffers, memory, link kinds,
// drivers, LEDs, interrupt handlers and disabled lines, port regions, locks.
std::vector<std::string> leftovers();
// Misuse the core noticed (a lock taken twice, a registration without the
// RTNL lock, a sleeping allocation in atomic context, a double free, ...).
const std::vector<std::string> &violations();
void violation(const std::string &what);
// Lock, registration and device events in the order they happened.
const std::vector<std::string> &events();
void note(const std::string &event);

// ---- Exports (table generated from drivers/include/core.exports) -----------

struct core_export {
    const char *name;
    uint32_t crc;
    const void *address;
};
extern const core_export core_exports[];
extern const size_t core_export_count;
extern const char core_vermagic[];
extern const char core_module_name[];

// ---- Fault injection --------------------------------------------------------

// The nth call from now (1: the next) of service fails with error (a null
// result for services that return a pointer). Services are named by their
// exported names; "alloc" counts every allocation of whatever kind.
void fail_call(const std::string &service, int nth, int error = -ENOMEM);
// For the services: counts the call; 0, or the injected error.
int fault(const char *service);
int calls(const std::string &service);

// ---- Kernel log ------------------------------------------------------------

struct log_line {
    int level;        // 0-7
    std::string text; // without the trailing newline
};
const std::vector<log_line> &log();
void clear_log();
// Lines at level whose text contains part (any level when level is -1).
int log_count(const std::string &part, int level = -1);

// ---- CPUs and time ---------------------------------------------------------

constexpr int cpu_count = 2;
// Module code run after this sees cpu's per-CPU data.
void set_cpu(int cpu);
int current_cpu();
// Runs fn on cpu, then returns to the CPU that ran before.
void run_on_cpu(int cpu, const std::function<void()> &fn);
// The copy on cpu of a per-CPU object.
void *per_cpu_ptr(const void *pcp, int cpu);
// A per-CPU object of size bytes, zeroed on every CPU; null when the space
// (or an injected "alloc" fault) says so.
void *alloc_percpu(size_t size);
void free_percpu(const void *pcp);

void advance_jiffies(unsigned long ticks);
// Busy waits asked for, in microseconds, one entry per call.
const std::vector<unsigned long> &delays();
int yields();

// The next random bytes come from these, then from the generator.
void queue_random_bytes(const std::vector<uint8_t> &bytes);

// Local interrupts of the running CPU (spin_lock_irqsave turns them off).
bool irqs_enabled();
// True while the spin lock is held.
bool spin_lock_held(const void *lock);

// ---- Network devices -------------------------------------------------------

// Registered devices in registration order.
std::vector<net_device *> netdevs();
net_device *find_netdev(const std::string &name);
// Every device allocated and not yet freed, registered or not, oldest first.
std::vector<net_device *> allocated_netdevs();
bool is_registered(const net_device *dev);
// The private size the device was allocated with (its sizeof_priv); 0 for
// a device the core does not know.
size_t netdev_priv_size(const net_device *dev);
// As the stack does: validate the address, ndo_open, mark running.
int dev_open(net_device *dev);
int dev_close(net_device *dev);
int dev_set_mac_address(net_device *dev, const uint8_t addr[6]);
int dev_change_carrier(net_device *dev, bool on);
rtnl_link_stats64 dev_get_stats(net_device *dev);
// A frame of len bytes of fill with the given tx_flags.
sk_buff *alloc_frame(unsigned int len, uint8_t fill = 0, uint8_t tx_flags = 0);
netdev_tx_t dev_xmit(net_device *dev, sk_buff *skb);

struct skb_counters {
    int consumed;
    int dropped;
    int clone_tx_timestamps;
    int sw_tx_timestamps;
};
skb_counters skb_stats();
size_t live_skbs();
// Frames handed to netif_rx, oldest first; the core frees them.
const std::vector<sk_buff *> &received();
void defer_rx_timestamps(bool keep);

bool link_kind_registered(const std::string &kind);
struct link_request {
    std::string kind;
    std::string ifname; // empty: "<kind>%d"
    bool has_address = false;
    std::vector<uint8_t> address;
};
// Creates a device through its link kind, as a link request does.
int rtnl_newlink(const link_request &req, net_device **created = nullptr);
int rtnl_dellink(net_device *dev);

// ---- Interrupt lines --------------------------------------------------------

// Runs the line's handlers now, or once the line and local interrupts are
// enabled again.
void raise_irq(unsigned int irq);
struct irq_counters {
    int handled;
    int unhandled;
    int depth; // disables not yet undone
    bool pending;
};
irq_counters irq_stats(unsigned int irq);

// ---- I/O ports ---------------------------------------------------------------

// Port instructions on [base, base + count) run these (width 1, 2 or 4).
using port_read_fn = std::function<uint32_t(uint16_t port, int width)>;
using port_write_fn = std::function<void(uint16_t port, int width, uint32_t value)>;
void attach_ports(uint16_t base, uint16_t count, port_read_fn read, port_write_fn write);
// Reserved port regions as "start-end name".
std::vector<std::string> port_regions();

// ---- Devices, platform bus, properties, LEDs, register maps -----------------

// A device the core owns (a parent chip's device, say).
device *add_device(const std::string &name, device *parent = nullptr);
// A platform device; a registered driver of its name probes it at once.
platform_device *add_platform_device(const std::string &name, device *parent);
void remove_platform_device(platform_device *pdev);
void set_property(const device *dev, const std::string &name, const std::vector<uint32_t> &values);
// Managed resources a device holds, as "kind what".
std::vector<std::string> devres_of(const device *dev);

std::vector<led_classdev *> leds();
led_classdev *find_led(const std::string &name);
int led_set_brightness(led_classdev *led, unsigned int brightness);
int led_get_brightness(led_classdev *led);

regmap *add_regmap(unsigned int nregs);
std::vector<unsigned int> &regmap_registers(regmap *map);
// Every write that reached the map, as (register, value).
const std::vector<std::pair<unsigned int, unsigned int>> &regmap_writes(regmap *map);

// ---- Module parameters and debug messages ------------------------------------

// Sets parameter name among [begin, end) through its operations.
int set_param(const kernel_param *begin, const kernel_param *end, const std::string &name,
              const char *value);

void dyndbg_add(_ddebug *begin, _ddebug *end);
void dyndbg_remove(_ddebug *begin);
struct dyndbg_query {
    std::string module, function, file, format; // empty: any
    unsigned int line = 0;                      // 0: any
};
// Enables or disables the matching call sites; returns how many matched.
int dyndbg_set(const dyndbg_query &q, bool enable);

} // namespace fake
