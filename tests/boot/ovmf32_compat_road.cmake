# Boots through our IA32 launcher (compat_launcher/) on an ESP: it loads the
# PE image below 4 GiB on 32-bit OVMF and calls the .compat entry (or the
# 32-bit hand-over entry with no record); the stub then builds its own record
# through the PE entry in mixed mode.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF OR NOT COMPAT_LAUNCHER)
    return()
endif()

add_boot_test(ovmf32_compat ROAD ovmf32-compat APPEND "nokaslr quoted=\"a b\"" RUN_TIMEOUT 150
    EXPECT hdr.header=0x53726448 hdr.root_flags=0x1 hdr.vid_mode=0xffff
    hdr.initrd_addr_max=0x7fffffff e820_entries>=3 efi.systab!=0 load_phys>=0x1000000
    load_phys<=0xffffffff virt_offset=0x1000000 "cmdline=nokaslr quoted=\"a b\"")
# A processor without long mode: the entry returns EFI_UNSUPPORTED (32-bit
# form) to the launcher with the launcher's registers as they were.
add_boot_test(ovmf32_compat_no_long_mode ROAD ovmf32-compat CPU max,-lm RUN_TIMEOUT 150
    EXPECT_HALT_RE "launcher: entry=compat\nlauncher: registers=kept\nlauncher: entry returned 0x80000003\n")
# The 32-bit hand-over entry given no record: the stub goes the PE entry's way.
add_boot_test(ovmf32_handover_no_record ROAD ovmf32-launcher-handover APPEND "nokaslr" RUN_TIMEOUT 150
    EXPECT hdr.header=0x53726448 hdr.root_flags=0x1 e820_entries>=3 load_phys>=0x1000000
    virt_offset=0x1000000 cmdline=nokaslr)
