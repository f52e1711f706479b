/* Layout of the stand-in core: virtual 0xffffffff81000000 = physical 16 MiB. */
ENTRY(standin_core_entry)
SECTIONS {
    . = 0xffffffff81000000;
    _core_start = .;
    .text : AT(0x1000000) { *(.text .text.*) }
    . = ALIGN(0x200000);
    _core_text_end = .;
    .data : AT(0x1000000 + (_core_text_end - _core_start)) { *(.data .data.*) *(.rodata .rodata.*) }
    _core_data_end = .;
    .bss : { *(.bss .bss.*) }
    _core_end = .;
    /DISCARD/ : { *(.note .note.*) *(.comment) *(.eh_frame) }
}
