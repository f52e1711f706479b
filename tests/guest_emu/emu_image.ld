/*
 * The emulator harness's test image: the boot image's own compiled guest,
 * loader and stub objects, linked at a fixed address with the harness's
 * entries (emu_entry.S) and nothing else. Unused code is dropped
 * (--gc-sections); everything the harness calls is kept through the address
 * table in .emu_keep.
 *
 * The page that holds the encryption-bit probe (cbit_verify.cpp's data, the
 * probe word alone) is placed on a page of its own, so that the harness can
 * give that page two views: one seen through mappings with the encryption
 * bit, one seen through mappings without it.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(emu_call64)

SECTIONS {
    . = 0x3000000;
    _head = .;

    .text : {
        *(.text .text.*)
    }
    .rodata ALIGN(64) : {
        *(.rodata .rodata.*)
        KEEP(*(.emu_keep))
    }
    .data ALIGN(4096) : {
        *(.data.rel.ro .data.rel.ro.*)
        *(.got) *(.got.plt)
        *(EXCLUDE_FILE(*cbit_verify.cpp.o) .data EXCLUDE_FILE(*cbit_verify.cpp.o) .data.*)
    }
    .probe ALIGN(4096) : {
        emu_probe_page = .;
        *cbit_verify.cpp.o(.data .data.*)
        . = ALIGN(4096);
    }
    .bss ALIGN(4096) : {
        _bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4096);
        _bss_end = .;
    }
    .pgtable ALIGN(4096) : {
        _pgtable_pool_start = .;
        . += 0x20000;
        _image_end = .;
    }

    /DISCARD/ : {
        *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
        *(.eh_frame) *(.eh_frame_hdr) *(.note .note.*) *(.comment)
        *(.init_array .init_array.*) *(.ctors .ctors.*)
    }
}

ASSERT(SIZEOF(.probe) == 4096, "the probe page must hold the probe word alone")
