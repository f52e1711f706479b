// Resource regions (I/O ports): reserved ranges below a parent resource.
#pragma once

#include "vorna/types.h"

enum : unsigned long {
    IORESOURCE_IO = 0x100,
    IORESOURCE_BUSY = 0x80000000,
};

struct resource {
    resource_size_t start;
    resource_size_t end; // inclusive
    const char *name;
    unsigned long flags;
    struct resource *parent;
    struct resource *sibling;
    struct resource *child;
};
static_assert(sizeof(resource) == 56);

extern "C" {
extern struct resource ioport_resource;
// Reserves [start, start + n) below parent; null when any of it is taken.
struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
                                  const char *name, int flags);
void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);
}

static inline struct resource *request_region(resource_size_t start, resource_size_t n,
                                              const char *name) {
    return __request_region(&ioport_resource, start, n, name, 0);
}
static inline void release_region(resource_size_t start, resource_size_t n) {
    __release_region(&ioport_resource, start, n);
}
