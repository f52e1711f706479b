// Device data that only the firmware can give the kernel core, collected
// between the graphics set-up and the exit from boot services; and the
// firmware's memory-acceptance protocol, called when present.
#include "firmware_stub/apple_firmware.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/pci_roms.h"
#include "firmware_stub/printk.h"
#include "firmware_stub/stub_seams.h"

namespace {

template <typename F> struct memory_acceptance_protocol_t {
    efi_fn<F, efi_status(void *self)> allow_unaccepted_memory;
};

void call_memory_acceptance() {
    void *protocol = nullptr;
    if (efi_bs_locate_protocol(&MEMORY_ACCEPTANCE_PROTOCOL_GUID, &protocol) != EFI_SUCCESS ||
        !protocol)
        return;
    if (efi_call<memory_acceptance_protocol_t>(
            protocol, [](const auto &t) { return t.allow_unaccepted_memory; }, protocol) !=
        EFI_SUCCESS)
        stub_printk(STUB_LOG_ERR "ERROR: Memory acceptance protocol failed\n");
}

} // namespace

extern "C" void collect_firmware_device_data(boot_params *bp) {
    collect_pci_roms(bp);
    if (firmware_is_apple()) {
        collect_apple_properties(bp);
        if (efi_is_native64())
            apple_set_os();
    }
    call_memory_acceptance();
}
