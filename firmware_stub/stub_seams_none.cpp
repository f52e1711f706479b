// "Nothing to do" answers for the main-flow steps that are not built yet.
#include "firmware_stub/stub_seams.h"

extern "C" {

void disable_bridge_busmaster(void) {}
void collect_firmware_device_data(boot_params *) {}
}
