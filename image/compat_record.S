/*
 * The `.compat` section's list of extra entry points: one entry naming the
 * 32-bit PE entry for firmware that runs i386 code, then a type-0 end
 * marker. The entry's address lies in the protected-mode part, so
 * tools/mkbootimage writes it.
 */
#include "image/asm_constants.h"

    .section .compat, "a"
    .globl compat_record
compat_record:
    .byte COMPAT_TYPE_ENTRY
    .byte COMPAT_ENTRY_SIZE
    .word COMPAT_MACHINE_I386
    .long 0                     /* image offset of compat_pe_entry */
    .byte 0                     /* end of the list */
    .org COMPAT_AREA_SIZE, 0
