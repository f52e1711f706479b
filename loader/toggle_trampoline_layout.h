// Fixed layout of toggle_trampoline, shared by the block (toggle_trampoline.S,
// which checks its offsets at assembly time) and the code that copies and
// patches it.
#pragma once

#define TRAMPOLINE_CODE_SIZE 0x66  /* code bytes, up to the patch-offset word */
#define TRAMPOLINE_PATCH_WORD 0x66 /* u16: offset of the far-jump target */
#define TRAMPOLINE_FAR_JUMP 0x5f   /* the far jump back to 64-bit code */
#define TRAMPOLINE_FAR_JUMP_TARGET 0x60
#define TRAMPOLINE_COMPAT_ENTRY 0x2f /* first 32-bit instruction */
#define TRAMPOLINE_RETURN_64 0x1d    /* 64-bit code after the far jump */
#define TRAMPOLINE_COPY_SIZE 0xa0    /* bytes the loader copies */
