// The shipped dummy.ko, loaded into the fake core.
#include "module_harness.h"

#include "vorna/etherdevice.h"
#include "vorna/ethtool.h"
#include "vorna/netdevice.h"

#include <cstring>

namespace {

// Fixture shared by the tests below. Both helpers copy what they read out of the fake core, so a
// result can be compared whole against an expected vector and does not depend on the device
// staying alive.
class dummy_module : public module_harness {
  protected:
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (net_device *d : fake::netdevs())
            out.emplace_back(d->name);
        return out;
    }

    // Builds the vector from an iterator pair covering the first ETH_ALEN (6) bytes of dev_addr,
    // so padding beyond the address never takes part in a comparison.
    std::vector<uint8_t> address(const net_device *dev) {
        return {dev->dev_addr, dev->dev_addr + ETH_ALEN};
    }
};

TEST_F(dummy_module, makes_numdummies_devices_and_removes_them_at_unload) {
    // An empty string leaves the parameter at its default, which yields one device. Zero and
    // negative counts are not load errors: with -2 the module loads, creates no device and still
    // registers its link kind.
    struct row {
        const char *params;
        std::vector<std::string> names;
    } rows[] = {
        {"numdummies=0", {}},
        {"", {"dummy0"}},
        {"numdummies=3", {"dummy0", "dummy1", "dummy2"}},
        {"numdummies=-2", {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.params);
        // The fixture is built once per test, not once per row, so each row has to clear the fake
        // core itself or devices from the row before would show up in names().
        fake::reset();
        ASSERT_EQ(load("dummy", r.params), 0) << error;
        EXPECT_EQ(names(), r.names);
        EXPECT_TRUE(fake::link_kind_registered("dummy"));
        ASSERT_EQ(unload("dummy"), 0) << error;
        EXPECT_FALSE(fake::link_kind_registered("dummy"));
        expect_clean();
    }
}

TEST_F(dummy_module, devices_have_the_flags_features_and_limits_of_a_discarding_device) {
    ASSERT_EQ(load("dummy", "numdummies=3"), 0) << error;
    const loaded_module &m = *find("dummy");
    // Taken from the first device and compared with each device in the loop, which proves that all
    // three share one lock class key and that it lies inside the module.
    const lock_class_key *busylock = fake::netdevs()[0]->qdisc_tx_busylock;
    EXPECT_TRUE(in_module(m, busylock));
    for (net_device *dev : fake::netdevs()) {
        SCOPED_TRACE(dev->name);
        EXPECT_EQ(dev->flags, IFF_BROADCAST | IFF_NOARP);
        // Masked because only these two bits matter here; other private flags may be set. The
        // flags check above is exact, so an extra bit there fails.
        EXPECT_EQ(dev->priv_flags & (IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE),
                  IFF_LIVE_ADDR_CHANGE | IFF_NO_QUEUE);
        EXPECT_TRUE(dev->lltx);
        EXPECT_TRUE(dev->needs_free_netdev);
        EXPECT_EQ(dev->features, 0x64fdd0069ull);
        EXPECT_EQ(dev->hw_features, 0x64fdd0069ull);
        EXPECT_EQ(dev->hw_enc_features, 0x64fdd0069ull);
        EXPECT_EQ(dev->min_mtu, 0u);
        // The kernel reads a max_mtu of 0 as no upper limit, so it does not conflict with the
        // default mtu of 1500 checked next.
        EXPECT_EQ(dev->max_mtu, 0u);
        EXPECT_EQ(dev->mtu, 1500u);
        EXPECT_EQ(dev->type, ARPHRD_ETHER);
        EXPECT_EQ(dev->pcpu_stat_type, NETDEV_PCPU_STAT_LSTATS);
        EXPECT_NE(dev->lstats, nullptr);
        EXPECT_EQ(dev->qdisc_tx_busylock, busylock);
        EXPECT_TRUE(in_module(m, dev->netdev_ops));
        EXPECT_EQ(dev->addr_assign_type, NET_ADDR_RANDOM);
        // As the driver asked the core: numbered name (kind 1), one queue.
        EXPECT_EQ(dev->name_assign_type, 1);
        EXPECT_EQ(dev->num_tx_queues, 1u);
        EXPECT_EQ(fake::dev_open(dev), 0);

        // Zeroed first, so the -1 expected below must have been written by get_ts_info. An index
        // of -1 means the device has no PTP hardware clock.
        kernel_ethtool_ts_info info{};
        ASSERT_NE(dev->ethtool_ops, nullptr);
        ASSERT_NE(dev->ethtool_ops->get_ts_info, nullptr);
        EXPECT_EQ(dev->ethtool_ops->get_ts_info(dev, &info), 0);
        EXPECT_EQ(info.phc_index, -1);
    }
}

TEST_F(dummy_module, addresses_are_random_local_unicast_whatever_the_random_bytes) {
    // Must be queued before the load, since init draws the addresses. The 18 bytes serve three
    // devices, 6 each in order. In each first byte the multicast bit (0x01) is cleared and the
    // local bit (0x02) set: 0xff becomes 0xfe, 0x00 becomes 0x02, and 0x5d becomes 0x5c, then
    // 0x5e.
    fake::queue_random_bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x5d, 0x11, 0x22, 0x33, 0x44, 0x55});
    ASSERT_EQ(load("dummy", "numdummies=3"), 0) << error;
    auto devs = fake::netdevs();
    ASSERT_EQ(devs.size(), 3u);
    EXPECT_EQ(address(devs[0]), (std::vector<uint8_t>{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_EQ(address(devs[1]), (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(address(devs[2]), (std::vector<uint8_t>{0x5e, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST_F(dummy_module, counts_and_drops_every_frame_summing_both_cpus) {
    ASSERT_EQ(load("dummy"), 0) << error;
    net_device *dev = fake::find_netdev("dummy0");
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(fake::dev_open(dev), 0);

    // The CPUs get different loads, one frame of 1500 bytes against two of 60, so counters
    // credited to the wrong CPU cannot pass by coincidence.
    fake::run_on_cpu(
        0, [&] { EXPECT_EQ(fake::dev_xmit(dev, fake::alloc_frame(1500, 0xab)), NETDEV_TX_OK); });
    fake::run_on_cpu(1, [&] {
        EXPECT_EQ(fake::dev_xmit(dev, fake::alloc_frame(60)), NETDEV_TX_OK);
        // The only frame that asks for a software timestamp, which is why sw_tx_timestamps ends at
        // 1 while clone_tx_timestamps counts all 3 frames.
        EXPECT_EQ(fake::dev_xmit(dev, fake::alloc_frame(60, 0, SKBTX_SW_TSTAMP)), NETDEV_TX_OK);
    });

    auto *cpu0 = static_cast<pcpu_lstats *>(fake::per_cpu_ptr(dev->lstats, 0));
    auto *cpu1 = static_cast<pcpu_lstats *>(fake::per_cpu_ptr(dev->lstats, 1));
    EXPECT_EQ(cpu0->packets, 1u);
    EXPECT_EQ(cpu0->bytes, 1500u);
    EXPECT_EQ(cpu1->packets, 2u);
    EXPECT_EQ(cpu1->bytes, 120u);

    // The totals add up both CPUs: 1 + 2 packets and 1500 + 120 = 1620 bytes.
    rtnl_link_stats64 s = fake::dev_get_stats(dev);
    EXPECT_EQ(s.tx_packets, 3u);
    EXPECT_EQ(s.tx_bytes, 1620u);
    EXPECT_EQ(s.rx_packets, 0u);
    // Discarding is this device's normal way of sending, so frames count as transmitted, and their
    // buffers are released as consumed, not as dropped.
    EXPECT_EQ(s.tx_dropped, 0u);

    auto skbs = fake::skb_stats();
    EXPECT_EQ(fake::live_skbs(), 0u);
    EXPECT_EQ(skbs.consumed, 3);
    EXPECT_EQ(skbs.dropped, 0);
    EXPECT_EQ(skbs.clone_tx_timestamps, 3);
    EXPECT_EQ(skbs.sw_tx_timestamps, 1);
}

TEST_F(dummy_module, switches_carrier_on_request) {
    ASSERT_EQ(load("dummy"), 0) << error;
    net_device *dev = fake::find_netdev("dummy0");
    // The carrier is already on after load, without opening the device, so the switch to off below
    // is a real change.
    ASSERT_TRUE(netif_carrier_ok(dev));
    EXPECT_EQ(fake::dev_change_carrier(dev, false), 0);
    EXPECT_FALSE(netif_carrier_ok(dev));
    EXPECT_EQ(fake::dev_change_carrier(dev, true), 0);
    EXPECT_TRUE(netif_carrier_ok(dev));
}

TEST_F(dummy_module, changes_its_address_while_running_but_only_to_a_unicast_one) {
    ASSERT_EQ(load("dummy"), 0) << error;
    net_device *dev = fake::find_netdev("dummy0");
    // Opened first so that the address changes on a running device, which the Ethernet helpers
    // refuse with -EBUSY unless IFF_LIVE_ADDR_CHANGE is set.
    ASSERT_EQ(fake::dev_open(dev), 0);
    const uint8_t good[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9a};
    // The lowest bit of the first byte marks a multicast address: 0x03 has it set, 0x02 does not.
    const uint8_t multicast[6] = {0x03, 0, 0, 0, 0, 1};
    EXPECT_EQ(fake::dev_set_mac_address(dev, good), 0);
    EXPECT_EQ(address(dev), std::vector<uint8_t>(good, good + 6));
    EXPECT_EQ(fake::dev_set_mac_address(dev, multicast), -EADDRNOTAVAIL);
    // Still the earlier good address: a refused change must leave the old one untouched.
    EXPECT_EQ(address(dev), std::vector<uint8_t>(good, good + 6));
}

TEST_F(dummy_module, link_kind_validates_the_address_of_new_devices) {
    ASSERT_EQ(load("dummy"), 0) << error;
    // In order: one byte too short, multicast, all zero, and a valid local unicast address. A
    // wrong length gives -EINVAL, while a full-length but unusable address gives -EADDRNOTAVAIL.
    struct row {
        std::vector<uint8_t> address;
        int result;
    } rows[] = {
        {{0x02, 0, 0, 0, 0}, -EINVAL},
        {{0x01, 0, 0, 0, 0, 0x01}, -EADDRNOTAVAIL},
        {{0, 0, 0, 0, 0, 0}, -EADDRNOTAVAIL},
        {{0x02, 0, 0, 0, 0, 0x01}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.result);
        fake::link_request req;
        req.kind = "dummy";
        req.has_address = true;
        req.address = r.address;
        net_device *dev = nullptr;
        EXPECT_EQ(fake::rtnl_newlink(req, &dev), r.result);
        if (r.result == 0) {
            ASSERT_NE(dev, nullptr);
            // The load already took dummy0, and the three refused requests before this one must
            // not have used up a number.
            EXPECT_STREQ(dev->name, "dummy1");
            EXPECT_EQ(address(dev), r.address);
        }
    }
    // dummy0 from the load plus the one accepted request; refused ones leave no device behind.
    EXPECT_EQ(fake::netdevs().size(), 2u);
    // Devices made through the kind go with the module as well.
    ASSERT_EQ(unload("dummy"), 0) << error;
    expect_clean();
}

TEST_F(dummy_module, deleting_a_link_frees_its_device) {
    ASSERT_EQ(load("dummy"), 0) << error;
    fake::link_request req;
    req.kind = "dummy";
    net_device *dev = nullptr;
    ASSERT_EQ(fake::rtnl_newlink(req, &dev), 0);
    EXPECT_EQ(fake::rtnl_dellink(dev), 0);
    // The exact list below also catches a leak: had the deleted device's per-CPU counters
    // survived, a second such entry would appear.
    EXPECT_EQ(fake::netdevs().size(), 1u);
    // What is left is the module's own device and kind.
    EXPECT_EQ(fake::leftovers(),
              (std::vector<std::string>{"network device dummy0 (registered)", "link kind dummy",
                                        "per-CPU object of 16 bytes"}));
}

TEST_F(dummy_module, failure_at_the_nth_device_undoes_the_load) {
    // nth picks which call to the service fails. With three devices requested, failing the third
    // alloc_netdev_mqs means two finished devices must be undone, while failing the second
    // register_netdevice leaves one registered device and one that is only allocated.
    struct row {
        const char *service;
        int nth;
        int error;
        int result;
    } rows[] = {
        {"alloc_netdev_mqs", 1, -ENOMEM, -ENOMEM},
        {"alloc_netdev_mqs", 3, -ENOMEM, -ENOMEM},
        // The second allocation is the first device's per-CPU counters.
        {"alloc", 2, -ENOMEM, -ENOMEM},
        {"register_netdevice", 2, -EBUSY, -EBUSY},
        {"__rtnl_link_register", 1, -EEXIST, -EEXIST},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.service) + " " + std::to_string(r.nth));
        fake::reset();
        fake::fail_call(r.service, r.nth, r.error);
        EXPECT_EQ(load("dummy", "numdummies=3"), r.result);
        // The bare error is the message left by the harness, not the row's field. For -ENOMEM it
        // must contain "init of dummy failed with error -12".
        EXPECT_NE(error.find("init of dummy failed with error " + std::to_string(r.result)),
                  std::string::npos)
            << error;
        EXPECT_TRUE(fake::netdevs().empty());
        EXPECT_FALSE(fake::link_kind_registered("dummy"));
        expect_clean();
        // Locks released in the reverse order of taking them.
        auto ev = fake::events();
        // Keeps the index ev.size() - 2 from wrapping below zero and makes the first two and last
        // two entries distinct. Whatever is logged between them is not checked.
        ASSERT_GE(ev.size(), 4u);
        EXPECT_EQ(ev[0], "down_write pernet_ops_rwsem");
        EXPECT_EQ(ev[1], "rtnl_lock");
        EXPECT_EQ(ev[ev.size() - 2], "rtnl_unlock");
        EXPECT_EQ(ev.back(), "up_write pernet_ops_rwsem");
    }
}

TEST_F(dummy_module, numdummies_is_an_int_parameter_hidden_from_the_parameter_directory) {
    ASSERT_EQ(load("dummy"), 0) << error;
    const loaded_module &m = *find("dummy");
    // The parameters form a half-open range, so the difference of the pointers is their count.
    ASSERT_EQ(m.params_end - m.params_begin, 1);
    EXPECT_STREQ(m.params_begin->name, "numdummies");
    // Permission 0 means the kernel creates no sysfs file for the parameter.
    EXPECT_EQ(m.params_begin->perm, 0);
    EXPECT_EQ(m.params_begin->ops, &param_ops_int);
    // arg points at the module's own variable, which holds the default of 1 because load was given
    // no parameters.
    EXPECT_EQ(*static_cast<int *>(m.params_begin->arg), 1);
}

} // namespace
