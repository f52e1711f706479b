// Copies the firmware's TPM or CC event log into a configuration table,
// since the protocols that reach it are gone once boot services end.
#include "firmware_stub/tpm_eventlog.h"

#include "base/unaligned.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_main.h"
#include "firmware_stub/stub_seams.h"

namespace {

// Recognises the log's first event, which describes the digest algorithms of all later ones. It
// has the old fixed layout, with PCR 0, type EV_NO_ACTION and a zero digest. The signature is
// compared over 16 bytes, its NUL included.
bool is_spec_id_event(const uint8_t *header) {
    static const char signature[16] = "Spec ID Event03";
    const auto head = load_unaligned<tcg_pcr_event>(header);
    if (head.pcr_idx != 0 || head.event_type != EV_NO_ACTION)
        return false;
    for (uint8_t b : head.digest)
        if (b != 0)
            return false;
    return __builtin_memcmp(header + sizeof(tcg_pcr_event), signature, sizeof signature) == 0;
}

template <template <typename> class Protocol>
efi_status get_event_log(void *protocol, uint32_t format, efi_u64 *first, efi_u64 *last) {
    uint8_t truncated = 0;
    return efi_call<Protocol>(
        protocol, [](const auto &t) { return t.get_event_log; }, protocol, format, first, last,
        &truncated);
}

// Bytes of the events the final-events table holds now.
uint32_t final_events_size(const efi_tcg2_final_events_table *table, const uint8_t *header) {
    if (!table)
        return 0;
    const auto *event = reinterpret_cast<const uint8_t *>(table) + sizeof *table;
    uint32_t total = 0;
    for (uint64_t i = 0; i < table->nr_events; i++) {
        // Events vary in length and carry no link to the next, so one that cannot be measured ends
        // the walk; the bytes counted before it are still returned.
        const uint32_t length = crypto_agile_event_length(event, header);
        // A sum that no longer fits the table's field ends the count too.
        if (length == 0 || length > UINT32_MAX - total)
            break;
        total += length;
        event += length;
    }
    return total;
}

} // namespace

// An event is a head, then for each digest a 2-byte algorithm id and the digest, then a 4-byte
// data size and the data. With SHA-1 and SHA-256 digests and 100 bytes of data that is the head
// plus (2 + 20) + (2 + 32) + 4 + 100, or 160 bytes more. Returns 0 when the event cannot be
// measured.
uint32_t crypto_agile_event_length(const uint8_t *event, const uint8_t *header) {
    if (!is_spec_id_event(header))
        return 0;
    const uint32_t header_data_size = load_unaligned<tcg_pcr_event>(header).event_size;
    const uint8_t *spec = header + sizeof(tcg_pcr_event);
    const uint32_t num_algs =
        load_unaligned<uint32_t>(spec + __builtin_offsetof(tcg_efi_specid_event_head, num_algs));
    const auto head = load_unaligned<tcg_pcr_event2_head>(event);
    // Each event must carry one digest for every algorithm the header lists.
    if (num_algs == 0 || head.count != num_algs)
        return 0;
    // The algorithm list must lie within the Spec ID event's own data.
    if (header_data_size < sizeof(tcg_efi_specid_event_head) ||
        num_algs > (header_data_size - sizeof(tcg_efi_specid_event_head)) /
                       sizeof(tcg_efi_specid_event_algs))
        return 0;
    // num_algs is now known to fit the header's data, so the lookups below stay inside the list.
    const uint8_t *algs = spec + sizeof(tcg_efi_specid_event_head);

    uint64_t offset = sizeof(tcg_pcr_event2_head);
    for (uint32_t d = 0; d < head.count; d++) {
        const uint16_t alg_id = load_unaligned<uint16_t>(event + offset);
        uint32_t j = 0;
        // The event stores no digest lengths; they come from the header's entry with the same id.
        // An id that is not listed makes the rest of the event unmeasurable.
        while (j < num_algs && load_unaligned<tcg_efi_specid_event_algs>(
                                   algs + j * sizeof(tcg_efi_specid_event_algs))
                                       .alg_id != alg_id)
            j++;
        if (j == num_algs)
            return 0;
        offset += 2 + load_unaligned<tcg_efi_specid_event_algs>(
                          algs + j * sizeof(tcg_efi_specid_event_algs))
                          .digest_size;
    }
    const uint32_t event_size = load_unaligned<uint32_t>(event + offset);
    // Type 0 without data counts as no event, which also stops a walk here.
    if (head.event_type == 0 && event_size == 0)
        return 0;
    // Summed in 64 bits, because an event_size close to UINT32_MAX would wrap a 32-bit sum into a
    // small, plausible length.
    const uint64_t length = offset + 4 + event_size;
    return length > UINT32_MAX ? 0 : static_cast<uint32_t>(length);
}

extern "C" void install_tpm_event_log(void) {
    efi_u64 first = 0, last = 0;
    const efi_tcg2_final_events_table *final_table = nullptr;
    uint8_t version;

    void *protocol = nullptr;
    // The status is not needed: protocol starts as null and is tested instead.
    efi_bs_locate_protocol(&EFI_TCG2_PROTOCOL_GUID, &protocol);
    if (protocol) {
        efi_status status = get_event_log<efi_tcg2_protocol_t>(
            protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &first, &last);
        if (status == EFI_SUCCESS && first != 0) {
            version = 2;
            final_table = static_cast<const efi_tcg2_final_events_table *>(
                find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
        } else {
            // Clears whatever the first query left before asking for the older format. That format
            // has no final-events table here, so final_table stays null.
            first = last = 0;
            status = get_event_log<efi_tcg2_protocol_t>(protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
                                                        &first, &last);
            if (status != EFI_SUCCESS)
                return;
            version = 1;
        }
    } else {
        // Asked only when there is no TCG2 protocol at all, not when that protocol has no log.
        efi_bs_locate_protocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, &protocol);
        if (!protocol)
            return;
        if (get_event_log<efi_cc_measurement_protocol_t>(protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                         &first, &last) != EFI_SUCCESS)
            return;
        version = 2;
        final_table = static_cast<const efi_tcg2_final_events_table *>(
            find_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID));
    }
    if (first == 0)
        return;

    const auto *log = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(first));
    uint64_t log_size = 0;
    // A first event without a last one is an empty log; a table with size 0 is still installed for
    // it.
    if (last != 0) {
        // A last event before the first is no log at all.
        if (last < first)
            return;
        const auto *last_event = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(last));
        // last is the address where the last event starts, so that event's own length is added:
        // first 0x1000, last 0x1400 and a length of 0x60 give 0x460 bytes. Version 1 events have a
        // fixed header, so event_size is enough to measure them.
        const uint64_t last_length =
            version == 1 ? sizeof(tcg_pcr_event) +
                               uint64_t{load_unaligned<tcg_pcr_event>(last_event).event_size}
                         : crypto_agile_event_length(last_event, log);
        log_size = (last - first) + last_length;
    }
    // The table's size field and the block must hold it.
    if (log_size > UINT32_MAX - TPM_EVENTLOG_OVERHEAD)
        return;

    vorna_efi_tpm_eventlog *table = nullptr;
    // ACPI reclaim memory is kept after boot services end, so the kernel can still read the copy.
    if (efi_bs_allocate_pool(EFI_ACPI_RECLAIM_MEMORY, log_size + TPM_EVENTLOG_OVERHEAD,
                             reinterpret_cast<void **>(&table)) != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    // Counted before boot services end, so a reader of the final-events table can tell the events
    // already in it from those added later.
    const uint32_t preboot =
        final_table && final_table->nr_events != 0 ? final_events_size(final_table, log) : 0;

    __builtin_memset(table, 0, log_size + TPM_EVENTLOG_OVERHEAD);
    table->size = static_cast<uint32_t>(log_size);
    table->final_events_preboot_size = preboot;
    table->version = version;
    __builtin_memcpy(table->log, log, log_size);

    // Once installed, the configuration table refers to this block, so it is freed only when the
    // installation fails.
    if (efi_bs_install_configuration_table(&TPM_EVENT_LOG_TABLE_GUID, table) != EFI_SUCCESS)
        efi_bs_free_pool(table);
}
