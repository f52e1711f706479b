/* The hand-over probe as a flat file for the protected-mode start: linked
   at code32_start (1 MiB), the entry at its first byte. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(probe_entry)

SECTIONS {
    . = 0x100000;
    .text : { *(.text.entry) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : {
        probe_bss_start = .;
        *(.bss .bss.*) *(COMMON)
        . = ALIGN(16);
        . += 4096;
        probe_stack_top = .;
        probe_bss_end = .;
    }
    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) }
}
ASSERT(probe_entry == 0x100000, "the entry must be the first byte")
