/*
 * The payload (one zstd frame and its u32 size trailer) and `payload_sizes`,
 * the compressed length and the decompressed size that the loader and the
 * stub read instead of parsing the trailer.
 */
#include "payload_info.h"

    .section .payload, "a"
    .incbin "payload.bin"

    .section .rodata.payload_sizes, "a"
    .balign 4
    .globl payload_sizes
payload_sizes:
    .long PAYLOAD_LENGTH
    .long PAYLOAD_DECOMPRESSED_SIZE
