// Fakes of the TCG2 and CC measurement protocols: recorded events and scripted event logs.
#include "fake_tcg2.h"

#include <cstring>

namespace {

// Plays both measurement protocols with one record: each callback casts the interface pointer back
// to the fake, logs its arguments and returns the scripted status. Output arguments are written
// only on success, so a caller that ignores a failure sees its own old values.
EFIAPI efi_status fake_get_event_log(void *self, uint32_t format, efi_u64 *first, efi_u64 *last,
                                     uint8_t *truncated) {
    auto &p = *static_cast<fake_measurement_protocol *>(self);
    p.log_formats.push_back(format);
    // The format indexes logs directly, so only 1 and 2 get through; the rejected format has
    // already been recorded.
    if (format != 1 && format != 2)
        return EFI_INVALID_PARAMETER;
    const auto &answer = p.logs[format];
    if (answer.status == EFI_SUCCESS) {
        *first = answer.first;
        *last = answer.last;
        *truncated = 0;
    }
    return answer.status;
}

EFIAPI efi_status fake_hash_log_extend_event(void *self, efi_u64 flags, efi_u64 data, efi_u64 size,
                                             void *event) {
    auto &p = *static_cast<fake_measurement_protocol *>(self);
    uint32_t record_size;
    // The record starts with its own total size, which decides how many bytes are copied below.
    std::memcpy(&record_size, event, 4);
    const auto *bytes = static_cast<const uint8_t *>(event);
    // A copy is kept so that a test can examine the event after the caller has released its
    // buffer.
    p.extend_calls.push_back({flags, data, size, {bytes, bytes + record_size}});
    return p.extend_status;
}

EFIAPI efi_status fake_map_pcr_to_mr_index(void *self, uint32_t pcr, uint32_t *mr_index) {
    auto &p = *static_cast<fake_measurement_protocol *>(self);
    p.mapped_pcrs.push_back(pcr);
    if (p.map_status == EFI_SUCCESS)
        *mr_index = p.mr_index;
    return p.map_status;
}

} // namespace

fake_measurement_protocol::fake_measurement_protocol() {
    protocol.get_event_log = fake_get_event_log;
    protocol.hash_log_extend_event = fake_hash_log_extend_event;
    protocol.map_pcr_to_mr_index = fake_map_pcr_to_mr_index;
}
