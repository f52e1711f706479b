// Spin locks, local interrupt state and read-write semaphores.
#include "fake_internal.h"

#include "vorna/net_namespace.h"
#include "vorna/spinlock.h"

#include <map>
#include <set>

extern "C" {
// Records which spin locks and semaphores are held and whether each CPU has local interrupts on,
// and reports misuse as a violation. Nothing here ever waits: taking a lock that is already in the
// held set counts as a deadlock. atomic_context combines this state with in_interrupt, and
// services that may sleep consult it through check_may_sleep or, in down_write, directly.
struct rw_semaphore pernet_ops_rwsem = {};
}

namespace fake {
namespace {

std::set<const void *> held_spinlocks;
std::set<const rw_semaphore *> held_sems;
// Starts out all false, that is, interrupts off; reset_locks has to run before the first test or
// everything would look like atomic context.
bool local_irqs_on[cpu_count];

// The saved interrupt state of spin_lock_irqsave.
constexpr unsigned long flags_irqs_on = 0x200;

std::string sem_name(const rw_semaphore *sem) {
    if (sem == &pernet_ops_rwsem)
        return "pernet_ops_rwsem";
    return internal::format("semaphore %p", static_cast<const void *>(sem));
}

void lock(raw_spinlock_t *l) {
    if (!held_spinlocks.insert(l).second)
        violation(
            internal::format("spin lock %p taken while held (deadlock)", static_cast<void *>(l)));
    l->val = 1;
}

void unlock(raw_spinlock_t *l) {
    if (!held_spinlocks.erase(l))
        violation(internal::format("spin lock %p released but not held", static_cast<void *>(l)));
    l->val = 0;
}

} // namespace

bool irqs_enabled() {
    return local_irqs_on[current_cpu()];
}

bool spin_lock_held(const void *lock) {
    return held_spinlocks.count(lock) != 0;
}

namespace internal {

void reset_locks() {
    held_spinlocks.clear();
    held_sems.clear();
    for (bool &on : local_irqs_on)
        on = true;
    pernet_ops_rwsem = {};
}

void leftovers_locks(leftover_list &out) {
    for (const void *l : held_spinlocks)
        out.push_back(format("spin lock %p held", l));
    for (const rw_semaphore *s : held_sems)
        out.push_back(sem_name(s) + " held for writing");
    for (int c = 0; c < cpu_count; ++c)
        if (!local_irqs_on[c])
            out.push_back(format("local interrupts of CPU %d left disabled", c));
}

bool set_local_irqs(bool on) {
    bool was = local_irqs_on[current_cpu()];
    local_irqs_on[current_cpu()] = on;
    return was;
}

bool atomic_context() {
    return !held_spinlocks.empty() || !irqs_enabled() || in_interrupt();
}

void check_may_sleep(const char *service, gfp_t gfp) {
    // One bit in common with GFP_ATOMIC is enough to exempt the call.
    if (!(gfp & GFP_ATOMIC) && atomic_context())
        violation(std::string(service) + " may sleep but was called in atomic context");
}

} // namespace internal
} // namespace fake

extern "C" {

void _raw_spin_lock(raw_spinlock_t *l) {
    fake::lock(l);
}
void _raw_spin_unlock(raw_spinlock_t *l) {
    fake::unlock(l);
}

unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *l) {
    bool &on = fake::local_irqs_on[fake::current_cpu()];
    // The earlier state travels in the return value, so pairs nest: an inner save sees interrupts
    // off and returns 0, its restore leaves them off, and the outer restore turns them on again.
    unsigned long flags = on ? fake::flags_irqs_on : 0;
    on = false;
    fake::lock(l);
    return flags;
}

void _raw_spin_unlock_irqrestore(raw_spinlock_t *l, unsigned long flags) {
    fake::unlock(l);
    fake::local_irqs_on[fake::current_cpu()] = (flags & fake::flags_irqs_on) != 0;
    // Delivery comes after the unlock because a handler may take the same lock, which would be
    // reported as a deadlock were it still held.
    if (flags & fake::flags_irqs_on)
        fake::internal::deliver_pending_irqs();
}

void down_write(rw_semaphore *sem) {
    if (fake::internal::atomic_context())
        fake::violation("down_write sleeps but was called in atomic context");
    if (!fake::held_sems.insert(sem).second)
        fake::violation(fake::sem_name(sem) + " taken for writing while held (deadlock)");
    sem->count = 1;
    fake::note("down_write " + fake::sem_name(sem));
}

void up_write(rw_semaphore *sem) {
    if (!fake::held_sems.erase(sem))
        fake::violation(fake::sem_name(sem) + " released but not held");
    sem->count = 0;
    fake::note("up_write " + fake::sem_name(sem));
}
}
