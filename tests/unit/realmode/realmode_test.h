// Test fixture for the setup code: every fake and every piece of the setup
// code's state back to its start value (as the entry's clearing of the
// zeroed storage leaves it), the port operations installed, the heap as
// rm_main would set it up for QEMU's values.
#pragma once

#include "boot/boot_params.h"
#include "tests/unit/realmode/fake_bios.h"
#include "tests/unit/realmode/fake_cpu.h"
#include "tests/unit/realmode/fake_memory.h"
#include "tests/unit/realmode/fake_ports.h"

#include <gtest/gtest.h>
#include <string>

class realmode_test : public ::testing::Test {
  protected:
    void SetUp() override;

    // Places a NUL-terminated command line at linear and points the setup
    // record at it.
    void set_cmdline(const std::string &text, uint32_t linear = 0x20000);
    // A loader that set up the heap as QEMU does.
    void qemu_heap();
};

// Linear address of an offset in the simulated setup segment.
uint32_t setup_lin(uint16_t off);
