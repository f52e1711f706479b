// Reading a UEFI variable through the runtime services.
#include "firmware_stub/get_variable.h"

#include "firmware_stub/firmware_services.h"

extern "C" efi_status get_variable(const efi_char16 *name, const efi_guid *vendor,
                                   uint32_t *attributes, efi_uintn *size, void *data) {
    return efi_rt_get_variable(name, vendor, attributes, size, data);
}
