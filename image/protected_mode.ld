/*
 * Protected-mode part of the boot image: linked position independent at
 * base 0, which is the protected-mode start (file offset PM_START). Every
 * address in this link is therefore an offset from _head.
 *
 * Memory order: 32-bit entry, 64-bit entry, payload, 64-bit code, read-only
 * data, initialised data (the end of the file), data without initial
 * values, zero-initialised data, page-table pool, paging-switch page.
 * The start-up code moves [_head, _bss_start) and clears [_bss_start, _bss_end).
 *
 * Code in .head.text reaches the boundaries as "sym - _head" (a PC-relative
 * link-time constant); 64-bit code uses RIP-relative addresses.
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(_head)
INCLUDE layout_constants.ld

PHDRS {
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0;

    /* _head at +0 and lm64_start at +LM64_ENTRY_OFFSET, placed by .org in
       their file; the payload follows the 64-bit entry directly. */
    .head.text : {
        KEEP(*(.head.text))
    } :text

    .payload : {
        _payload_start = .;
        KEEP(*(.payload))
        _payload_end = .;
    }

    .text ALIGN(TEXT_ALIGN) : {
        _text_start = .;
        *(.text.relocated)
        *(.text .text.*)
        *(.plt) *(.plt.got) *(.plt.sec) *(.iplt)
        _text_end = .;
    }

    /* kernel_info, then payload_sizes and the build constants right after
       it, so that the checker finds them from kernel_info_offset. */
    .rodata ALIGN(64) : {
        _rodata_start = .;
        KEEP(*(.rodata.kernel_info))
        KEEP(*(.rodata.payload_sizes))
        KEEP(*(.rodata.build_constants))
        *(.rodata .rodata.*)
    }

    /* Run-time address fix-ups, applied by self_relocate(). */
    .rela.dyn ALIGN(8) : {
        __rela_dyn_start = .;
        *(.rela.dyn) *(.rela.data*) *(.rela.got) *(.rela.text*) *(.rela.rodata*)
        __rela_dyn_end = .;
    }
    .rela.plt : { *(.rela.plt) *(.rela.iplt) }
    _rodata_end = .;

    /* The ".data" section. Everything that self-relocation writes lives here,
       so read-only code pages stay untouched under strict firmware. The file
       ends after image_crc, on a FILE_ALIGNMENT boundary. */
    .data ALIGN(SECTION_ALIGNMENT) : {
        _data_start = .;
        *(.data.rel.ro .data.rel.ro.*)
        *(.got) *(.got.plt) *(.igot.plt)
        *(.data .data.*)
        _data_end = .;
        . = ALIGN(. + 4, FILE_ALIGNMENT) - 4;
        image_crc = .;
        LONG(0)
        _file_end = .;
    } :data

    /* Globals that their owners set before reading; neither moved meaning
       nor cleared, and not stored in the file. */
    .noinit (NOLOAD) : {
        _noinit_start = .;
        *(.noinit .noinit.*)
        _noinit_end = .;
    }

    .bss : ALIGN(SECTION_ALIGNMENT) {
        _bss_start = .;
        _boot_stack_bottom = .;
        . += BOOT_STACK_SIZE;
        _boot_stack_top = .;
        /* The boot heap is the loader's own array (loader/boot_heap.cpp),
           alone in its input section so that its size can be checked
           against the size the decompression library needs. */
        KEEP(*(.bss.boot_heap))
        _boot_heap_limit = .;
        *(.bss .bss.*)
        *(COMMON)
        _bss_end = .;
    }

    .pgtable : ALIGN(SECTION_ALIGNMENT) {
        _pgtable_pool_start = .;
        . += PGTABLE_POOL_SIZE;
        _pgtable_pool_end = .;
        _paging_switch_page = .;
        . += PAGING_SWITCH_PAGE_SIZE;
        _image_end = .;
    }

    /* Static constructors and destructors are not supported: nothing would
       run them. The sections are collected only to be checked, and kept
       from the unused-section sweep so that the check sees them. */
    .init_array (NOLOAD) : {
        KEEP(*(.init_array .init_array.*)) KEEP(*(.ctors .ctors.*))
        KEEP(*(.fini_array .fini_array.*)) KEEP(*(.dtors .dtors.*))
        KEEP(*(.preinit_array))
    }

    .symtab 0 : { *(.symtab) }
    .strtab 0 : { *(.strtab) }
    .shstrtab 0 : { *(.shstrtab) }

    /DISCARD/ : {
        *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
        *(.eh_frame) *(.eh_frame_hdr) *(.note .note.*) *(.comment)
        *(.gnu.version*)
    }
}

ASSERT(_head == 0, "_head must be the first byte of the protected-mode part")
ASSERT(lm64_start == LM64_ENTRY_OFFSET, "lm64_start must lie LM64_ENTRY_OFFSET after _head")
ASSERT(_payload_start >= LM64_ENTRY_OFFSET, "the payload must follow the 64-bit entry")
ASSERT(_payload_end - _payload_start >= 4 + 4, "the payload is missing")
ASSERT(_text_start % TEXT_ALIGN == 0, "64-bit code must be TEXT_ALIGN aligned")
ASSERT(payload_sizes == kernel_info + KERNEL_INFO_SIZE, "payload_sizes must follow kernel_info")
ASSERT(efi64_handover_entry == efi32_handover_entry + HANDOVER64_DISTANCE,
       "the 64-bit hand-over entry must lie HANDOVER64_DISTANCE after the 32-bit one")
ASSERT(pe_image_entry >= _text_start && pe_image_entry < _text_end, "PE entry outside the code")
ASSERT(compat_pe_entry >= _text_start && compat_pe_entry < _text_end,
       "32-bit PE entry outside the code")
ASSERT(efi32_handover_entry >= _text_start && efi64_handover_entry < _text_end,
       "hand-over entries outside the code")
ASSERT(_data_start % SECTION_ALIGNMENT == 0, ".data must start on a section boundary")
ASSERT(_file_end % FILE_ALIGNMENT == 0, "the file must end on a file-alignment boundary")
ASSERT(image_crc == _file_end - 4, "image_crc must be the last 4 bytes of the file")
ASSERT(_bss_start % SECTION_ALIGNMENT == 0, "zero-initialised data must be page aligned")
ASSERT(_boot_stack_top - _boot_stack_bottom == BOOT_STACK_SIZE, "boot stack size")
ASSERT(_boot_stack_bottom == _bss_start, "the boot stack opens the zero-initialised data")
ASSERT(_boot_heap_limit - boot_heap == BOOT_HEAP_SIZE,
       "the boot_heap array (loader/boot_heap.h) is not the size the zstd context needs")
ASSERT(boot_heap == _boot_stack_top && boot_heap % 16 == 0, "boot heap placement")
ASSERT(_pgtable_pool_start % SECTION_ALIGNMENT == 0, "page-table pool must be page aligned")
ASSERT(_pgtable_pool_start >= _bss_end, "page-table pool must follow the cleared data")
ASSERT(_pgtable_pool_end - _pgtable_pool_start == PGTABLE_POOL_SIZE, "page-table pool size")
ASSERT(_paging_switch_page == _pgtable_pool_end, "paging-switch page must follow the pool")
ASSERT(_image_end == _paging_switch_page + PAGING_SWITCH_PAGE_SIZE, "image end")
ASSERT(_image_end % SECTION_ALIGNMENT == 0, "image size must be a multiple of a page")
ASSERT(_image_end + PM_START < 0x80000000, "image too large for the 32-bit header fields")
ASSERT(SIZEOF(.init_array) == 0, "static constructors or destructors in the image")
ASSERT(SIZEOF(.rela.plt) == 0, "PLT or IFUNC relocations in the image")
ASSERT((__rela_dyn_end - __rela_dyn_start) % 24 == 0, "malformed relocation table")
