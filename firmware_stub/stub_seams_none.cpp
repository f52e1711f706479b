// "Nothing to do" answers for the main-flow steps that are not built yet.
#include "firmware_stub/stub_seams.h"

extern "C" {

efi_status load_initrd(const void *, uint64_t, uint64_t, vorna_efi_initrd **) {
    return EFI_SUCCESS;
}

void install_tpm_event_log(void) {}
efi_status measure_tagged_event(const void *, uint64_t, uint32_t) {
    return EFI_UNSUPPORTED;
}

void setup_graphics(screen_info *) {}
void parse_video_option(const char *) {}

void disable_bridge_busmaster(void) {}
void collect_firmware_device_data(boot_params *) {}
}
