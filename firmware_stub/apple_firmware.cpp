// Apple firmware: the device-property blob as a setup_data node, and the
// OS vendor and version told to apple_set_os on the listed Mac models.
#include "firmware_stub/apple_firmware.h"

#include "base/setup_data_chain.h"
#include "base/string.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/smbios.h"

namespace {

constexpr unsigned MAC_MODEL_SLOT = 15;
// Allocations of the properties node before the stub gives up on a blob
// that keeps growing.
constexpr unsigned PROPERTIES_ATTEMPTS = 8;
const char mac_model_table[][MAC_MODEL_SLOT] = {
    "MacBookPro11,3", "MacBookPro11,5", "MacBookPro13,3", "MacBookPro14,3",
    "MacBookPro15,1", "MacBookPro15,3", "MacBookPro16,1", "MacBookPro16,4",
};

efi_status get_all(void *protocol, void *buffer, uint32_t *size) {
    return efi_call<apple_properties_protocol_t>(
        protocol, [](const auto &t) { return t.get_all; }, protocol, buffer, size);
}

} // namespace

bool firmware_is_apple() {
    static const efi_char16 apple[6] = {'A', 'p', 'p', 'l', 'e', 0};
    const efi_char16 *vendor = efi_systab_fw_vendor();
    if (!vendor)
        return false;
    for (unsigned i = 0; i < 6; i++)
        if (vendor[i] != apple[i])
            return false;
    return true;
}

void collect_apple_properties(boot_params *bp) {
    void *protocol = nullptr;
    if (efi_bs_locate_protocol(&APPLE_PROPERTIES_PROTOCOL_GUID, &protocol) != EFI_SUCCESS ||
        !protocol)
        return;
    const uint64_t version =
        efi_field<apple_properties_protocol_t>(protocol, [](const auto &t) { return t.version; });
    if (version != APPLE_PROPERTIES_VERSION) {
        stub_printk(STUB_LOG_ERR "ERROR: Unsupported properties proto version\n");
        return;
    }
    uint32_t size = 0;
    get_all(protocol, nullptr, &size);
    if (!size)
        return;
    // Each EFI_BUFFER_TOO_SMALL asks again with the size it gave; firmware
    // that never has enough must not keep the stub here for ever.
    for (unsigned attempt = 0; attempt < PROPERTIES_ATTEMPTS; attempt++) {
        void *block = nullptr;
        const uint32_t room = size;
        if (efi_bs_allocate_pool(EFI_LOADER_DATA, uint64_t(room) + sizeof(setup_data), &block) !=
            EFI_SUCCESS) {
            stub_printk(STUB_LOG_ERR "ERROR: Failed to allocate memory for 'properties'\n");
            return;
        }
        auto *node = static_cast<setup_data *>(block);
        const efi_status status = get_all(protocol, node->data, &size);
        if (status == EFI_BUFFER_TOO_SMALL) {
            efi_bs_free_pool(node);
            continue;
        }
        // A failed call leaves the node unfilled, and a size beyond its room
        // would have the kernel core read past it: neither is handed on.
        if (status != EFI_SUCCESS || size > room) {
            efi_bs_free_pool(node);
            return;
        }
        node->type = SETUP_DATA_APPLE_PROPERTIES;
        node->len = size;
        setup_data_append(bp, node);
        return;
    }
}

void apple_set_os() {
    // The product name's string number is byte 5 of the formatted area; a
    // record too short to hold it has none (the byte would be a string's,
    // or lie past the table).
    const smbios_header *record = get_smbios_record(1);
    if (!record || record->length < 6)
        return;
    const char *product = get_smbios_string(record, reinterpret_cast<const uint8_t *>(record) + 5);
    if (!product)
        return;
    bool listed = false;
    for (const char *model : mac_model_table)
        listed = listed || strcmp(product, model) == 0;
    if (!listed)
        return;
    void *found = nullptr;
    if (efi_bs_locate_protocol(&APPLE_SET_OS_PROTOCOL_GUID, &found) != EFI_SUCCESS || !found)
        return;
    const auto *set_os = static_cast<const apple_set_os_protocol *>(found);
    if (set_os->version >= 2 && set_os->set_os_vendor("Apple Inc.") != EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Failed to set OS vendor via apple_set_os\n");
    if (set_os->version >= 1 && set_os->set_os_version("Mac OS X 10.9") != EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Failed to set OS version via apple_set_os\n");
}
