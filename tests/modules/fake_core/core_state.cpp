// reset(), leftovers(), fault injection, events and violations.
#include "fake_internal.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace fake {
namespace {

// Holds the bookkeeping that the simulated services share: pending faults, call counts, the event
// list and the violation list. A service calls fault() on entry, which counts the call and says
// whether to fail it, and reports through note() and violation(). Tests arm faults beforehand and
// read the lists afterwards. reset() empties all four and then each subsystem, while leftovers()
// gathers what the subsystems still hold.
struct injected {
    int countdown;
    int error;
};

// Keyed by service name, so a service has at most one fault pending and arming another replaces
// it.
std::map<std::string, injected> faults;
std::map<std::string, int> call_counts;
std::vector<std::string> event_list;
std::vector<std::string> violation_list;

} // namespace

void reset() {
    faults.clear();
    call_counts.clear();
    event_list.clear();
    violation_list.clear();
    // Devices go before the services they hold on to.
    internal::reset_platform();
    internal::reset_devres();
    internal::reset_leds();
    internal::reset_rtnl();
    internal::reset_netdev();
    internal::reset_skb();
    internal::reset_irq();
    internal::reset_ioport();
    internal::reset_ports();
    internal::reset_regmap();
    internal::reset_properties();
    internal::reset_dyndbg();
    internal::reset_locks();
    internal::reset_time();
    internal::reset_random();
    internal::reset_percpu();
    internal::reset_log();
}

// Tests compare the whole list, so the order of these calls is part of the result.
std::vector<std::string> leftovers() {
    internal::leftover_list out;
    internal::leftovers_netdev(out);
    internal::leftovers_rtnl(out);
    internal::leftovers_skb(out);
    internal::leftovers_percpu(out);
    internal::leftovers_platform(out);
    internal::leftovers_devres(out);
    internal::leftovers_leds(out);
    internal::leftovers_irq(out);
    internal::leftovers_ioport(out);
    internal::leftovers_locks(out);
    return out;
}

const std::vector<std::string> &violations() {
    return violation_list;
}
void violation(const std::string &what) {
    violation_list.push_back(what);
}
const std::vector<std::string> &events() {
    return event_list;
}
void note(const std::string &event) {
    event_list.push_back(event);
}

void fail_call(const std::string &service, int nth, int error) {
    faults[service] = {nth, error};
}

// With nth 3 the countdown goes 2, 1, 0, and the third call gets the error. The fault is then
// erased, so later calls succeed again.
int fault(const char *service) {
    ++call_counts[service];
    auto it = faults.find(service);
    if (it == faults.end() || --it->second.countdown > 0)
        return 0;
    int error = it->second.error;
    faults.erase(it);
    return error;
}

// Looks the name up without inserting it. Calls that were made to fail are included in the count.
int calls(const std::string &service) {
    auto it = call_counts.find(service);
    return it == call_counts.end() ? 0 : it->second;
}

namespace internal {

void fatal(const std::string &what) {
    std::fprintf(stderr, "fake core: fatal: %s\n", what.c_str());
    std::abort();
}

} // namespace internal
} // namespace fake
