/* Multiboot shim: a 32-bit ELF linked at 8 MiB. Everything it hands over
   (record, command line, setup_data nodes) lives in its own zero-initialised
   data, below the 16 MiB from which the loader places the core and above the
   default 1 MiB load address of the image; QEMU puts the module (the image)
   right after the shim's end. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(shim_entry)

SECTIONS {
    . = 0x800000;
    shim_start = .;
    .text : { *(.multiboot) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { shim_bss_start = .; *(.bss .bss.*) *(COMMON) shim_bss_end = .; }
    . = ALIGN(4096);
    shim_end = .;
    /DISCARD/ : { *(.eh_frame*) *(.note*) *(.comment) }
}
ASSERT(shim_end <= 0x1000000, "the shim must stay below 16 MiB")
