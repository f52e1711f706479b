// Measures boot input into PCR 9 as a tagged event, through the TPM's
// protocol or, on a confidential guest without it, the CC measurement
// protocol.
#include "firmware_stub/measure.h"

#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_seams.h"

// Logs one measured buffer per call. The event number selects a row here, the row supplies the
// register, id and text of a tagged event, and the finished record goes with the caller's data to
// whichever measurement protocol the firmware offers. The TCG2 protocol is tried first and the CC
// protocol only when that one is absent. The record lives in a pool block just for the duration of
// the firmware call.
const measurement_event measurement_event_table[2] = {
    {9, 0x8f3b22ec, sizeof("Vorna initrd"), "Vorna initrd"},
    {9, 0x8f3b22ed, sizeof("LOADED_IMAGE::LoadOptions"), "LOADED_IMAGE::LoadOptions"},
};
// The sizes include the NUL (12 + 1 and 25 + 1) and are copied into the event, so a changed text
// changes the logged bytes.
static_assert(sizeof("Vorna initrd") == 13 && sizeof("LOADED_IMAGE::LoadOptions") == 26);

namespace {

efi_status hash_log_extend(bool tcg2, void *protocol, const void *data, uint64_t size,
                           void *record) {
    const efi_u64 address = reinterpret_cast<uintptr_t>(data);
    if (tcg2)
        return efi_call<efi_tcg2_protocol_t>(
            protocol, [](const auto &t) { return t.hash_log_extend_event; }, protocol, 0, address,
            size, record);
    return efi_call<efi_cc_measurement_protocol_t>(
        protocol, [](const auto &t) { return t.hash_log_extend_event; }, protocol, 0, address, size,
        record);
}

} // namespace

extern "C" efi_status measure_tagged_event(const void *data, uint64_t size, uint32_t event) {
    if (event >= sizeof measurement_event_table / sizeof measurement_event_table[0])
        return EFI_INVALID_PARAMETER;
    const measurement_event &entry = measurement_event_table[event];

    efi_tcg2_tagged_event header{};
    // This total is both the allocation size and the number of bytes the two copies below fill,
    // header first, description right behind it.
    header.size = sizeof header + entry.description_size;
    header.header_size = EFI_TCG2_EVENT_HEADER_SIZE;
    header.header_version = 1;
    header.event_type = EV_EVENT_TAG;
    header.tagged_event_id = entry.event_id;
    header.tagged_event_data_size = entry.description_size;

    efi_status status = EFI_SUCCESS;
    void *protocol = nullptr;
    // The returned status is dropped; the pointer, null beforehand, decides whether the protocol
    // exists.
    efi_bs_locate_protocol(&EFI_TCG2_PROTOCOL_GUID, &protocol);
    const bool tcg2 = protocol != nullptr;
    if (tcg2) {
        header.pcr_index = entry.pcr;
    } else {
        efi_bs_locate_protocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, &protocol);
        if (!protocol)
            return EFI_UNSUPPORTED;
        // The CC protocol has its own register numbering, so the PCR is translated first. A failed
        // translation skips the measurement but still reaches the warning below.
        uint32_t mr_index = 0;
        status = efi_call<efi_cc_measurement_protocol_t>(
            protocol, [](const auto &t) { return t.map_pcr_to_mr_index; }, protocol, entry.pcr,
            &mr_index);
        header.pcr_index = mr_index;
    }

    if (status == EFI_SUCCESS) {
        void *record = nullptr;
        status = efi_bs_allocate_pool(EFI_LOADER_DATA, header.size, &record);
        if (status == EFI_SUCCESS) {
            auto *bytes = static_cast<uint8_t *>(record);
            __builtin_memcpy(bytes, &header, sizeof header);
            __builtin_memcpy(bytes + sizeof header, entry.description, entry.description_size);
            status = hash_log_extend(tcg2, protocol, data, size, record);
            // Freed whether or not the extend succeeded, without overwriting its status.
            efi_bs_free_pool(record);
        }
    }

    if (status != EFI_SUCCESS)
        stub_printk(STUB_LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
                    static_cast<int>(event), status);
    return status;
}
