// Resource regions below ioport_resource (or any parent resource).
#include "fake_internal.h"

#include "vorna/ioport.h"

#include <algorithm>
#include <memory>

extern "C" {
// Keeps a flat list of reserved address ranges, each tied by its parent pointer to the resource it
// was requested from. __request_region checks a range against its parent's bounds and its siblings
// before adding it, and __release_region takes out an exact match. What is still listed at the end
// is reported by leftovers_ioport until reset_ioport drops it.
struct resource ioport_resource = {0, 0xffff, "PCI IO", IORESOURCE_IO, nullptr, nullptr, nullptr};
}

namespace fake {
namespace {

struct region {
    // Held by pointer because callers keep the address __request_region returns, which must not
    // move when the vector grows.
    std::unique_ptr<resource> res;
    std::string name;
};
std::vector<region> regions;

} // namespace

std::vector<std::string> port_regions() {
    std::vector<std::string> out;
    for (const auto &r : regions)
        if (r.res->parent == &ioport_resource)
            out.push_back(internal::format("%#llx-%#llx ", (unsigned long long)r.res->start,
                                           (unsigned long long)r.res->end) +
                          r.name);
    return out;
}

namespace internal {

void reset_ioport() {
    regions.clear();
}

void leftovers_ioport(leftover_list &out) {
    for (const auto &r : regions)
        out.push_back(format("region %#llx-%#llx (%s)", (unsigned long long)r.res->start,
                             (unsigned long long)r.res->end, r.name.c_str()));
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

resource *__request_region(resource *parent, resource_size_t start, resource_size_t n,
                           const char *name, int flags) {
    if (fault("alloc") || fault("__request_region"))
        return nullptr;
    // Compares by subtraction so that start + n cannot wrap. Under a parent of 0-0xffff, start
    // 0xfff8 with n 8 fits (7 <= 7), while n 9 is refused.
    if (n == 0 || start > parent->end || n - 1 > parent->end - start || start < parent->start)
        return nullptr;
    resource_size_t end = start + n - 1;
    // Both ends are inclusive: 0x307-0x30e clashes with 0x300-0x307, 0x308-0x30f does not. Only
    // regions of the same parent are compared.
    for (const auto &r : regions)
        if (r.res->parent == parent && start <= r.res->end && r.res->start <= end)
            return nullptr;
    auto res = std::make_unique<resource>();
    res->start = start;
    res->end = end;
    res->name = name;
    res->flags =
        IORESOURCE_BUSY | static_cast<unsigned long>(flags) | (parent->flags & IORESOURCE_IO);
    res->parent = parent;
    resource *p = res.get();
    regions.push_back({std::move(res), name ? name : ""});
    return p;
}

void __release_region(resource *parent, resource_size_t start, resource_size_t n) {
    for (auto it = regions.begin(); it != regions.end(); ++it)
        if (it->res->parent == parent && it->res->start == start && it->res->end == start + n - 1) {
            regions.erase(it);
            return;
        }
    internal::add_log(4, internal::format("Trying to free nonexistent resource <%#llx-%#llx>",
                                          (unsigned long long)start,
                                          (unsigned long long)(start + n - 1)));
    violation("__release_region of a region that is not reserved");
}
}
