/* Multiboot entry of the shim and its two ways into the image.
   On entry (multiboot): 32-bit flat protected mode, paging off, EAX =
   0x2badb002, EBX = the multiboot information. Loads its own GDT and stack
   and calls shim_main (magic, info), which ends in shim_enter_32 or
   shim_enter_64. */
#define MB_MAGIC 0x1badb002
#define MB_FLAGS 0x00000003 /* modules page-aligned, memory information */

    .section .multiboot, "a"
    .balign 4
    .long MB_MAGIC, MB_FLAGS, -(MB_MAGIC + MB_FLAGS)

    .text
    .code32
    .globl shim_entry
shim_entry:
    cli
    cld
    lgdt shim_gdt_ptr
    ljmp $0x08, $1f
1:  movl $0x18, %ecx
    movl %ecx, %ds
    movl %ecx, %es
    movl %ecx, %fs
    movl %ecx, %gs
    movl %ecx, %ss
    movl %eax, %edx
    movl $shim_bss_start, %edi
    movl $shim_bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    movl %edx, %eax
    movl $shim_stack_top, %esp
    pushl %ebx
    pushl %eax
    call shim_main
2:  hlt
    jmp 2b

/* shim_enter_32 (entry, record): ESI = record, jump. */
    .globl shim_enter_32
shim_enter_32:
    movl 4(%esp), %eax
    movl 8(%esp), %esi
    xorl %ebp, %ebp
    xorl %edi, %edi
    jmp *%eax

/* shim_enter_64 (entry, record, top table, cr4): long mode on the shim's
   identity tables, then RSI = record and a jump to the entry. */
    .globl shim_enter_64
shim_enter_64:
    movl 4(%esp), %edi
    movl 8(%esp), %esi
    movl 12(%esp), %eax
    movl 16(%esp), %edx
    movl %edx, %cr4
    movl %eax, %cr3
    movl $0xc0000080, %ecx
    rdmsr
    orl $0x100, %eax
    wrmsr
    movl %cr0, %eax
    orl $0x80000001, %eax
    movl %eax, %cr0
    ljmp $0x10, $3f
    .code64
3:  movl %esi, %esi /* upper halves are undefined after the switch */
    movl %edi, %edi
    movl %esp, %esp
    xorl %eax, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    jmp *%rdi
    .code32

    .section .rodata
    .balign 8
shim_gdt:
    .quad 0
    .quad 0x00cf9a000000ffff /* 0x08: 32-bit code */
    .quad 0x00af9a000000ffff /* 0x10: 64-bit code */
    .quad 0x00cf92000000ffff /* 0x18: data */
shim_gdt_end:
shim_gdt_ptr:
    .word shim_gdt_end - shim_gdt - 1
    .long shim_gdt

    .bss
    .balign 16
    .space 0x4000
shim_stack_top:
