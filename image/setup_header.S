/*
 * First bytes of the setup part: room for the DOS and PE headers, the 0xff
 * filler and the boot-protocol header `setup_header` at SETUP_HEADER_OFFSET.
 * Every field is placed with .org from the generated offsets, so a field of
 * the wrong width stops the assembly instead of shifting the rest. Fields
 * that depend on the protected-mode link are 0 here and written by
 * tools/mkbootimage; the others are the image's fixed values.
 */
#include "boot/core_link.h"
#include "image/asm_constants.h"

/* Fixed header values the image announces to boot loaders. */
#define ROOT_FLAGS 1
#define VID_MODE_NORMAL 0xffff
#define START_SYS_SEG 0x1000
#define SETUP_MOVE_SIZE 0x8000
#define CODE32_START 0x100000
#define INITRD_ADDR_MAX 0x7fffffff
#define KERNEL_ALIGNMENT 0x200000
#define MIN_ALIGNMENT 21 /* log2 of KERNEL_ALIGNMENT */
#define XLOADFLAGS (XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G | XLF_EFI_HANDOVER_32 | \
                    XLF_EFI_HANDOVER_64 | XLF_EFI_KEXEC | XLF_5LEVEL | XLF_5LEVEL_ENABLED)
/* The setup heap ends this far past the end of the setup's zeroed storage. */
#define SETUP_HEAP_SIZE 0x200

#define FIELD(f) .org SETUP_HEADER_OFFSET + SH_##f

    .code16
    .section .header, "a"
    .globl _setup_start
_setup_start:
    /* DOS header, PE headers and section table: written by mkbootimage. */
    .org PE_SECTION_TABLE_END, 0
    /* A loader that copies the first sector into its boot_params, instead of
       only the header, thereby leaves a nonzero sentinel byte. */
    .org SETUP_HEADER_OFFSET, 0xff

    .globl hdr
hdr:
FIELD(setup_sects);         .byte 0
FIELD(root_flags);          .word ROOT_FLAGS
FIELD(syssize);             .long 0
FIELD(ram_size);            .word 0
FIELD(vid_mode);            .word VID_MODE_NORMAL
FIELD(root_dev);            .word 0
FIELD(boot_flag);           .word SETUP_BOOT_FLAG
FIELD(jump);                .byte 0xeb, SETUP_CODE_START - (REALMODE_ENTRY_OFFSET + 2)
FIELD(header);              .long SETUP_HEADER_MAGIC
FIELD(version);             .word SETUP_HEADER_VERSION
FIELD(realmode_swtch);      .long 0
FIELD(start_sys_seg);       .word START_SYS_SEG
FIELD(kernel_version);      .word kernel_release - REALMODE_ENTRY_OFFSET
FIELD(type_of_loader);      .byte 0
FIELD(loadflags);           .byte LOADED_HIGH
FIELD(setup_move_size);     .word SETUP_MOVE_SIZE
FIELD(code32_start);        .long CODE32_START
FIELD(ramdisk_image);       .long 0
FIELD(ramdisk_size);        .long 0
FIELD(bootsect_kludge);     .long 0
FIELD(heap_end_ptr);        .word setup_end + SETUP_HEAP_SIZE
FIELD(ext_loader_ver);      .byte 0
FIELD(ext_loader_type);     .byte 0
FIELD(cmd_line_ptr);        .long 0
FIELD(initrd_addr_max);     .long INITRD_ADDR_MAX
FIELD(kernel_alignment);    .long KERNEL_ALIGNMENT
FIELD(relocatable_kernel);  .byte 1
FIELD(min_alignment);       .byte MIN_ALIGNMENT
FIELD(xloadflags);          .word XLOADFLAGS
FIELD(cmdline_size);        .long COMMAND_LINE_MAX
FIELD(hardware_subarch);    .long 0
FIELD(hardware_subarch_data); .quad 0
FIELD(payload_offset);      .long 0
FIELD(payload_length);      .long 0
FIELD(setup_data);          .quad 0
FIELD(pref_address);        .quad CORE_LINK_PHYS
FIELD(init_size);           .long 0
FIELD(handover_offset);     .long 0
FIELD(kernel_info_offset);  .long 0
    .org SETUP_HEADER_OFFSET + SETUP_HEADER_SIZE
    .globl _setup_header_end
_setup_header_end:
