# Boots through the hand-over entries: 32-bit OVMF (-kernel) enters the
# 32-bit one and the stub runs in mixed mode; the secure-boot build of 64-bit
# OVMF refuses the unsigned image and enters the 64-bit one. The road marks
# (run_boot.py) prove the entry: the loader signature and a record that
# holds the image's own header.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF)
    return()
endif()

set(OVMF_HANDOVER_EXPECT
    hdr.header=0x53726448 e820_entries>=3 efi.memdesc_size>=0x28 efi.memmap_size>=0x28
    efi.systab!=0 load_phys>=0x1000000)

# Mixed mode: every firmware call, ExitBootServices included, goes through
# the 32-bit call path; the kernel core lies below 4 GiB.
add_boot_test(ovmf32_handover ROAD ovmf32 APPEND "nokaslr console=ttyS0" RUN_TIMEOUT 150
    EXPECT ${OVMF_HANDOVER_EXPECT} virt_offset=0x1000000 "cmdline=nokaslr console=ttyS0"
    load_phys<=0xffffffff)
add_boot_test(ovmf64_handover ROAD ovmf64-handover APPEND "console=ttyS0" RUN_TIMEOUT 150
    EXPECT ${OVMF_HANDOVER_EXPECT} hdr.loadflags&0x2=0x2 cmdline=console=ttyS0)
# A failure in mixed mode: the messages reach the firmware console and the
# stub returns to the firmware through the 32-bit Exit.
add_boot_test(ovmf32_corrupt_payload ROAD ovmf32 IMAGE ${CMAKE_CURRENT_BINARY_DIR}/bootimage.corrupt
    APPEND "nokaslr" RUN_TIMEOUT 150
    EXPECT_HALT_RE "EFI stub: WARNING: Decompression failed: [^\n]*\nEFI stub: ERROR: Failed to decompress kernel\nEFI stub: ERROR: efi_stub_entry\\(\\) failed!")
