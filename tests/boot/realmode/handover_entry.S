/*
 * Stand-in for the 32-bit start-up code in the hand-over boot tests: spliced
 * into the image at the protected-mode start, it records the machine state
 * in which the real-mode setup code entered it and lets handover_report.cpp
 * print it.
 *
 * Entry: whatever the setup code's protected-mode switch left (the point of
 * the test); only ESP is trusted to address writable memory (the setup
 * stack, made linear).
 * Exit: handover_report (frame) on the probe's own stack, with the recorded
 * state on the setup stack as `entry_frame` lays it out: from the lowest
 * address GDTR and IDTR (8 bytes each), CR0, LDTR, TR, CS, DS, ES, FS, GS,
 * SS, the PUSHAL block and EFLAGS.
 */
    .section .text.entry, "ax"
    .code32
    .globl probe_entry
probe_entry:
    pushfl
    pushal
    pushl %ss
    pushl %gs
    pushl %fs
    pushl %es
    pushl %ds
    pushl %cs
    xorl %eax, %eax
    str %ax
    pushl %eax
    sldt %ax
    pushl %eax
    movl %cr0, %eax
    pushl %eax
    subl $8, %esp
    sidt (%esp)
    subl $8, %esp
    sgdt (%esp)
    movl %esp, %ebx

    /* Only now do the flags and segments change. */
    cld
    movl $probe_bss_start, %edi
    movl $probe_bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    movl $probe_stack_top, %esp
    pushl %ebx
    call handover_report
1:  cli
    hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
