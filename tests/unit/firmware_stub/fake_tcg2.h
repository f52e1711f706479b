// Fakes of the TCG2 and CC measurement protocols: each records the events
// it is asked to log and hands out a scripted event log.
#pragma once

#include "firmware_stub/efi_tables.h"

#include <cstdint>
#include <vector>

struct fake_measurement_protocol {
    // First member: the interface pointer is this. The CC layout extends the
    // TCG2 one, so one record serves both.
    efi_cc_measurement_protocol_t<efi_form64> protocol{};
    struct extend_call {
        uint64_t flags, data, size;
        std::vector<uint8_t> record; // the event record as handed over
    };
    std::vector<extend_call> extend_calls;
    efi_status extend_status = EFI_SUCCESS;

    std::vector<uint32_t> mapped_pcrs;
    uint32_t mr_index = 2;
    efi_status map_status = EFI_SUCCESS;

    // GetEventLog answers, per format (index 1 and 2).
    struct log_answer {
        efi_status status = EFI_NOT_FOUND;
        uint64_t first = 0, last = 0;
    };
    log_answer logs[3];
    std::vector<uint32_t> log_formats;

    fake_measurement_protocol();
};
