/*
 * The image's firmware entry points.
 *
 *   pe_image_entry   64-bit UEFI firmware, UEFI x64 convention:
 *                    in:  RCX = image handle, RDX = system table; long mode,
 *                         the firmware's identity map, GDT, IDT and stack;
 *                         interrupts as the firmware keeps them.
 *                    out: never returns once the image is relocated for the
 *                         address the firmware loaded it at (the stub ends in
 *                         the kernel core or in the firmware's Exit); a
 *                         damaged relocation table returns EFI_LOAD_ERROR
 *                         with the firmware's registers intact.
 *
 * Not built yet, each halts: compat_pe_entry (32-bit firmware, named by the
 * .compat record), efi32_handover_entry and efi64_handover_entry (hand-over
 * loaders; the 64-bit one HANDOVER64_DISTANCE after the 32-bit one),
 * mixed_mode_64bit_continuation (where the 32-bit start-up code goes when
 * native64 is 0, which no entry sets yet).
 *
 * native64: 1 while the firmware is 64-bit; only a 32-bit entry clears it.
 */
#include "image/asm_constants.h"

    .text
    .code64
    .globl pe_image_entry
pe_image_entry:
    /* RDI and RSI are the firmware's to keep; the relocation code is SysV. */
    pushq %rdi
    pushq %rsi
    pushq %rcx
    pushq %rdx
    subq $8, %rsp
    /* Pointers in data hold link-time values until this has run. */
    call self_relocate
    testl %eax, %eax
    jnz 1f
    movq 16(%rsp), %rdi
    movq 8(%rsp), %rsi
    call pe_image_entry_main
1:  addq $8, %rsp
    popq %rdx
    popq %rcx
    popq %rsi
    popq %rdi
    movabsq $0x8000000000000001, %rax
    ret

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
