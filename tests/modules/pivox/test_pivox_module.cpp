// The shipped Pivox.ko, loaded after the Pelmar framework stand-ins that
// its depends= names, configured by hand with I/O base addresses.
#include "fake_pelmar.h"
#include "module_harness.h"
#include "tools/modpost/module_object.h"

#include "vorna/ioport.h"

#include <climits>
#include <cstdio>
#include <sstream>

namespace {

// Loads Pivox.ko with the loader under test, attaches devices by hand and compares subdevice
// types, reserved port ranges and log lines with tables of expected results. load_pivox puts the
// framework modules into the symbol table before the module itself; the tests then drive the
// driver through fake_pelmar's configure, attach_device and remove_device. The framework fake
// keeps its records outside the fixture, so they are reset both before and after a test. The tests
// finish by unloading the module and calling expect_all_clean, which needs devices removed and
// drivers unregistered by then.
class pivox_module : public module_harness {
  protected:
    void SetUp() override {
        module_harness::SetUp();
        fake_pelmar::reset();
    }
    void TearDown() override {
        module_harness::TearDown();
        fake_pelmar::reset();
    }

    // As a module loader does: first what depends= names, then the module.
    int load_pivox() {
        // Gives -ENOEXEC for a file that does not parse and -ENOENT for a dependency that cannot
        // be installed; otherwise the result is load_file's.
        std::vector<uint8_t> file = read_module("Pivox");
        elf_object elf;
        module_facts facts;
        if (!(error = elf_parse_object(file, elf)).empty() || read_module_facts(elf, facts, error))
            return -ENOEXEC;
        // "pelmar,pelmar_pivox" splits into two names. A missing or empty depends= yields no names
        // at all, and the module is loaded directly.
        std::istringstream depends(modinfo_value(facts, "depends").value_or(""));
        // A dependency already in the symbol table is skipped, so its exports are not added twice.
        for (std::string dep; std::getline(depends, dep, ',');)
            if (!find_loaded(symbols, dep) &&
                !fake_pelmar::install(symbols, dep, PELMAR_EXPORT_DIR, error))
                return -ENOENT;
        return load_file(file);
    }

    void expect_all_clean() {
        expect_clean();
        EXPECT_EQ(fake_pelmar::leftovers(), std::vector<std::string>{});
    }

    // Types in subdevice order; a device whose subdevices were not allocated gives an empty list.
    static std::vector<int> types(const pelmar_device *dev) {
        std::vector<int> out;
        for (int i = 0; i < dev->n_subdevices; i++)
            out.push_back(dev->subdevices[i].type);
        return out;
    }
};

constexpr int DIO = PELMAR_SUBD_DIO;
constexpr int UNUSED = PELMAR_SUBD_UNUSED;

// The text of a port region as the fake lists it, with an inclusive end: base 0x300 gives
// "0x300-0x303 Pivox".
std::string ports(unsigned long base) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%#lx-%#lx Pivox", base, base + 3);
    return buf;
}

TEST_F(pivox_module, loads_after_the_framework_it_depends_on_and_registers_board_Pivox) {
    // Has to come before load_pivox, which leaves the framework's exports in the symbol table and
    // would let this load succeed.
    EXPECT_EQ(load("Pivox"), -ENOENT);
    EXPECT_NE(error.find("unknown symbol"), std::string::npos) << error;

    ASSERT_EQ(load_pivox(), 0) << error;
    EXPECT_EQ(find("Pivox")->uses, (std::vector<std::string>{"pelmar", "pelmar_pivox"}));
    EXPECT_EQ(find_loaded(symbols, "pelmar")->users, std::vector<std::string>{"Pivox"});
    const pelmar_driver *drv = fake_pelmar::find_driver("Pivox");
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->module, find("Pivox")->record);
    EXPECT_EQ(drv->auto_attach, nullptr);
    EXPECT_EQ(drv->num_names, 0u);

    pelmar_device *dev;
    // Driver names are compared with case, so "pivox" finds no driver although "Pivox" is
    // registered.
    EXPECT_EQ(fake_pelmar::configure("pivox", {0x300}, &dev), -ENODEV);
    ASSERT_EQ(fake_pelmar::configure("Pivox", {0x300}, &dev), 0);
    fake_pelmar::remove_device(dev);

    ASSERT_EQ(unload("Pivox"), 0) << error;
    EXPECT_EQ(fake_pelmar::find_driver("Pivox"), nullptr);
    expect_all_clean();
}

TEST_F(pivox_module, attach_reserves_and_sets_up_one_chip_per_leading_base_and_detach_frees_them) {
    std::vector<int> all32;
    std::vector<int> all32_types(32, DIO);
    std::vector<std::string> all32_ports;
    for (int i = 0; i < 32; i++) {
        // Steps of 4 make the ranges touch without overlapping, from 0x1000-0x1003 up to
        // 0x107c-0x107f. The list holds no 0 to end the count.
        all32.push_back(0x1000 + 4 * i);
        all32_ports.push_back(ports(0x1000 + 4 * i));
    }
    // In the overlap row the second chip wants 0x302-0x305 and collides with 0x300-0x303. As it
    // then holds nothing, 0x304-0x307 is still free for the third chip. Base 0xfffc ends exactly
    // at port 0xffff.
    struct row {
        const char *what;
        std::vector<int> options;
        std::vector<int> types;
        std::vector<std::string> regions;
    } rows[] = {
        {"one chip", {0x300}, {DIO}, {ports(0x300)}},
        {"counting stops at the first 0",
         {0x300, 0x304, 0, 0x308},
         {DIO, DIO},
         {ports(0x300), ports(0x304)}},
        {"32 chips", all32, all32_types, all32_ports},
        {"the same ports twice", {0x300, 0x300}, {DIO, UNUSED}, {ports(0x300)}},
        {"overlapping ports",
         {0x300, 0x302, 0x304},
         {DIO, UNUSED, DIO},
         {ports(0x300), ports(0x304)}},
        {"the last ports of the space", {0xfffc}, {DIO}, {ports(0xfffc)}},
    };
    ASSERT_EQ(load_pivox(), 0) << error;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        pelmar_device *dev;
        // A chip that finds its ports taken does not fail the attach as long as another chip got
        // its own; it is left as an unused subdevice.
        ASSERT_EQ(fake_pelmar::configure("Pivox", r.options, &dev), 0);
        EXPECT_EQ(types(dev), r.types);
        EXPECT_EQ(fake::port_regions(), r.regions);
        for (int i = 0; i < dev->n_subdevices; i++) {
            if (dev->subdevices[i].type == DIO) {
                EXPECT_EQ(dev->subdevices[i].n_chan, 24);
            }
        }
        fake_pelmar::remove_device(dev);
        // The rows share one loaded module, so a range left behind here would make a later row
        // with the same base fail.
        EXPECT_EQ(fake::port_regions(), std::vector<std::string>{});
        EXPECT_EQ(fake::violations(), std::vector<std::string>{});
    }
    ASSERT_EQ(unload("Pivox"), 0) << error;
    expect_all_clean();
}

// Ports outside the port space are never requested: that chip stays
// unused and the others are set up; with no chip left, attach fails.
TEST_F(pivox_module, a_base_whose_ports_leave_the_port_space_leaves_its_chip_unused) {
    struct row {
        std::vector<int> options;
        const char *base;
        int result;
        std::vector<int> types;
        std::vector<std::string> regions;
    } rows[] = {
        {{-1}, "0xffffffffffffffff", -EBUSY, {UNUSED}, {}},
        {{-4}, "0xfffffffffffffffc", -EBUSY, {UNUSED}, {}},
        {{INT_MIN}, "0xffffffff80000000", -EBUSY, {UNUSED}, {}},
        {{0xfffd}, "0xfffd", -EBUSY, {UNUSED}, {}},
        {{0x10000}, "0x10000", -EBUSY, {UNUSED}, {}},
        {{0x300, 0x304, 0x7fffffff},
         "0x7fffffff",
         0,
         {DIO, DIO, UNUSED},
         {ports(0x300), ports(0x304)}},
        {{0x7fffffff, 0x300}, "0x7fffffff", 0, {UNUSED, DIO}, {ports(0x300)}},
    };
    ASSERT_EQ(load_pivox(), 0) << error;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.base);
        fake::clear_log();
        pelmar_device *dev;
        EXPECT_EQ(fake_pelmar::attach_device("Pivox", r.options, &dev), r.result);
        EXPECT_EQ(types(dev), r.types);
        EXPECT_EQ(fake::port_regions(), r.regions);
        EXPECT_EQ(fake::log_count(std::string("I/O base ") + r.base +
                                      ": 4 ports from there leave the I/O port space",
                                  4),
                  1);
        EXPECT_EQ(fake::log_count("no I/O ports could be reserved for any chip", 3),
                  r.result ? 1 : 0);
        for (const auto &q : fake_pelmar::region_requests())
            EXPECT_LE(q.first, 0xfffcul);
        fake_pelmar::remove_device(dev);
        EXPECT_EQ(fake::port_regions(), std::vector<std::string>{});
        EXPECT_EQ(fake::violations(), std::vector<std::string>{});
    }
    ASSERT_EQ(unload("Pivox"), 0) << error;
    expect_all_clean();
}

TEST_F(pivox_module, refuses_a_configuration_without_addresses) {
    ASSERT_EQ(load_pivox(), 0) << error;
    // Counting stops at the first 0, so a leading 0 hides the 0x300 behind it and equals an empty
    // list.
    for (const auto &options : {std::vector<int>{}, std::vector<int>{0, 0x300}}) {
        pelmar_device *dev;
        EXPECT_EQ(fake_pelmar::configure("Pivox", options, &dev), -EINVAL);
    }
    // A failed configuration still uses up a device number, so the second attempt reports as
    // pelmar1.
    EXPECT_EQ(fake::log_count("pelmar0: no devices specified", 4), 1);
    EXPECT_EQ(fake::log_count("pelmar1: no devices specified", 4), 1);
    EXPECT_EQ(fake::calls("pelmar_alloc_subdevices"), 0);
    ASSERT_EQ(unload("Pivox"), 0) << error;
    expect_all_clean();
}

TEST_F(pivox_module, succeeds_only_when_some_chip_got_its_ports) {
    struct row {
        const char *what;
        std::vector<int> options;
        int result;
        std::vector<int> types;
        std::vector<std::string> regions;
    } rows[] = {
        {"every chip's ports taken",
         {0x300, 0x304},
         -EBUSY,
         {UNUSED, UNUSED},
         {"0x300-0x307 other"}},
        {"one chip's ports free",
         {0x300, 0x310},
         0,
         {UNUSED, DIO},
         {"0x300-0x307 other", ports(0x310)}},
    };
    ASSERT_EQ(load_pivox(), 0) << error;
    // The foreign range covers both 0x300-0x303 and 0x304-0x307, which leaves the first row
    // without a chip, while 0x310 in the second row lies outside it.
    ASSERT_NE(__request_region(&ioport_resource, 0x300, 8, "other", 0), nullptr);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake::clear_log();
        pelmar_device *dev;
        // configure would remove the device on failure; attach_device keeps it, so that its
        // subdevices can be looked at after -EBUSY.
        EXPECT_EQ(fake_pelmar::attach_device("Pivox", r.options, &dev), r.result);
        EXPECT_EQ(types(dev), r.types);
        EXPECT_EQ(fake::port_regions(), r.regions);
        EXPECT_EQ(fake::log_count("no I/O ports could be reserved for any chip", 3),
                  r.result ? 1 : 0);
        fake_pelmar::remove_device(dev);
        EXPECT_EQ(fake::port_regions(), std::vector<std::string>{"0x300-0x307 other"});
    }
    // The test reserved this range itself, so removing the devices leaves it in place and it must
    // be given back here.
    __release_region(&ioport_resource, 0x300, 8);
    ASSERT_EQ(unload("Pivox"), 0) << error;
    expect_all_clean();
}

TEST_F(pivox_module, a_failure_keeps_earlier_chips_until_detach_and_leaves_later_ones_alone) {
    // nth selects which call of the service fails. inits includes the base of the failing call,
    // regions does not: when the second chip fails, 0x304 was tried but its ports are free again,
    // and 0x308 was not tried.
    struct row {
        const char *what;
        const char *service;
        int nth;
        int error;
        std::vector<int> types;
        std::vector<std::string> regions;
        std::vector<unsigned long> inits;
    } rows[] = {
        {"no subdevices", "pelmar_alloc_subdevices", 1, -ENOMEM, {}, {}, {}},
        {"first chip", "subdev_pivox_io_init", 1, -EIO, {UNUSED, UNUSED, UNUSED}, {}, {0x300}},
        {"second chip",
         "subdev_pivox_io_init",
         2,
         -EIO,
         {DIO, UNUSED, UNUSED},
         {ports(0x300)},
         {0x300, 0x304}},
        {"last chip",
         "subdev_pivox_io_init",
         3,
         -ENODEV,
         {DIO, DIO, UNUSED},
         {ports(0x300), ports(0x304)},
         {0x300, 0x304, 0x308}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // A row starts from nothing, so that nth counts calls of this row alone. The symbol table
        // is rebuilt too, because load_pivox would otherwise find the framework's names and not
        // install it again.
        fake::reset();
        fake_pelmar::reset();
        symbols = core_symbol_table();
        ASSERT_EQ(load_pivox(), 0) << error;
        fake::fail_call(r.service, r.nth, r.error);
        pelmar_device *dev;
        EXPECT_EQ(fake_pelmar::attach_device("Pivox", {0x300, 0x304, 0x308}, &dev), r.error);
        EXPECT_EQ(types(dev), r.types);
        EXPECT_EQ(fake::port_regions(), r.regions);
        EXPECT_EQ(fake_pelmar::io_inits(), r.inits);
        // Detach has to cope with a device that was set up in part, down to one without
        // subdevices.
        fake_pelmar::remove_device(dev);
        ASSERT_EQ(unload("Pivox"), 0) << error;
        expect_all_clean();
    }
}

} // namespace
