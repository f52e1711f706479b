// The tick counter, busy waits and the yield point.
#include "fake_internal.h"

#include "vorna/delay.h"
#include "vorna/jiffies.h"
#include "vorna/sched.h"

// Starts shortly before the counter wraps, so that a tick comparison that
// ignores the wrap fails early.
constexpr unsigned long initial_jiffies = static_cast<unsigned long>(-3000);

extern "C" {
volatile unsigned long jiffies = initial_jiffies;
}

namespace fake {
namespace {

std::vector<unsigned long> delay_list;
int yield_count;

} // namespace

void advance_jiffies(unsigned long ticks) {
    jiffies = jiffies + ticks;
}
const std::vector<unsigned long> &delays() {
    return delay_list;
}
int yields() {
    return yield_count;
}

namespace internal {

void reset_time() {
    jiffies = initial_jiffies;
    delay_list.clear();
    yield_count = 0;
}

} // namespace internal
} // namespace fake

extern "C" {

void __const_udelay(unsigned long xloops) {
    fake::delay_list.push_back((xloops + UDELAY_XLOOPS_PER_USEC - 1) / UDELAY_XLOOPS_PER_USEC);
}

int __SCT__cond_resched(void) {
    if (fake::internal::atomic_context())
        fake::violation("cond_resched in atomic context");
    ++fake::yield_count;
    return 0;
}
}
