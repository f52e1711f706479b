// The stub's way back to the firmware after a failure: its Exit service.
#include "base/halt.h"
#include "firmware_stub/firmware_services.h"
#include "firmware_stub/stub_main.h"

extern "C" [[noreturn]] void exit_to_firmware(efi_handle image, efi_status status) {
    efi_bs_exit(image, efi_is_native64() ? status : efi_status_narrow(status));
    halt_forever();
}
