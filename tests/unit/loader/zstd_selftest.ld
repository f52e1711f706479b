/* The freestanding zstd self-test: a static PIE laid out like the image's
   protected-mode part (base 0, fix-ups in writable data, no constructors). */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(_start)

PHDRS {
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0;
    .text : {
        _head = .;
        *(.text .text.*)
        *(.plt) *(.plt.got) *(.plt.sec) *(.iplt)
    } :text
    .rodata : { *(.rodata .rodata.*) }
    .payload : { _payload_start = .; KEEP(*(.payload)) _payload_end = .; }
    .rela.dyn ALIGN(8) : { __rela_dyn_start = .; *(.rela.dyn) __rela_dyn_end = .; }
    .rela.plt : { *(.rela.plt) *(.rela.iplt) }
    .data ALIGN(0x1000) : {
        *(.data.rel.ro .data.rel.ro.*)
        *(.got) *(.got.plt) *(.igot.plt)
        *(.data .data.*)
    } :data
    .bss : { *(.bss .bss.*) *(COMMON) }
    . = ALIGN(0x1000);
    _image_end = .;
    .init_array (NOLOAD) : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
    /DISCARD/ : {
        *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
        *(.eh_frame) *(.eh_frame_hdr) *(.note .note.*) *(.comment)
    }
}
ASSERT(SIZEOF(.init_array) == 0, "static constructors")
ASSERT(SIZEOF(.rela.plt) == 0, "PLT or IFUNC relocations")
