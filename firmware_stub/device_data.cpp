// Device data that only the firmware can give the kernel core, collected
// between the graphics set-up and the exit from boot services.
#include "firmware_stub/pci_roms.h"
#include "firmware_stub/stub_seams.h"

extern "C" void collect_firmware_device_data(boot_params *bp) {
    collect_pci_roms(bp);
}
