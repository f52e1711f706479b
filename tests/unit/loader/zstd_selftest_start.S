/* Process entry of the zstd self-test: RSP points at argc, argv...; no C
   library. The exit status is selftest_main's result. */
    .text
    .globl _start
_start:
    mov %rsp, %rdi
    and $-16, %rsp
    call selftest_main
    mov %eax, %edi
    mov $231, %eax          /* exit_group */
    syscall
    ud2
