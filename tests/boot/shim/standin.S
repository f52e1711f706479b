/* Stand-in image for the shim's self-tests: a boot header and, in place of
   the start-up code, two entries that report what they were entered with on
   COM1 as "standin: key=value" lines, end with "standin: done" and leave
   QEMU through isa-debug-exit (value 0x10, exit code 33). Linked as a flat
   file at 0; position independent. The 32-bit entry at the protected-mode
   start expects ESI = record and a usable stack (the shim's); the 64-bit
   entry 0x200 further expects RSI = record. EBP holds the run-time address
   of the file's first byte; every address stays below 4 GiB. */
#define PM_START 0x400 /* (setup_sects + 1) * 512 */
#define FIELD(off) (off)(%esi)

    .text
    .code32
standin_file:
    .org 0x198
    .fill 0x1f1 - 0x198, 1, 0xff /* as in the real image: a copied sector sets the sentinel */
    .byte 1                      /* 0x1f1 setup_sects */
    .org 0x1fe
    .word 0xaa55
    .byte 0xeb, 0x6a             /* 0x200 jump: the header ends at 0x26c */
    .ascii "HdrS"                /* 0x202 */
    .word 0x020f
    .org 0x211
    .byte 1                      /* loadflags */
    .org 0x214
    .long 0x100000               /* code32_start */
    .org 0x230
    .long 0x200000               /* kernel_alignment */
    .org 0x238
    .long 0x7ff                  /* cmdline_size */
    .org 0x260
    .long 0x400000               /* init_size */

.macro TEXT m, label
    leal \label - standin_file(%ebp), %ecx
    call puts_\m
.endm

.macro HEX m, label
    TEXT \m, \label
    call hex_\m
    TEXT \m, s_nl
.endm

/* One field of the record at offset off, read with load (movl for 32 bits,
   movzbl for a byte), reported as the line that label begins. */
.macro RECORD_HEX m, load, off, label
    movl record_slot - standin_file(%ebp), %esi
    \load FIELD(\off), %esi
    HEX \m, \label
.endm

/* The report, the same bytes of logic for both modes. On entry: EBP = file
   base, the record's address in record_slot, CR4 in cr4_slot. */
.macro REPORT m
    movl record_slot - standin_file(%ebp), %esi
    HEX \m, s_record
    leal PM_START(%ebp), %esi
    HEX \m, s_pm_start
    movl cr4_slot - standin_file(%ebp), %esi
    HEX \m, s_cr4
    RECORD_HEX \m, movl, 0x202, s_hdr_magic
    RECORD_HEX \m, movzbl, 0x210, s_type_of_loader
    RECORD_HEX \m, movzbl, 0x1ef, s_sentinel
    RECORD_HEX \m, movl, 0x250, s_setup_data
    RECORD_HEX \m, movzbl, 0x1e8, s_e820_entries
    TEXT \m, s_cmdline
    movl record_slot - standin_file(%ebp), %esi
    movl FIELD(0x228), %ecx
    call puts_\m
    TEXT \m, s_nl
    TEXT \m, s_done
    movl $0x10, %eax
    movw $0xf4, %dx
    outl %eax, %dx
1:  cli
    hlt
    jmp 1b

putc_\m: /* AL; clobbers EBX, EDX */
    movl %eax, %ebx
    movw $0x3fd, %dx
2:  inb %dx, %al
    testb $0x20, %al
    jz 2b
    movl %ebx, %eax
    movw $0x3f8, %dx
    outb %al, %dx
    ret
puts_\m: /* ECX = NUL-terminated text, at most 0x800 bytes; clobbers ECX, EDI */
    movl $0x800, %edi
3:  movb (%ecx), %al
    testb %al, %al
    jz 4f
    call putc_\m
    incl %ecx
    decl %edi
    jnz 3b
4:  ret
hex_\m: /* ESI = value; clobbers EDI */
    movb $'0', %al
    call putc_\m
    movb $'x', %al
    call putc_\m
    movl $8, %edi
5:  roll $4, %esi
    movl %esi, %eax
    andl $0xf, %eax
    cmpb $10, %al
    jb 6f
    addb $'a' - '0' - 10, %al
6:  addb $'0', %al
    call putc_\m
    decl %edi
    jnz 5b
    ret
.endm

    .org PM_START
entry32:
    call 1f
1:  popl %ebp
    subl $1b - standin_file, %ebp
    leal stack_top - standin_file(%ebp), %esp
    movl %esi, record_slot - standin_file(%ebp)
    movl %cr4, %eax
    movl %eax, cr4_slot - standin_file(%ebp)
    TEXT 32, s_entry32
    REPORT 32

    .org PM_START + 0x200
    .code64
entry64:
    leaq standin_file(%rip), %rbp
    leaq stack_top(%rip), %rsp
    movl %esi, record_slot - standin_file(%ebp)
    movq %cr4, %rax
    movl %eax, cr4_slot - standin_file(%ebp)
    TEXT 64, s_entry64
    REPORT 64
    .code32

s_entry32: .asciz "standin: entry=32\r\n"
s_entry64: .asciz "standin: entry=64\r\n"
s_record: .asciz "standin: record="
s_pm_start: .asciz "standin: pm_start="
s_cr4: .asciz "standin: cr4="
s_hdr_magic: .asciz "standin: hdr_magic="
s_type_of_loader: .asciz "standin: type_of_loader="
s_sentinel: .asciz "standin: sentinel="
s_setup_data: .asciz "standin: setup_data="
s_e820_entries: .asciz "standin: e820_entries="
s_cmdline: .asciz "standin: cmdline="
s_done: .asciz "standin: done\r\n"
s_nl: .asciz "\r\n"
    .balign 4
record_slot: .long 0
cr4_slot: .long 0
    .balign 16
    .fill 1024, 1, 0
stack_top:
