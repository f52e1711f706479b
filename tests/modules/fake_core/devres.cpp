// Device-managed resources: memory, strings and registrations released
// with the device (driver unbound, probe failed, device removed).
#include "fake_internal.h"

#include "vorna/device.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace fake {
namespace {

// Keeps, for each device, a list of resources with the callback that gives each one back. The
// devm_ functions allocate through managed_copy(), which records the block with add_devres(). It
// is freed when drop_devres() gives it up early, when release_devres() empties the device's list,
// or at reset. Lists are released newest first, so a resource goes before the older ones it may
// depend on.
struct devres_entry {
    std::string kind;
    std::string what;
    const void *ptr;
    std::function<void()> release;
};

std::map<const device *, std::vector<devres_entry>> table;

// A std::string must not be built from a null pointer, hence the placeholder.
std::string device_name(const device *dev) {
    return dev->name ? dev->name : "(unnamed)";
}

} // namespace

std::vector<std::string> devres_of(const device *dev) {
    std::vector<std::string> out;
    auto it = table.find(dev);
    if (it != table.end())
        for (const auto &e : it->second)
            out.push_back(e.kind + " " + e.what);
    return out;
}

namespace internal {

void add_devres(device *dev, const std::string &kind, const std::string &what, void *ptr,
                std::function<void()> release) {
    table[dev].push_back({kind, what, ptr, std::move(release)});
}

// Searches from the newest entry, so if a pointer was recorded twice the latest one is released.
// Returns false when the device does not hold it.
bool drop_devres(device *dev, const void *ptr) {
    auto it = table.find(dev);
    if (it == table.end())
        return false;
    auto &list = it->second;
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].ptr == ptr) {
            // The callback is moved out because erasing destroys the entry, and it runs last so
            // that it already finds the list without it.
            auto release = std::move(list[i].release);
            list.erase(list.begin() + static_cast<long>(i));
            release();
            return true;
        }
    return false;
}

void release_devres(device *dev) {
    auto it = table.find(dev);
    if (it == table.end())
        return;
    // The list is detached before any callback runs, so one that adds or drops a resource cannot
    // disturb the loop.
    std::vector<devres_entry> list = std::move(it->second);
    table.erase(it);
    for (size_t i = list.size(); i-- > 0;)
        list[i].release();
}

void reset_devres() {
    auto all = std::move(table);
    table.clear();
    for (auto &[dev, list] : all)
        for (size_t i = list.size(); i-- > 0;)
            list[i].release();
}

void leftovers_devres(leftover_list &out) {
    for (const auto &[dev, list] : table)
        for (const auto &e : list)
            out.push_back("managed " + e.kind + " " + e.what + " of " + device_name(dev));
}

} // namespace internal
} // namespace fake

using namespace fake;

namespace {

void *managed_copy(device *dev, const char *kind, const std::string &what, const void *src,
                   size_t size, int fill) {
    // malloc(0) may return null, which a driver would take for a failed allocation, so at least
    // one byte is requested.
    void *p = std::malloc(size ? size : 1);
    if (!p)
        return nullptr;
    if (src)
        std::memcpy(p, src, size);
    else
        std::memset(p, fill, size);
    internal::add_devres(dev, kind, what, p, [p] { std::free(p); });
    return p;
}

} // namespace

extern "C" {

void *devm_kmalloc(device *dev, size_t size, gfp_t gfp) {
    // The general "alloc" fault is asked first. When it fires, the call is not counted under
    // devm_kmalloc and does not advance a fault armed there.
    if (fault("alloc") || fault("devm_kmalloc"))
        return nullptr;
    internal::check_may_sleep("devm_kmalloc", gfp);
    // Memory not asked to be zeroed is filled with a pattern, so that a
    // driver reading it before writing it shows up.
    return managed_copy(dev, "memory", internal::format("%zu bytes", size), nullptr, size,
                        (gfp & __GFP_ZERO) ? 0 : 0xa5);
}

char *devm_kasprintf(device *dev, gfp_t gfp, const char *fmt, ...) {
    if (fault("alloc") || fault("devm_kasprintf"))
        return nullptr;
    internal::check_may_sleep("devm_kasprintf", gfp);
    va_list ap;
    va_start(ap, fmt);
    std::string text = internal::vformat(fmt, ap);
    va_end(ap);
    // The size includes the terminating zero, which c_str() guarantees is there to copy.
    return static_cast<char *>(
        managed_copy(dev, "string", "\"" + text + "\"", text.c_str(), text.size() + 1, 0));
}
}
