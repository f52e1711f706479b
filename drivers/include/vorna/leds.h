// The LED class.
#pragma once

#include "vorna/compiler.h"
#include "vorna/types.h"

struct device;

enum led_brightness {
    LED_OFF = 0,
    LED_ON = 1,
    LED_HALF = 127,
    LED_FULL = 255,
};

struct led_classdev {
    const char *name;
    unsigned int brightness;
    unsigned int max_brightness;
    int flags;
    u32 reserved;
    // Set without sleeping; or the blocking form, which may sleep and returns
    // 0 or a negative error.
    void (*brightness_set)(struct led_classdev *led_cdev, enum led_brightness brightness);
    int (*brightness_set_blocking)(struct led_classdev *led_cdev, enum led_brightness brightness);
    // The current brightness, or a negative error.
    int (*brightness_get)(struct led_classdev *led_cdev);
    struct device *dev;
    unsigned long core_private[4];
};
static_assert(sizeof(led_classdev) == 88);
static_assert(__builtin_offsetof(led_classdev, brightness_set) == 24);
static_assert(__builtin_offsetof(led_classdev, brightness_set_blocking) == 32);
static_assert(__builtin_offsetof(led_classdev, brightness_get) == 40);
static_assert(__builtin_offsetof(led_classdev, dev) == 48);

struct led_init_data {
    const char *default_label;
    const char *devicename;
    bool devname_mandatory;
};

extern "C" {
// Registers the LED as a resource managed with parent.
int devm_led_classdev_register_ext(struct device *parent, struct led_classdev *led_cdev,
                                   struct led_init_data *init_data);
void devm_led_classdev_unregister(struct device *parent, struct led_classdev *led_cdev);
}
