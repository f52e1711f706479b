// The LED class.
#include "fake_internal.h"

#include "vorna/leds.h"

#include <algorithm>

namespace fake {
namespace {

// Keeps the registered LED class devices and lets a test find them, set them and read them back.
// Registration stores the caller's pointer and hands the removal to the parent's managed
// resources, so dropping the LED by hand and releasing the parent run the same lambda. This list
// and registered_names run in parallel, entry i of one belonging to entry i of the other, so every
// change must touch both.
std::vector<led_classdev *> registered;
// Names copied at registration, for reporting LEDs of unloaded modules.
std::vector<std::string> registered_names;

} // namespace

std::vector<led_classdev *> leds() {
    return registered;
}

led_classdev *find_led(const std::string &name) {
    for (led_classdev *l : registered)
        if (l->name && name == l->name)
            return l;
    return nullptr;
}

// As the class's brightness attribute does: clamp, then set.
int led_set_brightness(led_classdev *led, unsigned int brightness) {
    brightness = std::min(brightness, led->max_brightness);
    int err = 0;
    if (led->brightness_set_blocking)
        err = led->brightness_set_blocking(led, static_cast<led_brightness>(brightness));
    else if (led->brightness_set)
        led->brightness_set(led, static_cast<led_brightness>(brightness));
    else
        err = -EOPNOTSUPP;
    // Stored only on success, so after a failed set the cached value still tells the last
    // brightness that took effect.
    if (!err)
        led->brightness = brightness;
    return err;
}

int led_get_brightness(led_classdev *led) {
    return led->brightness_get ? led->brightness_get(led) : static_cast<int>(led->brightness);
}

namespace internal {

void reset_leds() {
    registered.clear();
    registered_names.clear();
}

void leftovers_leds(leftover_list &out) {
    for (const auto &name : registered_names)
        out.push_back("LED " + name);
}

} // namespace internal
} // namespace fake

using namespace fake;

extern "C" {

int devm_led_classdev_register_ext(device *parent, led_classdev *led, led_init_data *) {
    if (int err = fault("devm_led_classdev_register_ext"))
        return err;
    internal::check_may_sleep("devm_led_classdev_register_ext", GFP_KERNEL);
    if (!parent || !led->name)
        return -EINVAL;
    if (find_led(led->name))
        return -EEXIST;
    // Must come before the clamp below, which would otherwise force the initial brightness of such
    // an LED to 0.
    if (led->max_brightness == 0)
        led->max_brightness = LED_FULL;
    led->brightness = std::min(led->brightness, led->max_brightness);
    registered.push_back(led);
    std::string name = led->name;
    registered_names.push_back(name);
    note("LED registered " + name);
    internal::add_devres(parent, "LED", name, led, [led, name] {
        // Looked up again because reset_leds may already have emptied the lists.
        auto it = std::find(registered.begin(), registered.end(), led);
        if (it != registered.end()) {
            // The name goes first: its index is computed from it, which the erase below
            // invalidates.
            registered_names.erase(registered_names.begin() + (it - registered.begin()));
            registered.erase(it);
        }
        note("LED unregistered " + name);
    });
    return 0;
}

void devm_led_classdev_unregister(device *parent, led_classdev *led) {
    // Tells a driver's own unregistration from the release with the device.
    note(std::string("devm_led_classdev_unregister ") + (led->name ? led->name : "(unnamed)"));
    if (!internal::drop_devres(parent, led))
        violation("devm_led_classdev_unregister of an LED not registered with that device");
}
}
