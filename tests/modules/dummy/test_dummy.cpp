// The dummy driver's sources built for the host against the fake core.
#include "drivers/net/dummy.cpp"

#include "fake_core.h"
#include "host_module.h"

#include <gtest/gtest.h>

#include <cstring>

// Calls the driver's own functions directly, since its source is compiled into this test, and
// checks results that are hard to reach through a loaded module. The fixture puts the fake core
// and the driver's numdummies back to a known start before each test. Tests that create devices
// then take the route the driver takes (allocate, register under the RTNL lock, unregister). They
// end with expect_clean(), which turns a leaked resource or a recorded misuse into a failure.
HOST_MODULE_RECORD("dummy")

namespace {

class dummy_host : public ::testing::Test {
  protected:
    // numdummies is a plain global of the included driver, so fake::reset() does not touch it.
    // Without the assignment a value left by one test, such as the 3 of the init table, would
    // carry over to the next.
    void SetUp() override {
        fake::reset();
        numdummies = 1;
    }
    // Nothing calls this at teardown; a test has to ask for it once its devices are gone.
    // Comparing with an empty list rather than testing for emptiness makes a failure print the
    // leftover lines.
    void expect_clean() {
        EXPECT_EQ(fake::leftovers(), std::vector<std::string>{});
        EXPECT_EQ(fake::violations(), std::vector<std::string>{});
    }
};

// A length of 10 is the 4-byte attribute header plus a 6-byte address. The length 2 row is shorter
// than the header itself, so a payload size computed as 2 - 4 must not pass for a large unsigned
// number.
TEST_F(dummy_host, validate_checks_only_a_given_link_address) {
    struct row {
        const char *what;
        bool present;
        int nla_len; // header included
        std::vector<uint8_t> payload;
        int result;
    } rows[] = {
        {"no address", false, 0, {}, 0},
        {"unicast", true, 10, {0x02, 0, 0, 0, 0, 1}, 0},
        {"unicast, first byte zero", true, 10, {0, 0, 0, 0, 0, 1}, 0},
        {"five bytes", true, 9, {0x02, 0, 0, 0, 0}, -EINVAL},
        {"seven bytes", true, 11, {0x02, 0, 0, 0, 0, 1, 0}, -EINVAL},
        {"attribute shorter than its header", true, 2, {}, -EINVAL},
        {"multicast", true, 10, {0x01, 0, 0, 0, 0, 1}, -EADDRNOTAVAIL},
        {"broadcast", true, 10, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, -EADDRNOTAVAIL},
        {"zero", true, 10, {0, 0, 0, 0, 0, 0}, -EADDRNOTAVAIL},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Eight bytes of payload room hold the longest row, which has seven.
        std::vector<uint8_t> attr(NLA_HDRLEN + 8, 0);
        nlattr hdr{static_cast<u16>(r.nla_len), IFLA_ADDRESS};
        std::memcpy(attr.data(), &hdr, sizeof hdr);
        std::memcpy(attr.data() + NLA_HDRLEN, r.payload.data(), r.payload.size());
        // All slots start null, and a null IFLA_ADDRESS slot is how the first row says that no
        // address was given.
        nlattr *tb[IFLA_MAX + 1] = {};
        if (r.present)
            tb[IFLA_ADDRESS] = reinterpret_cast<nlattr *>(attr.data());
        EXPECT_EQ(dummy_validate(tb, nullptr, nullptr), r.result);
    }
}

// The device starts with bits already set to tell adding from overwriting. Bit 0x2 turns the
// driver's 0x64fdd0069 into 0x64fdd006b, and it is expected in all three sets. Bit 40, set
// beforehand in hw_features alone, must survive there and not spread.
TEST_F(dummy_host, setup_adds_its_features_to_those_the_device_has) {
    net_device *dev = alloc_netdev_mqs(
        0, "dummy%d", NET_NAME_ENUM,
        [](net_device *d) {
            d->features = 0x2;
            d->hw_features = 1ull << 40;
            dummy_setup(d);
        },
        1, 1);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->features, 0x64fdd006bull);
    EXPECT_EQ(dev->hw_features, 0x64fdd006bull | (1ull << 40));
    EXPECT_EQ(dev->hw_enc_features, 0x64fdd006bull);
    free_netdev(dev);
    expect_clean();
}

TEST_F(dummy_host, statistics_fill_only_the_transmit_counters) {
    rtnl_lock();
    ASSERT_EQ(dummy_init_one(), 0);
    rtnl_unlock();
    net_device *dev = fake::find_netdev("dummy0");
    fake::run_on_cpu(1, [&] { EXPECT_EQ(dummy_xmit(fake::alloc_frame(1500), dev), NETDEV_TX_OK); });
    rtnl_link_stats64 s;
    // A non-zero pattern exposes any field that the driver writes without need, even one it writes
    // as zero. The second structure gets the same pattern plus the two expected counters, so
    // comparing all the bytes covers the fields not named here.
    std::memset(&s, 0x5a, sizeof s);
    dummy_get_stats64(dev, &s);
    EXPECT_EQ(s.tx_packets, 1u);
    EXPECT_EQ(s.tx_bytes, 1500u);
    rtnl_link_stats64 pattern;
    std::memset(&pattern, 0x5a, sizeof pattern);
    pattern.tx_packets = 1;
    pattern.tx_bytes = 1500;
    EXPECT_EQ(std::memcmp(&s, &pattern, sizeof s), 0);
    rtnl_lock();
    unregister_netdevice(dev);
    rtnl_unlock();
    expect_clean();
}

// In the last row the first device registers and the second fails. That gives two yields, and the
// device already made has to be gone again when init_module returns.
TEST_F(dummy_host, init_yields_after_every_attempt_and_releases_locks_in_reverse) {
    struct row {
        int numdummies;
        int fail_register; // 0: none
        int result;
        int yields;
        size_t devices;
    } rows[] = {
        {3, 0, 0, 3, 3},
        {-1, 0, 0, 0, 0},
        {3, 2, -EBUSY, 2, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.numdummies);
        fake::reset();
        numdummies = r.numdummies;
        if (r.fail_register)
            fake::fail_call("register_netdevice", r.fail_register, -EBUSY);
        EXPECT_EQ(init_module(), r.result);
        EXPECT_EQ(fake::yields(), r.yields);
        EXPECT_EQ(fake::netdevs().size(), r.devices);
        EXPECT_EQ(fake::link_kind_registered("dummy"), r.result == 0);
        // This refers to the live event list, so the checks on its end must come before
        // cleanup_module(), which could add events of its own.
        const auto &ev = fake::events();
        ASSERT_GE(ev.size(), 4u);
        EXPECT_EQ(ev[0], "down_write pernet_ops_rwsem");
        EXPECT_EQ(ev[1], "rtnl_lock");
        EXPECT_EQ(ev[ev.size() - 2], "rtnl_unlock");
        EXPECT_EQ(ev.back(), "up_write pernet_ops_rwsem");
        if (r.result == 0)
            cleanup_module();
        expect_clean();
    }
}

// The second call shows that a value which does not parse leaves the earlier 7 in place instead of
// storing zero or a partial result.
TEST_F(dummy_host, load_arguments_set_numdummies_through_its_record) {
    EXPECT_EQ(fake::set_param(__start___param, __stop___param, "numdummies", "7"), 0);
    EXPECT_EQ(numdummies, 7);
    EXPECT_EQ(fake::set_param(__start___param, __stop___param, "numdummies", "seven"), -EINVAL);
    EXPECT_EQ(numdummies, 7);
}

} // namespace
