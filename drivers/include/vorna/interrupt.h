// Interrupt lines and handlers.
#pragma once

#include "vorna/types.h"

enum irqreturn {
    IRQ_NONE = 0,
    IRQ_HANDLED = 1,
    IRQ_WAKE_THREAD = 2,
};
typedef enum irqreturn irqreturn_t;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

// Flags of request_threaded_irq.
enum : unsigned long {
    IRQF_SHARED = 0x80,
};

extern "C" {
int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
                         unsigned long flags, const char *name, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
// Masks the line and waits until a handler running on another CPU returns.
void disable_irq(unsigned int irq);
// Masks the line without waiting.
void disable_irq_nosync(unsigned int irq);
// Undoes one disable; the line is unmasked when every disable is undone.
void enable_irq(unsigned int irq);
}

static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
                              const char *name, void *dev_id) {
    return request_threaded_irq(irq, handler, nullptr, flags, name, dev_id);
}
