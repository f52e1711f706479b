/* The core's deliberate relocation sites. Each holds a link-time address that
   the loader's relocation step must adjust for the chosen virtual offset;
   reloc_check.cpp derives the offset each one implies.
   - core_site_64:      64-bit absolute address of core_reloc_anchor
   - core_site_32s:     32-bit sign-extended address of core_reloc_anchor (data)
   - core_site_32s_insn: the same as the immediate of an instruction
   - core_site_inv:     PC-relative distance to an absolute symbol, which must
                        shrink when the core moves up (inverse relocation) */
#include "core_layout.h"

    .data
    .balign 8
    .globl core_reloc_anchor, core_site_64, core_site_32s, core_site_inv
core_reloc_anchor:
    .quad 0
core_site_64:
    .quad core_reloc_anchor
core_site_32s:
    .reloc ., R_X86_64_32S, core_reloc_anchor
    .long 0
core_site_inv:
    .long core_abs_mark - .

    .text
    /* core_site_32s_insn () -> the instruction's sign-extended immediate */
    .globl core_site_32s_insn
core_site_32s_insn:
    movq $core_reloc_anchor, %rax
    ret
