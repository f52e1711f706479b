// rm_init_regs: the register record every BIOS call starts from.
#include "realmode/bios_call.h"
#include "realmode/seg_mem.h"
#include "realmode/string_ops.h"

void rm_init_regs(rm_regs *regs) {
    rm_memset(regs, 0, sizeof(*regs));
    regs->eflags = RM_EFLAGS_CF;
    regs->ds = regs->es = rm_ds();
    regs->fs = rm_fs();
    regs->gs = rm_gs();
}
