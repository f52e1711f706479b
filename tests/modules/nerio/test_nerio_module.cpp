// The shipped Nerio.ko with the test board module, loaded into the fake
// core: its exports and parameter, and every scenario once through it.
#include "module_harness.h"
#include "nerio/nerio_rig.h"
#include "nerio/test_board.h"

#include "vorna/etherdevice.h"

namespace {

// Loads the built modules into the fake core and checks them from the outside: the exported
// symbols, the wiring of the operations table and the effect of msg_enable on each device. Tests
// that need a device prepare the simulated chip first, then load Nerio and the board module that
// links against it. They unload in reverse order and check that nothing is left. Library functions
// and tables are reached through the loaded symbols.
const char *const nerio_exports[] = {
    "NSNerio_init",          "__alloc_ei_netdev", "ei_close",      "ei_get_stats",
    "ei_interrupt",          "ei_netdev_ops",     "ei_open",       "ei_poll",
    "ei_set_multicast_list", "ei_start_xmit",     "ei_tx_timeout",
};

class nerio_module : public module_harness {
  protected:
    nerio_sim::chip chip;

    // T may be a function type, as for NSNerio_init, or an object type, as for ei_netdev_ops. The
    // cast is unchecked, so the caller must name the right type; an unknown symbol gives null.
    template <typename T> T *exported(const char *name) {
        const exported_symbol *s = find_export(symbols, name);
        return s ? reinterpret_cast<T *>(s->address) : nullptr;
    }

    void load_board(const std::string &params = "") {
        ASSERT_EQ(load("Nerio", params), 0) << error;
        ASSERT_EQ(load("nerio_test_board"), 0) << error;
    }

    void unload_all() {
        ASSERT_EQ(unload("nerio_test_board"), 0) << error;
        ASSERT_EQ(unload("Nerio"), 0) << error;
        expect_clean();
    }
};

class nerio_module_scenario : public nerio_module,
                              public ::testing::WithParamInterface<nerio_scenario> {};

TEST_P(nerio_module_scenario, runs_through_the_module) {
    // Loading the board module already runs the probe, so the chip must be ready before
    // load_board.
    prepare_chip(chip);
    load_board();
    net_device *dev = fake::find_netdev("eth0");
    // A failed ASSERT inside load_board ends only that helper, not the test. This check stops the
    // test before a missing device is used.
    ASSERT_NE(dev, nullptr);
    nerio_rig r{chip, dev, netdev_ei(dev), exported<void(net_device *, int)>("NSNerio_init"),
                exported<const net_device_ops>("ei_netdev_ops")};
    ASSERT_NE(r.ns_init, nullptr);
    GetParam().run(r);
    unload_all();
}

INSTANTIATE_TEST_SUITE_P(scenarios, nerio_module_scenario,
                         ::testing::ValuesIn(all_nerio_scenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(nerio_module, exports_its_operations_and_installs_them_on_its_devices) {
    prepare_chip(chip);
    load_board();
    const loaded_module &m = *find("Nerio");
    for (const char *name : nerio_exports) {
        SCOPED_TRACE(name);
        const exported_symbol *s = find_export(symbols, name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->owner, "Nerio");
        EXPECT_TRUE(in_module(m, reinterpret_cast<const void *>(s->address)));
    }
    // The loop shows that each listed name is exported; equal counts then rule out an export that
    // is not on the list.
    EXPECT_EQ(m.exports.size(), std::size(nerio_exports));
    EXPECT_EQ(find("nerio_test_board")->uses, std::vector<std::string>{"Nerio"});

    net_device *dev = fake::find_netdev("eth0");
    ASSERT_NE(dev, nullptr);
    const auto *ops = exported<const net_device_ops>("ei_netdev_ops");
    EXPECT_EQ(dev->netdev_ops, ops);
    // Both helpers search the same symbol table. fn gives null for a missing name, while core
    // dereferences the result at once and so needs a name that exists.
    auto fn = [&](const char *name) { return exported<void>(name); };
    auto core = [&](const char *name) {
        return reinterpret_cast<void *>(find_export(symbols, name)->address);
    };
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_open), fn("ei_open"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_stop), fn("ei_close"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_start_xmit), fn("ei_start_xmit"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_set_rx_mode), fn("ei_set_multicast_list"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_tx_timeout), fn("ei_tx_timeout"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_get_stats), fn("ei_get_stats"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_poll_controller), fn("ei_poll"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_set_mac_address), core("eth_mac_addr"));
    EXPECT_EQ(reinterpret_cast<void *>(ops->ndo_validate_addr), core("eth_validate_addr"));
    EXPECT_EQ(ops->ndo_init, nullptr);
    EXPECT_EQ(ops->ndo_uninit, nullptr);
    EXPECT_EQ(ops->ndo_change_mtu, nullptr);
    EXPECT_EQ(ops->ndo_get_stats64, nullptr);
    EXPECT_EQ(ops->ndo_change_carrier, nullptr);

    // Ethernet defaults, the board's address and an empty private record
    // apart from what the board filled.
    EXPECT_EQ(dev->type, ARPHRD_ETHER);
    // The address is checked at both ends: in the device, where the probe put the PROM bytes, and
    // in the chip's own address registers.
    EXPECT_EQ(std::vector<uint8_t>(dev->dev_addr, dev->dev_addr + 6), rig_station);
    EXPECT_EQ(std::vector<uint8_t>(chip.par, chip.par + 6), rig_station);
    EXPECT_EQ(netdev_ei(dev)->stop_page, BOARD_STOP_PAGE);

    // The board links against it: Nerio stays while the board is loaded.
    EXPECT_EQ(unload("Nerio"), -EBUSY);
    unload_all();
}

TEST_F(nerio_module, msg_enable_sets_each_devices_mask_and_the_banner_goes_out_once) {
    // From 0 to 31 the parameter is a number of low bits, so the mask is (1 << n) - 1: 3 gives 0x7
    // and 31 gives 0x7fffffff. 32 and -1 lie outside that range and give the default 0xc3.
    struct row {
        const char *params;
        u32 mask;
    } rows[] = {
        {"", 0},
        {"msg_enable=0", 0},
        {"msg_enable=1", 0x1},
        {"msg_enable=3", 0x7},
        {"msg_enable=2", 0x3},
        {"msg_enable=31", 0x7fffffff},
        {"msg_enable=32", 0xc3},
        {"msg_enable=-1", 0xc3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.params);
        // Each row is a complete load and unload, so the message log has to start empty for the
        // counts below to hold.
        fake::reset();
        chip.clear_log();
        nerio_sim::chip second;
        prepare_chip(chip);
        // The second chip has the same station address except for its last byte, 0x31, which tells
        // the boards apart. It sits 0x20 ports and one line further on, where nboards=2 makes the
        // module probe.
        std::copy(rig_station.begin(), rig_station.end(), second.mem.begin());
        second.mem[5] = 0x31;
        second.attach(rig_base + 0x20, rig_irq + 1);
        ASSERT_EQ(load("Nerio", r.params), 0) << error;
        ASSERT_EQ(load("nerio_test_board", "nboards=2"), 0) << error;
        ASSERT_EQ(fake::netdevs().size(), 2u);
        for (net_device *dev : fake::netdevs())
            EXPECT_EQ(netdev_ei(dev)->msg_enable, r.mask) << dev->name;
        // Two boards are probed, yet one banner is expected, and only if bit 0 of the mask is set.
        // That includes the default, since 0xc3 & 1 is 1.
        EXPECT_EQ(fake::log_count("Nerio:v1.10cvs 9/23/94 ", 6), (r.mask & 1) ? 1 : 0);
        // With the probe bit the station address is read back.
        EXPECT_EQ(chip.count("PAR5", false), (r.mask & 2) ? 1 : 0);
        EXPECT_EQ(second.par[5], 0x31);
        unload_all();
    }
}

TEST_F(nerio_module, msg_enable_is_a_read_only_int) {
    ASSERT_EQ(load("Nerio"), 0) << error;
    const loaded_module &m = *find("Nerio");
    ASSERT_EQ(m.params_end - m.params_begin, 1);
    EXPECT_STREQ(m.params_begin->name, "msg_enable");
    EXPECT_EQ(m.params_begin->perm, 0444);
    // The same address as the core's exported int operations shows that the parameter is handled
    // as an int.
    EXPECT_EQ(m.params_begin->ops, exported<const kernel_param_ops>("param_ops_int"));
    EXPECT_EQ(modinfo_value(m.facts, "depends"), "");
    ASSERT_EQ(unload("Nerio"), 0) << error;
    expect_clean();
}

} // namespace
