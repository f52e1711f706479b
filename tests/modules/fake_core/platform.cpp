// Devices the core owns, the platform bus and driver binding.
#include "fake_internal.h"

#include "vorna/platform_device.h"

#include <algorithm>
#include <memory>

namespace fake {
namespace {

// Owns the simulated devices and binds platform devices to drivers whose name is equal, whichever
// of the two arrives first. add_platform_device searches the registered drivers,
// __platform_driver_register searches the existing devices, and both pass a match to probe. A
// non-null dev.driver marks a device as bound, and unbind finds the driver to call through it. The
// drivers and driver_names vectors run in parallel, so one index must mean the same driver in
// both.
struct owned_device {
    std::unique_ptr<device> dev;
    std::string name;
};

// pdev->name and pdev->dev.name point into name. The struct is held through unique_ptr because a
// growing vector would otherwise move the string, and a short string's characters can move with
// it.
struct owned_pdev {
    std::unique_ptr<platform_device> pdev;
    std::string name;
};

std::vector<std::unique_ptr<owned_device>> plain_devices;
std::vector<std::unique_ptr<owned_pdev>> pdevs;
std::vector<platform_driver *> drivers;
// Names copied at registration, for reporting drivers of unloaded modules.
std::vector<std::string> driver_names;

platform_driver *driver_of(const platform_device *pdev) {
    if (!pdev->dev.driver)
        return nullptr;
    // Steps back from the embedded driver member to the platform_driver around it. This only works
    // on a real member address, hence the null test first.
    return container_of(const_cast<device_driver *>(pdev->dev.driver), platform_driver, driver);
}

int probe(platform_driver *drv, platform_device *pdev) {
    // Set before the callback, so the driver's probe already sees the device as bound. A failure
    // below takes it back.
    pdev->dev.driver = &drv->driver;
    note(std::string("probe ") + drv->driver.name + " " + pdev->name);
    int err = drv->probe ? drv->probe(pdev) : 0;
    if (err) {
        internal::release_devres(&pdev->dev);
        pdev->dev.driver = nullptr;
        pdev->dev.driver_data = nullptr;
        // These two codes mean that the device is absent or does not suit the driver, so they
        // leave no log line. Other errors are logged at level 4.
        if (err != -ENODEV && err != -ENXIO)
            internal::add_log(4, internal::format("%s: probe of %s failed with error %d",
                                                  drv->driver.name, pdev->name, err));
    }
    return err;
}

void unbind(platform_device *pdev) {
    platform_driver *drv = driver_of(pdev);
    if (!drv)
        return;
    note(std::string("remove ") + drv->driver.name + " " + pdev->name);
    if (drv->remove)
        drv->remove(pdev);
    // Managed resources go after the remove callback, which may still use them.
    internal::release_devres(&pdev->dev);
    pdev->dev.driver = nullptr;
    pdev->dev.driver_data = nullptr;
}

} // namespace

device *add_device(const std::string &name, device *parent) {
    auto d = std::make_unique<owned_device>();
    d->name = name;
    d->dev = std::make_unique<device>();
    d->dev->name = d->name.c_str();
    d->dev->parent = parent;
    plain_devices.push_back(std::move(d));
    return plain_devices.back()->dev.get();
}

platform_device *add_platform_device(const std::string &name, device *parent) {
    auto p = std::make_unique<owned_pdev>();
    p->name = name;
    p->pdev = std::make_unique<platform_device>();
    p->pdev->name = p->name.c_str();
    p->pdev->id = -1;
    p->pdev->dev.name = p->name.c_str();
    p->pdev->dev.parent = parent;
    platform_device *pdev = p->pdev.get();
    pdevs.push_back(std::move(p));
    for (size_t i = 0; i < drivers.size(); ++i)
        if (name == driver_names[i]) {
            // Driver names are unique, so there is no second match to try. If the probe fails, the
            // device stays listed, unbound, and is still returned.
            probe(drivers[i], pdev);
            break;
        }
    return pdev;
}

void remove_platform_device(platform_device *pdev) {
    unbind(pdev);
    // unbind returns early for a device without a driver, so this call releases what was attached
    // to such a device. The erase then destroys pdev, and the caller's pointer is dead afterwards.
    internal::release_devres(&pdev->dev);
    pdevs.erase(std::find_if(pdevs.begin(), pdevs.end(),
                             [&](const auto &p) { return p->pdev.get() == pdev; }));
}

namespace internal {

// Drops everything without calling a driver's remove. Resources of both device lists are released
// first, while the device objects still exist.
void reset_platform() {
    for (auto &p : pdevs)
        release_devres(&p->pdev->dev);
    for (auto &d : plain_devices)
        release_devres(d->dev.get());
    pdevs.clear();
    plain_devices.clear();
    drivers.clear();
    driver_names.clear();
}

void leftovers_platform(leftover_list &out) {
    for (const auto &name : driver_names)
        out.push_back("platform driver " + name);
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

int __platform_driver_register(platform_driver *drv, module *owner) {
    if (int err = fault("__platform_driver_register"))
        return err;
    if (!drv->driver.name)
        return -EINVAL;
    for (size_t i = 0; i < drivers.size(); ++i)
        if (drivers[i] == drv || driver_names[i] == drv->driver.name)
            return -EBUSY;
    drv->driver.owner = owner;
    drivers.push_back(drv);
    driver_names.push_back(drv->driver.name);
    note(std::string("platform driver registered ") + drv->driver.name);
    // Devices that already have a driver are passed over. A failed probe does not fail the
    // registration, which still returns 0.
    for (auto &p : pdevs)
        if (!p->pdev->dev.driver && p->name == drv->driver.name)
            probe(drv, p->pdev.get());
    return 0;
}

void platform_driver_unregister(platform_driver *drv) {
    auto it = std::find(drivers.begin(), drivers.end(), drv);
    if (it == drivers.end()) {
        violation("platform_driver_unregister of a driver that is not registered");
        return;
    }
    // Devices are unbound while the driver is still listed, and only those bound to this driver
    // are touched.
    for (auto &p : pdevs)
        if (driver_of(p->pdev.get()) == drv)
            unbind(p->pdev.get());
    // The position is computed from drivers, so the name has to go before the driver entry does.
    // With drivers {a, b} and drv equal to b, the index is 1 and the second name is erased.
    driver_names.erase(driver_names.begin() +
                       (std::find(drivers.begin(), drivers.end(), drv) - drivers.begin()));
    drivers.erase(std::find(drivers.begin(), drivers.end(), drv));
    note(std::string("platform driver unregistered ") + drv->driver.name);
}
}
