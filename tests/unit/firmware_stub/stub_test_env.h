// Per-test set-up for the stub's host tests: a fresh fake firmware as the
// system table and the stub's globals back at their entry values.
#pragma once

#include "fake_firmware.h"
#include "firmware_stub/exit_boot.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"
#include "firmware_stub/stub_options.h"

#include <gtest/gtest.h>

class stub_test : public ::testing::Test {
  protected:
    fake_firmware fw;
    void SetUp() override {
        efi_system_table = fw.system_table();
        log_level = LOG_LEVEL_DEFAULT;
        stub_options = {};
        exit_boot_services_called = false;
        pe_owned_record = 0;
        pe_owned_cmdline = 0;
        efi_loaded_image = nullptr;
    }
};
