/*
 * Real-mode setup part of the boot image: file offsets [0, PM_START), run
 * in one 64 KiB segment with offset 0 at the file's start.
 *
 *   0 .. SETUP_HEADER_OFFSET   PE headers and filler (written by mkbootimage)
 *   SETUP_HEADER_OFFSET        setup_header; its jump lands on rm_setup_entry
 *   SETUP_CODE_START ..        16-bit code, below the .compat record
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
    .setup_entry : { KEEP(*(.setup_entry)) }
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
ASSERT(_setup_code_end <= COMPAT_RECORD_OFFSET, "setup code overlaps the .compat record")
ASSERT(compat_record == COMPAT_RECORD_OFFSET, ".compat record position")
ASSERT(SIZEOF(.compat) == COMPAT_AREA_SIZE, ".compat record area size")
ASSERT(_setup_data_end <= PM_START, "setup part larger than its sectors")
ASSERT(setup_end + 0x200 + 0x400 <= 0x10000, "setup heap and stack must fit the segment")
