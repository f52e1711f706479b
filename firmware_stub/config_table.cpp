// Looking up a firmware configuration table by its GUID.
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/stub_main.h"

extern "C" void *find_config_table(efi_guid guid) {
    // The count is the firmware's; compared as a signed 32-bit value.
    const int32_t count = static_cast<int32_t>(efi_systab_table_count());
    for (int32_t i = 0; i < count; i++)
        if (efi_guid_equal(*efi_config_entry_guid(i), guid))
            return reinterpret_cast<void *>(efi_config_entry_table(i));
    return nullptr;
}
