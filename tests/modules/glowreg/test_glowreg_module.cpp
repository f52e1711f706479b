// The shipped, signed glowreg.ko, loaded into the fake core with its
// signature checked, driving the LED register of a simulated TPS68470.
#include "loader/signature_check.h"
#include "module_harness.h"

#include <optional>

namespace {

constexpr unsigned int TPS68470_REGS = 0x100;
constexpr unsigned int ILEDCTL = 0x28;
// Bits outside the two LED switches and the LED B current, which no LED
// operation may change; the current field starts at 01.
constexpr unsigned int ILEDCTL_RESET = 0x9b;

const char LED_A[] = "tps68470-iled_a::indicator";
const char LED_B[] = "tps68470-iled_b::indicator";

using writes = std::vector<std::pair<unsigned int, unsigned int>>;

// Fixture for one simulated chip with its LED device. add_chip comes before the load, since the
// driver probes while load_module runs, and before iledctl or bound, whose pointers are null until
// then. After fake::reset a test calls add_chip again to get fresh objects.
class glowreg_module : public module_harness {
  protected:
    device *chip = nullptr;
    regmap *map = nullptr;
    platform_device *pdev = nullptr;

    // The chip as its own driver leaves it: the register map as the chip
    // device's driver data, the LED platform device below it.
    void add_chip(const std::optional<std::vector<uint32_t>> &ledb_current = {},
                  unsigned int iledctl = ILEDCTL_RESET) {
        chip = fake::add_device("tps68470");
        map = fake::add_regmap(TPS68470_REGS);
        // Stored directly in the register array, so it does not show up in regmap_writes and the
        // tests see the driver's writes alone.
        fake::regmap_registers(map)[ILEDCTL] = iledctl;
        dev_set_drvdata(chip, map);
        pdev = fake::add_platform_device("tps68470-led", chip);
        if (ledb_current)
            fake::set_property(&pdev->dev, "ti,ledb-current", *ledb_current);
    }

    // Gives a reference, so tests can preset and inspect the register without a regmap call that
    // would use up an armed fault.
    unsigned int &iledctl() { return fake::regmap_registers(map)[ILEDCTL]; }

    // Returns the error of load_module. Only a module that loaded is moved into loaded; after a
    // failure the reason is in error or signature_error.
    int load_signed(const std::vector<uint8_t> &file) {
        load_options opt;
        opt.verify_signature = [this](std::span<const uint8_t> module,
                                      const module_signature_part &sig) {
            return check_module_signature(module, sig, SIGNING_CERT, signature_error);
        };
        loaded_module m;
        int err = load_module(file, opt, symbols, m, error);
        if (err == 0)
            loaded.push_back(std::move(m));
        return err;
    }
    int load_glowreg() { return load_signed(read_module("glowreg")); }

    bool bound() const { return pdev->dev.driver != nullptr; }
    int probe_failures(int err) {
        return fake::log_count("probe of tps68470-led failed with error " + std::to_string(err), 4);
    }
    std::vector<std::string> led_names() {
        std::vector<std::string> out;
        for (led_classdev *l : fake::leds())
            out.emplace_back(l->name);
        return out;
    }
    // LEDs the driver unregistered itself, rather than the core with the device.
    std::vector<std::string> explicit_unregistrations() {
        const std::string prefix = "devm_led_classdev_unregister ";
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        for (const auto &e : fake::events())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e.substr(prefix.size()));
        return out;
    }

    std::string signature_error;
};

TEST_F(glowreg_module, loads_only_with_a_signature_that_verifies) {
    std::vector<uint8_t> file = read_module("glowreg");
    ASSERT_EQ(load_signed(file), 0) << error << signature_error;
    EXPECT_TRUE(find("glowreg")->signature_present);
    ASSERT_EQ(unload("glowreg"), 0) << error;

    // One flipped bit in the module's contents, well ahead of the signature appended at the end,
    // must be enough for the check to refuse the file.
    file[file.size() / 3] ^= 0x01;
    EXPECT_EQ(load_signed(file), -EKEYREJECTED);
    EXPECT_EQ(error, "module signature rejected");
    expect_clean();
}

TEST_F(glowreg_module, probe_sets_the_ledb_current_from_the_property) {
    // The property value goes into bits 4 and 5 of ILEDCTL. For 2, 0x9b with the field cleared is
    // 0x8b, and 2 << 4 added gives 0xab. Value 1 matches the reset contents, so no write is
    // expected; values above 3 do not fit the field and fail the probe.
    struct row {
        const char *what;
        std::optional<std::vector<uint32_t>> property;
        int result;
        writes written;
    } rows[] = {
        {"absent", std::nullopt, 0, {}},
        {"without a value", std::vector<uint32_t>{}, 0, {}},
        {"2 mA", std::vector<uint32_t>{0}, 0, {{ILEDCTL, 0x8b}}},
        {"4 mA, as it was", std::vector<uint32_t>{1}, 0, {}},
        {"8 mA", std::vector<uint32_t>{2}, 0, {{ILEDCTL, 0xab}}},
        {"16 mA", std::vector<uint32_t>{3}, 0, {{ILEDCTL, 0xbb}}},
        {"4", std::vector<uint32_t>{4}, -EINVAL, {}},
        {"all ones", std::vector<uint32_t>{0xffffffff}, -EINVAL, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        fake::reset();
        add_chip(r.property);
        // Loading succeeds even in the rows where the probe fails, because registering the driver
        // is separate from binding it. The probe's result is seen through bound and the log.
        ASSERT_EQ(load_glowreg(), 0) << error;
        EXPECT_EQ(fake::regmap_writes(map), r.written);
        EXPECT_EQ(bound(), r.result == 0);
        if (r.result == 0) {
            EXPECT_EQ(led_names(), (std::vector<std::string>{LED_A, LED_B}));
            EXPECT_EQ(explicit_unregistrations(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(probe_failures(r.result), 1);
            // The message prints the value as a signed int, so 0xffffffff appears as -1.
            EXPECT_EQ(fake::log_count("Invalid LEDB current value: " +
                                          std::to_string(static_cast<int>((*r.property)[0])),
                                      3),
                      1);
            EXPECT_EQ(led_names(), std::vector<std::string>{});
            // The bad value is noticed after both LEDs were registered, so the driver has to take
            // both back.
            EXPECT_EQ(explicit_unregistrations(), (std::vector<std::string>{LED_A, LED_B}));
            EXPECT_EQ(fake::devres_of(&pdev->dev), std::vector<std::string>{});
        }
        ASSERT_EQ(unload("glowreg"), 0) << error;
        expect_clean();
    }
}

TEST_F(glowreg_module, a_failed_probe_unregisters_exactly_the_leds_it_registered) {
    // Makes call number nth of service fail with error and expects the probe to report result.
    // unregistered lists what existed by then: nothing when the first LED's registration fails,
    // LED_A when the second's does, and both when the later register update fails.
    struct row {
        const char *service;
        int nth;
        int error;
        int result;
        std::vector<std::string> unregistered;
        const char *message;
    } rows[] = {
        {"devm_kmalloc", 1, -ENOMEM, -ENOMEM, {}, nullptr},
        {"devm_kasprintf", 1, -ENOMEM, -ENOMEM, {}, nullptr},
        {"devm_kasprintf", 2, -ENOMEM, -ENOMEM, {}, nullptr},
        {"devm_led_classdev_register_ext", 1, -EIO, -EIO, {}, "error registering led"},
        {"devm_led_classdev_register_ext", 2, -EEXIST, -EEXIST, {LED_A}, "error registering led"},
        {"regmap_update_bits_base", 1, -EIO, -EIO, {LED_A, LED_B}, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.service) + " #" + std::to_string(r.nth));
        fake::reset();
        // A valid value that differs from the reset field, so the probe gets as far as the
        // register update that the last row fails.
        add_chip(std::vector<uint32_t>{2});
        fake::fail_call(r.service, r.nth, r.error);
        ASSERT_EQ(load_glowreg(), 0) << error;
        EXPECT_FALSE(bound());
        EXPECT_EQ(probe_failures(r.result), 1);
        if (r.message) {
            EXPECT_EQ(fake::log_count(r.message, 3), 1);
        }
        EXPECT_EQ(explicit_unregistrations(), r.unregistered);
        EXPECT_EQ(led_names(), std::vector<std::string>{});
        EXPECT_EQ(fake::devres_of(&pdev->dev), std::vector<std::string>{});
        // A completed update would have left 0xab here, so the reset value shows that no failed
        // probe changed the current.
        EXPECT_EQ(iledctl(), ILEDCTL_RESET);
        ASSERT_EQ(unload("glowreg"), 0) << error;
        expect_clean();
    }
}

TEST_F(glowreg_module, brightness_set_changes_only_the_leds_own_bit) {
    // LED A is bit 2 (0x04) and LED B bit 6 (0x40). Any non-zero brightness sets the bit and zero
    // clears it, as in 0x9b | 0x04 = 0x9f or 0xdf & ~0x40 = 0x9f. The rows starting at 0xdf or
    // 0x04 also show that the other LED's switch is kept.
    struct row {
        const char *led;
        unsigned int brightness;
        unsigned int before, after;
    } rows[] = {
        {LED_A, LED_FULL, 0x9b, 0x9f}, {LED_A, 1, 0xdf, 0xdf}, {LED_A, 0, 0xdf, 0xdb},
        {LED_B, 1, 0x9b, 0xdb},        {LED_B, 0, 0xdf, 0x9f}, {LED_B, LED_HALF, 0x04, 0x44},
    };
    add_chip();
    ASSERT_EQ(load_glowreg(), 0) << error;
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.led) + " " + std::to_string(r.brightness));
        led_classdev *led = fake::find_led(r.led);
        ASSERT_NE(led, nullptr);
        EXPECT_EQ(led->max_brightness, 1u);
        iledctl() = r.before;
        // Calls the driver's callback directly, so values above max_brightness, such as LED_FULL,
        // reach the driver as they are.
        EXPECT_EQ(led->brightness_set_blocking(led, static_cast<led_brightness>(r.brightness)), 0);
        EXPECT_EQ(iledctl(), r.after);
    }

    // The error of the register update has to come back to the caller unchanged.
    fake::fail_call("regmap_update_bits_base", 1, -EIO);
    EXPECT_EQ(fake::led_set_brightness(fake::find_led(LED_A), 1), -EIO);
    ASSERT_EQ(unload("glowreg"), 0) << error;
    expect_clean();
}

TEST_F(glowreg_module, brightness_get_reads_the_leds_own_bit) {
    // Expected results for bits 2 and 6 of the register. 0xbb has every bit set except these two,
    // so a read that tests the wrong bit would report an LED as on.
    struct row {
        unsigned int iledctl;
        int a, b;
    } rows[] = {
        {0x44, 1, 1}, {0x40, 0, 1}, {0x04, 1, 0}, {0xbb, 0, 0}, {0xff, 1, 1},
    };
    add_chip();
    ASSERT_EQ(load_glowreg(), 0) << error;
    led_classdev *a = fake::find_led(LED_A), *b = fake::find_led(LED_B);
    ASSERT_TRUE(a && b);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.iledctl);
        iledctl() = r.iledctl;
        EXPECT_EQ(fake::led_get_brightness(a), r.a);
        EXPECT_EQ(fake::led_get_brightness(b), r.b);
    }

    fake::fail_call("regmap_read", 1, -EIO);
    // A failed read is reported as -EINVAL whatever the cause: the injected -EIO does not reach
    // the caller, and the log shows -22 too.
    EXPECT_EQ(fake::led_get_brightness(b), -EINVAL);
    EXPECT_EQ(fake::log_count("error -22: failed on reading register", 3), 1);
    ASSERT_EQ(unload("glowreg"), 0) << error;
    expect_clean();
}

TEST_F(glowreg_module, everything_the_probe_made_goes_with_the_device) {
    // Ends the binding from either side: the device goes while the driver stays loaded, or the
    // driver goes while the device stays.
    for (bool remove_device : {true, false}) {
        SCOPED_TRACE(remove_device ? "device removed" : "module unloaded");
        fake::reset();
        add_chip(std::vector<uint32_t>{3});
        ASSERT_EQ(load_glowreg(), 0) << error;
        ASSERT_TRUE(bound());
        EXPECT_EQ(fake::devres_of(&pdev->dev).size(), 5u); // record, two names, two LEDs
        if (remove_device)
            fake::remove_platform_device(pdev);
        else
            ASSERT_EQ(unload("glowreg"), 0) << error;
        EXPECT_EQ(led_names(), std::vector<std::string>{});
        // Empty because the LEDs go with the device's managed resources, not through calls made by
        // the driver.
        EXPECT_EQ(explicit_unregistrations(), std::vector<std::string>{});
        if (remove_device) {
            // With the device gone, the driver's own registration is all that remains, and it
            // lasts until the module is unloaded.
            EXPECT_EQ(fake::leftovers(), std::vector<std::string>{"platform driver tps68470-led"});
            ASSERT_EQ(unload("glowreg"), 0) << error;
        } else {
            // Checked only in this branch, since pdev no longer exists after
            // remove_platform_device.
            EXPECT_EQ(fake::devres_of(&pdev->dev), std::vector<std::string>{});
        }
        // Property value 3 gives 0x8b | 0x30 = 0xbb. The register map belongs to the chip, so it
        // outlives the LED device, and the teardown must leave the current as set.
        EXPECT_EQ(iledctl(), 0xbbu);
        expect_clean();
    }
}

} // namespace
