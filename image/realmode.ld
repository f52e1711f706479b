/*
 * Real-mode setup part of the boot image: file offsets [0, PM_START), run
 * in one 64 KiB segment with offset 0 at the file's start.
 *
 *   0 .. SETUP_HEADER_OFFSET   PE headers and filler (written by mkbootimage)
 *   SETUP_HEADER_OFFSET        setup_header; its jump lands on rm_setup_entry
 *   SETUP_CODE_START ..        16-bit code, below the .compat record; first
 *                              what runs up to the setup signature check,
 *                              below SETUP_ALWAYS_LOADED_END
 *   COMPAT_RECORD_OFFSET       .compat record, then read-only data and data
 *   end of data                setup_sig, the last initialised word
 *   then (not in the file)     zeroed storage up to setup_end
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(rm_setup_entry)
INCLUDE layout_constants.ld

SECTIONS {
    . = 0;
    .header : { KEEP(*(.header)) }
    /* What runs before the setup signature has shown that the loader loaded
       every setup sector: the entry, its stack choice, the check, the
       teletype message and the halt, with all they call. A loader that
       loads too few sectors still loads these, so it gets the message. */
    .setup_entry : {
        KEEP(*(.setup_entry))
        *(.text.rm_stack_top .text.rm_setup_start .text.rm_no_setup_signature)
        *(.text.rm_bios_putchar .text.rm_init_regs .text.rm_memset)
        *(.text.rm_ds .text.rm_fs .text.rm_gs .text.rm_bios_call .text.rm_halt)
        *(.rodata.rm_no_signature_text)
        _setup_early_end = .;
    }
    .text : { *(.text .text.*) }
    _setup_code_end = .;

    .compat COMPAT_RECORD_OFFSET : { KEEP(*(.compat)) }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        *(.data .data.*)
        . = ALIGN(4);
        setup_sig = .;
        LONG(SETUP_SIGNATURE)
        _setup_data_end = .;
    }

    .bss (NOLOAD) : {
        _setup_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        setup_end = .;
    }

    /DISCARD/ : {
        *(.eh_frame) *(.note .note.*) *(.comment) *(.interp) *(.dynamic) *(.dynsym)
        *(.dynstr) *(.hash) *(.gnu.hash)
    }
}

ASSERT(_setup_start == 0, "the setup part must start at offset 0")
ASSERT(hdr == SETUP_HEADER_OFFSET, "setup_header must lie at SETUP_HEADER_OFFSET")
ASSERT(_setup_header_end == SETUP_CODE_START, "setup_header size")
ASSERT(rm_setup_entry == SETUP_CODE_START, "rm_setup_entry must follow setup_header directly")
ASSERT(_setup_early_end <= SETUP_ALWAYS_LOADED_END,
       "the code before the setup signature check must lie in the first five sectors")
ASSERT(rm_stack_top < _setup_early_end && rm_setup_start < _setup_early_end &&
       rm_no_setup_signature < _setup_early_end && rm_bios_putchar < _setup_early_end &&
       rm_init_regs < _setup_early_end && rm_memset < _setup_early_end &&
       rm_ds < _setup_early_end && rm_fs < _setup_early_end && rm_gs < _setup_early_end &&
       rm_bios_call < _setup_early_end && rm_halt < _setup_early_end &&
       rm_no_signature_text < _setup_early_end,
       "a routine of the setup signature check lies outside the first five sectors")
ASSERT(_setup_code_end <= COMPAT_RECORD_OFFSET, "setup code overlaps the .compat record")
ASSERT(compat_record == COMPAT_RECORD_OFFSET, ".compat record position")
ASSERT(SIZEOF(.compat) == COMPAT_AREA_SIZE, ".compat record area size")
ASSERT(_setup_data_end <= PM_START, "setup part larger than its sectors")
ASSERT(setup_end + 0x200 + 0x400 <= 0x10000, "setup heap and stack must fit the segment")
