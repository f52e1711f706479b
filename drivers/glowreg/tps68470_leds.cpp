// glowreg: the two indicator-LED current sinks, A and B, of the TPS68470
// power-management chip. The chip's own driver creates the "tps68470-led"
// platform device below the chip's device and leaves the chip's register
// map as that parent's driver data. Each sink becomes an LED class device
// switched by one bit of the LED control register; LED B's current can be
// set from the "ti,ledb-current" property.
#include "vorna/device.h"
#include "vorna/errno.h"
#include "vorna/leds.h"
#include "vorna/module.h"
#include "vorna/platform_device.h"
#include "vorna/property.h"
#include "vorna/regmap.h"

enum tps68470_led_ids : unsigned int {
    TPS68470_ILED_A = 0,
    TPS68470_ILED_B = 1,
    TPS68470_NUM_LEDS = 2,
};

enum ctrlb_current : u32 {
    CTRLB_2MA = 0,
    CTRLB_4MA = 1,
    CTRLB_8MA = 2,
    CTRLB_16MA = 3,
};

constexpr unsigned int TPS68470_REG_ILEDCTL = 0x28;
constexpr unsigned int TPS68470_ILEDCTL_ENA = 0x04;
constexpr unsigned int TPS68470_ILEDCTL_ENB = 0x40;
constexpr unsigned int TPS68470_ILEDCTL_CTRLB = 0x30;
constexpr unsigned int TPS68470_ILEDCTL_CTRLB_SHIFT = 4;

static const char *const tps68470_led_names[TPS68470_NUM_LEDS] = {
    "tps68470-iled_a",
    "tps68470-iled_b",
};

struct tps68470_led {
    unsigned int led_id;
    struct led_classdev lcdev;
};

struct tps68470_device {
    struct device *dev;
    struct regmap *regmap;
    struct tps68470_led leds[TPS68470_NUM_LEDS];
};

static struct tps68470_led *lcdev_to_led(struct led_classdev *lcdev) {
    return container_of(lcdev, struct tps68470_led, lcdev);
}

// leds[led_id] is the LED itself, so the record starts led_id entries back.
static struct tps68470_device *led_to_tps68470(struct tps68470_led *led) {
    return container_of(led - led->led_id, struct tps68470_device, leds[0]);
}

static int tps68470_brightness_set(struct led_classdev *led_cdev, enum led_brightness brightness) {
    struct tps68470_led *led = lcdev_to_led(led_cdev);
    struct regmap *regmap = led_to_tps68470(led)->regmap;
    unsigned int mask;
    switch (led->led_id) {
    case TPS68470_ILED_A:
        mask = TPS68470_ILEDCTL_ENA;
        break;
    case TPS68470_ILED_B:
        mask = TPS68470_ILEDCTL_ENB;
        break;
    default:
        return -EINVAL;
    }
    return regmap_update_bits(regmap, TPS68470_REG_ILEDCTL, mask, brightness ? mask : 0);
}

static int tps68470_brightness_get(struct led_classdev *led_cdev) {
    struct tps68470_led *led = lcdev_to_led(led_cdev);
    struct regmap *regmap = led_to_tps68470(led)->regmap;
    unsigned int value = 0;
    if (regmap_read(regmap, TPS68470_REG_ILEDCTL, &value))
        return dev_err_probe(led_cdev->dev, -EINVAL, "failed on reading register\n");
    switch (led->led_id) {
    case TPS68470_ILED_A:
        value &= TPS68470_ILEDCTL_ENA;
        break;
    case TPS68470_ILED_B:
        value &= TPS68470_ILEDCTL_ENB;
        break;
    default:
        break;
    }
    return value ? 1 : 0;
}

// A failed probe leaves the LEDs it registered only to the core's release
// of the device, so it takes them back itself, and only those.
static int tps68470_leds_unregister(struct tps68470_device *tps68470,
                                    const bool registered[TPS68470_NUM_LEDS], int err) {
    for (unsigned int i = 0; i < TPS68470_NUM_LEDS; i++)
        if (registered[i])
            devm_led_classdev_unregister(tps68470->dev, &tps68470->leds[i].lcdev);
    return err;
}

static int tps68470_ledb_current_init(struct platform_device *pdev,
                                      struct tps68470_device *tps68470) {
    u32 curr;
    // Without the property the chip keeps the current it has.
    if (device_property_read_u32(&pdev->dev, "ti,ledb-current", &curr))
        return 0;
    if (curr > CTRLB_16MA) {
        dev_err(&pdev->dev, "Invalid LEDB current value: %d\n", curr);
        return -EINVAL;
    }
    return regmap_update_bits(tps68470->regmap, TPS68470_REG_ILEDCTL, TPS68470_ILEDCTL_CTRLB,
                              curr << TPS68470_ILEDCTL_CTRLB_SHIFT);
}

static int tps68470_leds_probe(struct platform_device *pdev) {
    auto *tps68470 = static_cast<struct tps68470_device *>(
        devm_kzalloc(&pdev->dev, sizeof(struct tps68470_device), GFP_KERNEL));
    if (!tps68470)
        return -ENOMEM;
    tps68470->dev = &pdev->dev;
    tps68470->regmap = static_cast<struct regmap *>(dev_get_drvdata(pdev->dev.parent));

    bool registered[TPS68470_NUM_LEDS] = {};
    for (unsigned int i = 0; i < TPS68470_NUM_LEDS; i++) {
        struct tps68470_led *led = &tps68470->leds[i];
        struct led_classdev *lcdev = &led->lcdev;
        led->led_id = i;
        lcdev->name =
            devm_kasprintf(tps68470->dev, GFP_KERNEL, "%s::%s", tps68470_led_names[i], "indicator");
        if (!lcdev->name)
            return -ENOMEM;
        lcdev->max_brightness = 1;
        lcdev->brightness = 0;
        lcdev->brightness_set_blocking = tps68470_brightness_set;
        lcdev->brightness_get = tps68470_brightness_get;
        lcdev->dev = &pdev->dev;

        int err = devm_led_classdev_register_ext(tps68470->dev, lcdev, nullptr);
        if (err) {
            dev_err_probe(tps68470->dev, err, "error registering led\n");
            return tps68470_leds_unregister(tps68470, registered, err);
        }
        registered[i] = true;
    }

    if (int err = tps68470_ledb_current_init(pdev, tps68470))
        return tps68470_leds_unregister(tps68470, registered, err);
    return 0;
}

static struct platform_driver tps68470_led_driver = {
    .probe = tps68470_leds_probe,
    .driver = {.name = "tps68470-led"},
};

// tps68470_led_driver_init registers the driver, tps68470_led_driver_exit
// unregisters it; there is no remove: everything the probe makes is
// device-managed.
module_platform_driver(tps68470_led_driver);

MODULE_ALIAS("platform:tps68470-led");
MODULE_DESCRIPTION("LED driver for TPS68470 PMIC");
MODULE_LICENSE("GPL v2");
