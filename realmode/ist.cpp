// The IST query (INT 15h E980h).
#include "realmode/ist.h"

#include "realmode/bios_call.h"
#include "realmode/boot_record.h"

// Makes one BIOS call and copies four result registers into the boot record whatever the outcome,
// so a reader has to check the signature field.
void rm_query_ist(void) {
    rm_regs ireg, oreg;
    rm_init_regs(&ireg);
    ireg.ax = 0xe980;
    ireg.edx = 0x47534943; // "ISGC"
    rm_bios_call(0x15, &ireg, &oreg);

    rm_boot_params.ist_info.signature = oreg.eax;
    rm_boot_params.ist_info.command = oreg.ebx;
    rm_boot_params.ist_info.event = oreg.ecx;
    rm_boot_params.ist_info.perf_level = oreg.edx;
}
