// Common set-up for the loader's host tests: fresh fakes, a record to work
// on, and small fixture helpers.
#pragma once

#include "boot/boot_params.h"
#include "tests/unit/fakes/cpu_ops_fake.h"
#include "tests/unit/fakes/phys_mem_fake.h"
#include "tests/unit/loader/fakes/loader_fakes.h"
#include "tests/unit/loader/standins/standins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

inline void reset_loader_test_env() {
    phys_fake_reset();
    cpu_fake_reset();
    standins_reset();
    loader_fakes_reset();
}

// Places text as the record's command line at physical address addr.
inline void set_command_line(boot_params &bp, uint64_t addr, const std::string &text) {
    unsigned char *mem = phys_fake_alloc(addr, text.size() + 1);
    std::memcpy(mem, text.c_str(), text.size() + 1);
    bp.hdr.cmd_line_ptr = (uint32_t)addr;
    bp.ext_cmd_line_ptr = (uint32_t)(addr >> 32);
}

// Writes a setup_data node header at addr (in memory the test mapped).
inline setup_data *put_setup_data(uint64_t addr, uint64_t next, uint32_t type, uint32_t len) {
    auto *node = static_cast<setup_data *>(phys_ptr(addr, sizeof(setup_data) + len));
    node->next = next;
    node->type = type;
    node->len = len;
    return node;
}
