/*
 * Stand-in start-up entries until the start-up code exists: both halt.
 * The real `_head` (32-bit, ESI = boot_params) and `lm64_start` (64-bit,
 * RSI = boot_params) replace this file; they keep section .head.text, with
 * lm64_start placed at LM64_ENTRY_OFFSET by .org.
 */
#include "image/asm_constants.h"

    .section .head.text, "ax"
    .code32
    .globl _head
_head:
    cli
1:  hlt
    jmp 1b

    .org LM64_ENTRY_OFFSET, 0
    .code64
    .globl lm64_start
lm64_start:
    cli
2:  hlt
    jmp 2b
