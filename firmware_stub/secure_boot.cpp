// The secure-boot state for boot_params, from the firmware's variables,
// and the memory-overwrite request.
#include "firmware_stub/secure_boot.h"

#include "firmware_stub/efi_tables.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/get_variable.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_seams.h"

namespace {

const efi_char16 *secure_boot_name() {
    return efi_text16(u"SecureBoot");
}
const efi_char16 *setup_mode_name() {
    return efi_text16(u"SetupMode");
}
const efi_char16 *mok_sb_state_name() {
    return efi_text16(u"MokSBStateRT");
}
const efi_char16 *mor_control_name() {
    return efi_text16(u"MemoryOverwriteRequestControl");
}

} // namespace

// Unknown is returned only when reading SecureBoot fails with something other than EFI_NOT_FOUND.
// The two later reads can turn the answer to disabled, but a failure in either of them leaves it
// at enabled.
extern "C" uint8_t get_secure_boot_state(void) {
    uint8_t secure_boot = 0;
    // GetVariable takes the buffer's capacity through size and writes the variable's length back,
    // so size is set again before each of the later reads.
    efi_uintn size = sizeof secure_boot;
    efi_status status =
        get_variable(secure_boot_name(), &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, &secure_boot);
    if (status == EFI_NOT_FOUND)
        return efi_secureboot_mode_disabled;
    if (status != EFI_SUCCESS) {
        stub_printk(STUB_LOG_ERR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return efi_secureboot_mode_unknown;
    }

    // An unreadable SetupMode leaves 0: not in setup mode.
    uint8_t setup_mode = 0;
    size = sizeof setup_mode;
    get_variable(setup_mode_name(), &EFI_GLOBAL_VARIABLE_GUID, nullptr, &size, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1)
        return efi_secureboot_mode_disabled;

    // A volatile MokSBStateRT of 1 means validation was switched off in the
    // boot loader for this boot.
    uint8_t moksb_state = 0;
    uint32_t attributes = 0;
    size = sizeof moksb_state;
    status = get_variable(mok_sb_state_name(), &SHIM_LOCK_GUID, &attributes, &size, &moksb_state);
    // A non-volatile variable survives a reset and so says nothing about this boot; it is ignored
    // even when it holds 1.
    if (status == EFI_SUCCESS && !(attributes & EFI_VARIABLE_NON_VOLATILE) && moksb_state == 1)
        return efi_secureboot_mode_disabled;

    stub_printk(STUB_LOG_INFO "UEFI Secure Boot is enabled.\n");
    return efi_secureboot_mode_enabled;
}

extern "C" void request_memory_overwrite(void) {
    // With size 0 and no buffer the call only asks whether the variable exists. A variable that is
    // present answers with a buffer-too-small error, so EFI_NOT_FOUND is the one result that ends
    // the request.
    efi_uintn size = 0;
    const efi_status probe = get_variable(
        mor_control_name(), &MEMORY_OVERWRITE_REQUEST_CONTROL_GUID, nullptr, &size, nullptr);
    if (probe == EFI_NOT_FOUND)
        return;
    static const uint8_t clear_on_reset = 1;
    // The status is dropped, so a refused write does not stop the boot.
    efi_rt_set_variable(mor_control_name(), &MEMORY_OVERWRITE_REQUEST_CONTROL_GUID,
                        EFI_VARIABLE_NV_BS_RT, sizeof clear_on_reset, &clear_on_reset);
}
