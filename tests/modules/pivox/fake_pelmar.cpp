// Stand-ins for the Pelmar framework that Pivox.ko links against.
#include "fake_pelmar.h"

#include "fake_core.h"
#include "pelmar_pivox.h"
#include "tools/modpost/manifest.h"

#include "vorna/ioport.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace fake_pelmar {
namespace {

// Implements the framework calls that a driver makes and records them for the tests. install puts
// the functions into the loader's symbol table. Once a driver has registered, attach_device finds
// it by board name, creates a device and runs its attach; remove_device runs detach and frees the
// device. configure combines the two and cleans up after a failed attach. They share the lists of
// drivers and devices, and each device is held by unique_ptr so that its address stays valid while
// the list grows.
struct configured {
    pelmar_device dev{};
    std::string board;
    std::vector<pelmar_subdevice> subdevices;
};

// What the support module keeps for a chip it set up.
struct pivox_chip {
    unsigned long regbase;
};

// Names copied at registration, for reporting drivers of unloaded modules.
struct registered_driver {
    pelmar_driver *driver;
    std::string name;
};
std::vector<registered_driver> drivers;
std::vector<std::unique_ptr<configured>> devices;
// requests and inits log attempts, not successes: entries are added before the outcome is known
// and stay until reset.
std::vector<std::pair<unsigned long, unsigned long>> requests;
std::vector<unsigned long> inits;
int next_minor;

// Matches by address, so a pelmar_device that attach_device did not create gives null.
configured *find_device(const pelmar_device *dev) {
    for (auto &d : devices)
        if (&d->dev == dev)
            return d.get();
    return nullptr;
}

void free_subdevices(configured &c) {
    for (auto &s : c.subdevices) {
        delete static_cast<pivox_chip *>(s.private_data);
        // Cleared so that the subdevice counts as not set up again and a second call has nothing
        // to delete.
        s.private_data = nullptr;
    }
}

} // namespace
} // namespace fake_pelmar

using namespace fake_pelmar;

extern "C" {

int pelmar_driver_register(pelmar_driver *driver) {
    // An injected fault returns before anything is recorded, so the driver has nothing to
    // unregister.
    if (int err = fake::fault("pelmar_driver_register"))
        return err;
    if (!driver->driver_name || !driver->attach || !driver->detach)
        return -EINVAL;
    // Both keys must be unique: unregistering goes by pointer, while attach_device picks a driver
    // by name.
    for (const auto &d : drivers)
        if (d.driver == driver || d.name == driver->driver_name)
            return -EBUSY;
    drivers.push_back({driver, driver->driver_name});
    fake::note(std::string("pelmar driver registered ") + driver->driver_name);
    return 0;
}

void pelmar_driver_unregister(pelmar_driver *driver) {
    // Records one violation for each device still bound to the driver, then unregisters it all the
    // same.
    for (auto &d : devices)
        if (d->dev.driver == driver)
            fake::violation("pelmar driver unregistered while its devices are configured");
    for (auto it = drivers.begin(); it != drivers.end(); ++it)
        if (it->driver == driver) {
            // The note has to come before the erase, which destroys the copied name.
            fake::note("pelmar driver unregistered " + it->name);
            drivers.erase(it);
            return;
        }
    fake::violation("pelmar_driver_unregister of a driver that is not registered");
}

int pelmar_alloc_subdevices(pelmar_device *dev, int num_subdevices) {
    if (int err = fake::fault("pelmar_alloc_subdevices"))
        return err;
    configured *c = find_device(dev);
    // Allowed once per device. A second assign could move the vector's storage and leave
    // dev->subdevices dangling.
    if (!c || num_subdevices < 1 || dev->subdevices)
        return -EINVAL;
    c->subdevices.assign(static_cast<size_t>(num_subdevices), pelmar_subdevice{});
    for (auto &s : c->subdevices)
        s.device = dev;
    dev->n_subdevices = num_subdevices;
    dev->subdevices = c->subdevices.data();
    return 0;
}

int __pelmar_request_region(pelmar_device *dev, unsigned long start, unsigned long len) {
    requests.emplace_back(start, len);
    // The range is claimed under the board's name, and any refusal becomes -EIO. remove_device
    // does not give the range back, so that is left to the driver.
    if (!__request_region(&ioport_resource, start, len, dev->board_name, 0)) {
        _dev_warn(dev->class_dev, "I/O port conflict (%#lx,%lu)\n", start, len);
        return -EIO;
    }
    return 0;
}

// Fills the subdevice before the chip is touched, so that a failure leaves
// it looking set up: the driver has to mark it unused itself.
int subdev_pivox_io_init(pelmar_device *dev, pelmar_subdevice *s, unsigned long regbase) {
    inits.push_back(regbase);
    if (!find_device(dev) || s->device != dev)
        fake::violation("subdev_pivox_io_init on a subdevice of another device");
    s->type = PELMAR_SUBD_DIO;
    s->n_chan = 24;
    s->maxdata = 1;
    if (int err = fake::fault("subdev_pivox_io_init"))
        return err;
    // Owned by the subdevice through a raw pointer; free_subdevices deletes it on removal or
    // reset.
    s->private_data = new pivox_chip{regbase};
    return 0;
}

unsigned long subdev_pivox_regbase(pelmar_subdevice *s) {
    if (!s->private_data) {
        fake::violation("subdev_pivox_regbase of a subdevice that was not set up");
        return 0;
    }
    return static_cast<pivox_chip *>(s->private_data)->regbase;
}
}

namespace fake_pelmar {

void reset() {
    // Must precede devices.clear(), because destroying a subdevice does not free the record behind
    // private_data. No detach is run here.
    for (auto &d : devices)
        free_subdevices(*d);
    devices.clear();
    drivers.clear();
    requests.clear();
    inits.clear();
    next_minor = 0;
}

bool install(symbol_table &symbols, const std::string &module, const std::string &list_dir,
             std::string &error) {
    struct implementation {
        const char *name;
        const void *address;
    };
    static const implementation implementations[] = {
        {"pelmar_driver_register", reinterpret_cast<const void *>(&pelmar_driver_register)},
        {"pelmar_driver_unregister", reinterpret_cast<const void *>(&pelmar_driver_unregister)},
        {"pelmar_alloc_subdevices", reinterpret_cast<const void *>(&pelmar_alloc_subdevices)},
        {"__pelmar_request_region", reinterpret_cast<const void *>(&__pelmar_request_region)},
        {"subdev_pivox_io_init", reinterpret_cast<const void *>(&subdev_pivox_io_init)},
        {"subdev_pivox_regbase", reinterpret_cast<const void *>(&subdev_pivox_regbase)},
    };
    if (module != "pelmar" && module != "pelmar_pivox") {
        error = "no stand-in for module " + module;
        return false;
    }
    manifest list;
    if (read_manifest(list_dir + "/" + module + ".exports", list, error) != 0)
        return false;
    // The module's export list decides what is added, so the shared table above can serve both
    // modules. A listed name without an implementation is an error; an implementation that is not
    // listed is passed over. Checksums come from the list, not from the code.
    for (const auto &s : list.symbols) {
        auto impl = std::find_if(std::begin(implementations), std::end(implementations),
                                 [&](const implementation &i) { return s.name == i.name; });
        if (impl == std::end(implementations)) {
            error = module + " exports " + s.name + ", which the stand-in lacks";
            return false;
        }
        symbols.symbols.push_back(
            {s.name, reinterpret_cast<uint64_t>(impl->address), s.crc, list.module});
    }
    symbols.modules.push_back({list.module, {}});
    return true;
}

const pelmar_driver *find_driver(const std::string &name) {
    for (const auto &d : drivers)
        if (d.name == name)
            return d.driver;
    return nullptr;
}

// Returns the driver's own result and keeps the device configured even when attach fails, with
// *out set so that the caller can remove it. Without a matching driver it returns -ENODEV and *out
// stays null.
int attach_device(const std::string &board, const std::vector<int> &options, pelmar_device **out) {
    *out = nullptr;
    const pelmar_driver *drv = find_driver(board);
    if (!drv)
        return -ENODEV;
    auto c = std::make_unique<configured>();
    c->board = board;
    c->dev.driver = drv;
    // Points into the heap object's own string, so it survives the move into devices and lasts as
    // long as the device.
    c->dev.board_name = c->board.c_str();
    c->dev.minor = next_minor++;
    c->dev.class_dev = fake::add_device("pelmar" + std::to_string(c->dev.minor));
    pelmar_devconfig it{};
    std::strncpy(it.board_name, board.c_str(), PELMAR_NAMELEN - 1);
    // Options beyond PELMAR_NDEVCONFOPTS are dropped, and those not given stay 0 from the
    // initialisation above.
    std::copy_n(options.begin(), std::min<size_t>(options.size(), PELMAR_NDEVCONFOPTS), it.options);
    *out = &c->dev;
    // The device must be in the list before attach runs, since pelmar_alloc_subdevices and
    // subdev_pivox_io_init look it up there.
    devices.push_back(std::move(c));
    return drv->attach(*out, &it);
}

void remove_device(pelmar_device *dev) {
    configured *c = find_device(dev);
    if (!c) {
        fake::violation("remove_device of a device that is not configured");
        return;
    }
    dev->driver->detach(dev);
    // Comes after detach, so that the driver can still ask for subdev_pivox_regbase while it
    // cleans up.
    free_subdevices(*c);
    // Destroys the device, so dev and c are invalid from here on.
    devices.erase(
        std::find_if(devices.begin(), devices.end(), [&](const auto &d) { return d.get() == c; }));
}

int configure(const std::string &board, const std::vector<int> &options, pelmar_device **out) {
    int err = attach_device(board, options, out);
    // A failed attach is followed by detach, so the driver's detach must cope with a device that
    // is only partly set up. A null *out means that no device was created.
    if (err && *out) {
        remove_device(*out);
        *out = nullptr;
    }
    return err;
}

const std::vector<std::pair<unsigned long, unsigned long>> &region_requests() {
    return requests;
}

const std::vector<unsigned long> &io_inits() {
    return inits;
}

// Empty once every driver has unregistered and every device has been removed.
std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto &d : drivers)
        out.push_back("pelmar driver " + d.name);
    for (const auto &d : devices)
        out.push_back("pelmar device " + d->board);
    return out;
}

} // namespace fake_pelmar
