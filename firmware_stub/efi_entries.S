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
 *   compat_pe_entry  32-bit UEFI firmware (named by the .compat record),
 *                    IA32 convention: [ESP+4] = handle, [ESP+8] = system
 *                    table. Returns EFI_UNSUPPORTED (32-bit form) with EBP,
 *                    EBX and EDI kept when the processor cannot run the
 *                    image; otherwise never returns.
 *
 *   efi32_handover_entry  32-bit hand-over loaders, at handover_offset:
 *                    [ESP] = return address (discarded), then handle, system
 *                    table, boot_params. Never returns.
 *
 *   efi64_handover_entry  64-bit hand-over loaders, HANDOVER64_DISTANCE
 *                    after the 32-bit one: RDI = handle, RSI = system table,
 *                    RDX = boot_params. Never returns.
 *
 * The 32-bit entries save the firmware's descriptor tables, selectors and
 * stack in saved_firmware_state, clear native64 and run the 32-bit start-up
 * code _head with a scratch record on the firmware's stack; _head builds
 * identity tables for 0-4 GiB in the image's own pool, enables long mode and
 * far-returns to mixed_mode_64bit_continuation, which goes on in the stub on
 * the firmware's stack. From then on the stub calls the firmware through
 * call_32bit_firmware.
 *
 * native64: 1 while the firmware is 64-bit; only a 32-bit entry clears it.
 */
#include "firmware_stub/saved_firmware_state_layout.h"
#include "image/asm_constants.h"


#define SCRATCH_RECORD_SIZE 4096
#define SCRATCH_KERNEL_ALIGNMENT 0x1000
#define EFI32_UNSUPPORTED 0x80000003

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
    pushl %ebp
    pushl %ebx
    pushl %edi
    call check_long_mode_cpu
    testl %eax, %eax
    jz 1f
    popl %edi
    popl %ebx
    popl %ebp
    movl $EFI32_UNSUPPORTED, %eax
    ret
    /* [ESP] = EDI, EBX, EBP, return address, handle, system table. */
1:  movl 16(%esp), %ecx
    movl 20(%esp), %edx
    jmp efi32_common_entry

/*
 * efi32_common_entry: ECX = image handle, EDX = system table, the
 * firmware's stack, descriptor tables and selectors as the firmware left
 * them. Never returns.
 */
    .globl efi32_common_entry
efi32_common_entry:
    call 1f
1:  popl %ebx
    leal (saved_firmware_state - 1b)(%ebx), %edi
    sgdtl SFS_GDT(%edi)
    sidtl SFS_IDT(%edi)
    movw %cs, SFS_CODE_SEL(%edi)
    movw %ds, SFS_DATA_SEL(%edi)
    movl %esp, SFS_STACK(%edi)
    movl %ecx, SFS_HANDLE(%edi)
    movl %edx, SFS_SYSTAB(%edi)
    movb $0, (native64 - 1b)(%ebx)

    /* The scratch record: only the two fields the start-up code reads. */
    subl $SCRATCH_RECORD_SIZE, %esp
    movl $SCRATCH_KERNEL_ALIGNMENT, BP_HDR_kernel_alignment(%esp)
    leal (_image_end - 1b)(%ebx), %eax
    leal (_head - 1b)(%ebx), %ecx
    subl %ecx, %eax
    movl %eax, BP_HDR_init_size(%esp)
    movl %esp, %esi
    movl %cr0, %eax
    btrl $31, %eax
    movl %eax, %cr0
    jmp _head

    .code64
/*
 * mixed_mode_64bit_continuation: where _head goes when native64 is 0. Long
 * mode on the start-up code's identity tables and GDT, interrupts off.
 */
    .globl mixed_mode_64bit_continuation
mixed_mode_64bit_continuation:
    movl (saved_firmware_state + SFS_HANDLE)(%rip), %r12d
    movl (saved_firmware_state + SFS_SYSTAB)(%rip), %r13d
    movl (saved_firmware_state + SFS_BOOT_PARAMS)(%rip), %r14d
    /* Back on the firmware's stack, aligned for calls. */
    movl (saved_firmware_state + SFS_STACK)(%rip), %eax
    andl $~15, %eax
    movq %rax, %rsp
    call self_relocate
    testl %eax, %eax
    jnz 2f
    testl %r14d, %r14d
    jz mixed_mode_pe_entry_jump
    movq %r12, %rdi
    movq %r13, %rsi
    movq %r14, %rdx
    call efi_stub_entry
2:  cli
    hlt
    jmp 2b

/* Enters pe_image_entry as 64-bit firmware would: RCX, RDX, the argument
   home area and a return-address slot on the stack. */
mixed_mode_pe_entry_jump:
    movq %r12, %rcx
    movq %r13, %rdx
    subq $0x28, %rsp
    jmp pe_image_entry

/* handover64_entry: RDI = handle, RSI = system table, RDX = boot_params. */
handover64_entry:
    cld
    movq %rdi, %r12
    movq %rsi, %r13
    movq %rdx, %r14
    leaq _bss_start(%rip), %rdi
    leaq _bss_end(%rip), %rcx
    subq %rdi, %rcx
    xorl %eax, %eax
    rep stosb
    andq $~15, %rsp
    call self_relocate
    testl %eax, %eax
    jnz 3f
    movq %r12, %rdi
    movq %r13, %rsi
    movq %r14, %rdx
    call efi_stub_entry
3:  cli
    hlt
    jmp 3b

    .section .text.handover, "ax"
    .code32
    .globl efi32_handover_entry
efi32_handover_entry:
    call 1f
1:  popl %edx
    /* The loader does not clear the zero-initialised data. */
    leal (_bss_start - 1b)(%edx), %edi
    leal (_bss_end - 1b)(%edx), %ecx
    subl %edi, %ecx
    addl $3, %ecx
    shrl $2, %ecx
    xorl %eax, %eax
    cld
    rep stosl
    popl %eax
    popl %ecx
    popl %eax
    popl %edi
    movl %edi, (saved_firmware_state + SFS_BOOT_PARAMS - 1b)(%edx)
    movl %eax, %edx
    jmp efi32_common_entry

    .org HANDOVER64_DISTANCE, 0xcc
    .code64
    .globl efi64_handover_entry
efi64_handover_entry:
    jmp handover64_entry

    .data
    .globl native64
native64:
    .byte 1

    .balign 8
    .globl saved_firmware_state
saved_firmware_state:
    .fill SFS_SIZE, 1, 0
