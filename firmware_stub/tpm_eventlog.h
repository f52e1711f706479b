// The copy of the firmware's measurement log that the stub leaves for the
// kernel core.
#pragma once

#include <stdint.h>

struct __attribute__((packed)) vorna_efi_tpm_eventlog {
    uint32_t size; // bytes in log
    uint32_t final_events_preboot_size;
    uint8_t version; // 1: TCG 1.2 (SHA-1) format, 2: crypto-agile format
    uint8_t log[];
};
static_assert(sizeof(vorna_efi_tpm_eventlog) == 9);

// The block is the log plus this many bytes, zeroed before it is filled.
constexpr uint32_t TPM_EVENTLOG_OVERHEAD = 12;

// Length of the crypto-agile event at `event`, read with the log's first
// event `header` as its Spec ID event; 0 when the event cannot be parsed.
uint32_t crypto_agile_event_length(const uint8_t *event, const uint8_t *header);
