// "Nothing to do" answers for the main-flow steps that are not built yet.
#include "firmware_stub/stub_seams.h"

extern "C" {

efi_status efi_setup_5level_paging(void) {
    return EFI_SUCCESS;
}
void efi_switch_paging_levels(void) {}


efi_status setup_unaccepted_table(uint32_t, memory_map_record *) {
    return EFI_SUCCESS;
}
void record_unaccepted_range(uint64_t, uint64_t) {}
}
