/*
 * Stand-in firmware entries until the firmware stub exists: all halt.
 *   pe_image_entry        64-bit PE entry (RCX = handle, RDX = system table)
 *   compat_pe_entry       32-bit PE entry named by the .compat record
 *   efi32_handover_entry  32-bit hand-over entry at handover_offset
 *   efi64_handover_entry  64-bit hand-over entry, HANDOVER64_DISTANCE after it
 *   mixed_mode_64bit_continuation  where the 32-bit start-up code goes when
 *                         native64 is 0 (never, with these entries)
 * and the byte `native64`, 1: no entry of 32-bit firmware exists yet.
 * The real entries keep these names; the two hand-over entries share section
 * .text.handover, the 64-bit one placed by .org.
 */
#include "image/asm_constants.h"

    .text
    .code64
    .globl pe_image_entry
pe_image_entry:
    cli
1:  hlt
    jmp 1b

    .code32
    .globl compat_pe_entry
compat_pe_entry:
    cli
2:  hlt
    jmp 2b

    .section .text.handover, "ax"
    .code32
    .globl efi32_handover_entry
efi32_handover_entry:
    cli
3:  hlt
    jmp 3b

    .org HANDOVER64_DISTANCE, 0xcc
    .code64
    .globl efi64_handover_entry
efi64_handover_entry:
    cli
4:  hlt
    jmp 4b

    .text
    .code64
    .globl mixed_mode_64bit_continuation
mixed_mode_64bit_continuation:
    cli
5:  hlt
    jmp 5b

    .data
    .globl native64
native64:
    .byte 1
