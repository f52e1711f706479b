// A Pelmar framework core and Pivox support module for the tests, in the
// test program: their exports join the symbol table as modules "pelmar" and
// "pelmar_pivox", under the checksums of their export lists, so that
// Pivox.ko links against them as against the real ones.
#pragma once

#include "loader/symbol_table.h"
#include "pelmardev.h"

#include <string>
#include <utility>
#include <vector>

namespace fake_pelmar {

// Forgets drivers, devices and records; fake::reset() does the core.
void reset();
// Adds the exports of the named module ("pelmar" or "pelmar_pivox") from
// its export list in list_dir; false when it is neither or a symbol has no
// implementation here.
bool install(symbol_table &symbols, const std::string &module, const std::string &list_dir,
             std::string &error);

const pelmar_driver *find_driver(const std::string &name);
// Configures a device by hand: the driver whose name is board, attach with
// the options. 0 with *out set, or attach's error (the device stays, for
// inspection, until remove_device); -ENODEV when no driver has that name.
int attach_device(const std::string &board, const std::vector<int> &options, pelmar_device **out);
// Detach, then free the device and its subdevices.
void remove_device(pelmar_device *dev);
// attach_device, then remove_device when it fails, as the framework does.
int configure(const std::string &board, const std::vector<int> &options, pelmar_device **out);

// Port ranges asked of __pelmar_request_region, as (start, length), and
// bases handed to subdev_pivox_io_init, in call order.
const std::vector<std::pair<unsigned long, unsigned long>> &region_requests();
const std::vector<unsigned long> &io_inits();

// Drivers still registered, devices still configured.
std::vector<std::string> leftovers();

} // namespace fake_pelmar
