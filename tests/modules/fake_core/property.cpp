// Device properties.
#include "fake_internal.h"

#include "vorna/property.h"

#include <map>

namespace fake {
namespace {

// Holds lists of 32-bit values by device pointer and property name, and hands them out through
// device_property_read_u32_array. Setting a name again replaces its list.
std::map<const device *, std::map<std::string, std::vector<uint32_t>>> properties;

} // namespace

void set_property(const device *dev, const std::string &name, const std::vector<uint32_t> &values) {
    properties[dev][name] = values;
}

namespace internal {
void reset_properties() {
    properties.clear();
}
} // namespace internal
} // namespace fake

extern "C" int device_property_read_u32_array(const device *dev, const char *propname, u32 *val,
                                              size_t nval) {
    auto d = fake::properties.find(dev);
    if (!propname || d == fake::properties.end())
        return -EINVAL;
    auto p = d->second.find(propname);
    if (p == d->second.end() || !val)
        return -EINVAL;
    // Asking for fewer values than are stored is fine: with 4 stored, nval 2 copies the first two,
    // while nval 8 fails and leaves val untouched.
    if (p->second.size() < nval)
        return -ENODATA;
    for (size_t i = 0; i < nval; ++i)
        val[i] = p->second[i];
    return 0;
}
