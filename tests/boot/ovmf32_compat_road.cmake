# Boots through our IA32 launcher (compat_launcher/) on an ESP: it loads the
# PE image below 4 GiB on 32-bit OVMF and calls the .compat entry (or the
# 32-bit hand-over entry with no record); the stub then builds its own record
# through the PE entry in mixed mode.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF OR NOT COMPAT_LAUNCHER)
    return()
endif()

# The launcher calls the entry on a stack that is 8 bytes off a multiple of
# 16 once the entry has saved it; the stub's 64-bit code must realign it to
# 16 bytes. The core's entry stack pointer shows what it ran on: 8 past a
# multiple of 16, as at the entry of any routine that was called with an
# aligned stack (0 past one after an alignment to 8 bytes only).
add_boot_test(ovmf32_compat ROAD ovmf32-compat APPEND "nokaslr quoted=\"a b\"" RUN_TIMEOUT 150
    EXPECT hdr.header=0x53726448 hdr.root_flags=0x1 hdr.vid_mode=0xffff
    hdr.initrd_addr_max=0x7fffffff e820_entries>=3 efi.systab!=0 load_phys>=0x1000000
    load_phys<=0xffffffff virt_offset=0x1000000 "cmdline=nokaslr quoted=\"a b\""
    entry_rsp&0xf=0x8)
# A processor without long mode: the entry returns EFI_UNSUPPORTED (32-bit
# form) to the launcher with the launcher's registers as they were.
add_boot_test(ovmf32_compat_no_long_mode ROAD ovmf32-compat CPU max,-lm RUN_TIMEOUT 150
    EXPECT_HALT_RE "launcher: entry=compat\nlauncher: registers=kept\nlauncher: entry returned 0x80000003\n")
# The 32-bit hand-over entry given no record: the stub goes the PE entry's way.
add_boot_test(ovmf32_handover_no_record ROAD ovmf32-launcher-handover APPEND "nokaslr" RUN_TIMEOUT 150
    EXPECT hdr.header=0x53726448 hdr.root_flags=0x1 e820_entries>=3 load_phys>=0x1000000
    virt_offset=0x1000000 cmdline=nokaslr)

# --- graphics output ------------------------------------------------------------
# On 32-bit firmware the GOP is read in its 32-bit layout: a requested mode is
# set and described; the mode list's key-or-timer wait returns.
add_boot_test(ovmf32_compat_gop_requested_mode ROAD ovmf32-compat
    APPEND "nokaslr video=efifb:1024x768-bgr" RUN_TIMEOUT 150 QEMU_ARGS -vga std
    EXPECT hdr.header=0x53726448 load_phys>=0x1000000 screen.orig_video_isVGA=0x70
    screen.lfb_width=0x400 screen.lfb_height=0x300 screen.lfb_depth=0x20
    screen.lfb_linelength=0x1000 screen.lfb_size=0x300000 screen.lfb_base!=0
    screen.red_pos=0x10 screen.blue_pos=0x0 screen.rsvd_pos=0x18 screen.capabilities=0x1)
add_boot_test(ovmf32_compat_gop_mode_list ROAD ovmf32-compat APPEND "nokaslr video=efifb:list"
    RUN_TIMEOUT 150 QEMU_ARGS -vga std
    EXPECT hdr.header=0x53726448 load_phys>=0x1000000 screen.orig_video_isVGA=0x70
    screen.lfb_width>=640 screen.pages=0x1)
# --- end graphics output --------------------------------------------------------
