// Interrupt lines: handlers, masking depth and delivery.
#include "fake_internal.h"

#include "vorna/interrupt.h"

#include <map>

namespace fake {
namespace {

// Models interrupt lines as a map from line number to handlers, a disable depth and a pending
// flag. raise_irq sets the flag and deliver_pending_irqs runs the line at once if local interrupts
// are on, no handler is running and the depth is zero. Otherwise the flag waits until a later
// call, such as the one in enable_irq, finds those conditions met. Handlers run synchronously on
// the caller's stack, with running_irq naming the line in progress for in_interrupt and the
// deadlock checks.
struct irq_action {
    irq_handler_t handler;
    irq_handler_t thread_fn;
    unsigned long flags;
    void *dev_id;
    std::string name;
};

struct irq_line {
    std::vector<irq_action> actions;
    int depth = 0;
    // A flag, not a count: raising a masked line twice gives one delivery once it is enabled.
    bool pending = false;
    int handled = 0;
    int unhandled = 0;
};

std::map<unsigned int, irq_line> lines;
long running_irq = -1;

// Runs every handler of the line with local interrupts off, as the core's
// interrupt entry does.
void run_handlers(unsigned int irq, irq_line &line) {
    running_irq = irq;
    bool was_on = internal::set_local_irqs(false);
    bool any = false;
    // Handlers may free themselves; walk a copy.
    std::vector<irq_action> actions = line.actions;
    for (const auto &a : actions) {
        // A line without a primary handler goes straight to thread_fn. The threaded part runs here
        // too, with local interrupts still off and in_interrupt() true.
        irqreturn_t r = a.handler ? a.handler(static_cast<int>(irq), a.dev_id) : IRQ_WAKE_THREAD;
        if (r == IRQ_WAKE_THREAD && a.thread_fn)
            r = a.thread_fn(static_cast<int>(irq), a.dev_id);
        any |= r != IRQ_NONE;
    }
    internal::set_local_irqs(was_on);
    running_irq = -1;
    // One delivery counts once, however many handlers sharing the line claimed it.
    ++(any ? lines[irq].handled : lines[irq].unhandled);
}

} // namespace

void raise_irq(unsigned int irq) {
    lines[irq].pending = true;
    internal::deliver_pending_irqs();
}

irq_counters irq_stats(unsigned int irq) {
    const irq_line &l = lines[irq];
    return {l.handled, l.unhandled, l.depth, l.pending};
}

namespace internal {

bool in_interrupt() {
    return running_irq >= 0;
}

void deliver_pending_irqs() {
    if (in_interrupt() || !irqs_enabled())
        return;
    // A handler may raise its line again; give up after a bounded number.
    for (int rounds = 0; rounds < 1000; ++rounds) {
        bool ran = false;
        for (auto &[irq, line] : lines)
            if (line.pending && line.depth == 0) {
                // Cleared before the handlers run, so that a raise from inside one sets it again
                // and earns another round.
                line.pending = false;
                run_handlers(irq, line);
                ran = true;
                break;
            }
        if (!ran)
            return;
    }
    violation("interrupt storm: a line stayed pending after 1000 deliveries");
}

void reset_irq() {
    lines.clear();
    running_irq = -1;
}

void leftovers_irq(leftover_list &out) {
    for (const auto &[irq, line] : lines) {
        for (const auto &a : line.actions)
            out.push_back(format("interrupt handler '%s' on line %u", a.name.c_str(), irq));
        if (line.depth > 0)
            out.push_back(format("interrupt line %u left disabled (depth %d)", irq, line.depth));
    }
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long flags, const char *name, void *dev_id) {
    if (int err = fault("request_threaded_irq"))
        return err;
    if (!handler && !thread_fn)
        return -EINVAL;
    // free_irq finds a handler by dev_id, so sharers need one to be told apart.
    if ((flags & IRQF_SHARED) && !dev_id)
        return -EINVAL;
    irq_line &line = lines[irq];
    for (const auto &a : line.actions)
        if (!(a.flags & IRQF_SHARED) || !(flags & IRQF_SHARED))
            return -EBUSY;
    line.actions.push_back({handler, thread_fn, flags, dev_id, name ? name : ""});
    note(internal::format("request_irq %u %s", irq, name ? name : ""));
    return 0;
}

void free_irq(unsigned int irq, void *dev_id) {
    if (running_irq == irq)
        violation("free_irq from the line's own handler waits for itself (deadlock)");
    irq_line &line = lines[irq];
    for (size_t i = 0; i < line.actions.size(); ++i)
        if (line.actions[i].dev_id == dev_id) {
            line.actions.erase(line.actions.begin() + static_cast<long>(i));
            note(internal::format("free_irq %u", irq));
            return;
        }
    violation(internal::format("free_irq of a handler not requested on line %u", irq));
}

void disable_irq(unsigned int irq) {
    if (running_irq == irq)
        violation("disable_irq in the line's own handler waits for itself (deadlock)");
    ++lines[irq].depth;
}

void disable_irq_nosync(unsigned int irq) {
    ++lines[irq].depth;
}

void enable_irq(unsigned int irq) {
    irq_line &line = lines[irq];
    if (line.depth == 0) {
        violation(internal::format("unbalanced enable_irq on line %u", irq));
        return;
    }
    // Disables nest: going from depth 2 to 1 keeps the line masked, and only reaching 0 delivers
    // what was raised meanwhile.
    if (--line.depth == 0)
        internal::deliver_pending_irqs();
}
}
