// One test board with its simulated chip and its registered device, driven
// by the Nerio library either compiled into the test (host tests) or loaded
// from Nerio.ko (module tests); the scenarios run unchanged on both.
#pragma once

#include "nerio/nerio_chip.h"

#include "drivers/net/ethernet/nerio/nerio.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

constexpr uint16_t rig_base = 0x300;
constexpr unsigned rig_irq = 5;
// The station address in the board's PROM.
const std::vector<uint8_t> rig_station = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};

struct nerio_rig {
    nerio_sim::chip &chip;
    net_device *dev;
    ei_device *ei;
    // The library's exports, wherever they come from.
    void (*ns_init)(net_device *dev, int startp);
    const net_device_ops *ops;
};

// Attaches the chip at rig_base and loads its PROM; before the board probes.
inline void prepare_chip(nerio_sim::chip &chip) {
    std::copy(rig_station.begin(), rig_station.end(), chip.mem.begin());
    chip.attach(rig_base, rig_irq);
}

struct nerio_scenario {
    const char *name;
    void (*run)(nerio_rig &rig);
};
std::vector<nerio_scenario> setup_scenarios();
std::vector<nerio_scenario> transmit_scenarios();
std::vector<nerio_scenario> receive_scenarios();
std::vector<nerio_scenario> filter_stats_scenarios();

inline std::vector<nerio_scenario> all_nerio_scenarios() {
    std::vector<nerio_scenario> all;
    for (auto part :
         {setup_scenarios, transmit_scenarios, receive_scenarios, filter_stats_scenarios})
        for (const auto &s : part())
            all.push_back(s);
    return all;
}

// Test names show the scenario.
inline void PrintTo(const nerio_scenario &s, std::ostream *os) {
    *os << s.name;
}
