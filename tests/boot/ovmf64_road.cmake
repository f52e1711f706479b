# Boots of the image through its PE entry on 64-bit OVMF (-kernel), judged on
# the sample core's report. The stub builds the record itself, so the header
# fields come from it, not from the image.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF)
    return()
endif()

# What every boot through the PE entry hands over: the stub's own record, the
# e820 table converted from the firmware map and the map described in efi_info.
set(OVMF64_EXPECT
    hdr.header=0x53726448 hdr.type_of_loader=0x21 hdr.root_flags=0x1 hdr.vid_mode=0xffff
    hdr.initrd_addr_max=0x7fffffff alt_mem_k=0x8000
    e820_entries>=3 e820.0? efi.memdesc_size>=0x28 efi.memmap_size>=0x28 efi.systab!=0
    load_phys>=0x1000000)

add_boot_test(ovmf64_nokaslr ROAD ovmf64 APPEND "nokaslr quoted=\"a b\" --"
    RUN_TIMEOUT 120
    EXPECT ${OVMF64_EXPECT} hdr.loadflags=0x0 virt_offset=0x1000000
    "cmdline=nokaslr quoted=\"a b\" --")
# Randomised: the kernel-placement bit set, and three boots not all alike.
add_boot_test(ovmf64_kaslr ROAD ovmf64 APPEND "console=ttyS0" BOOTS 3 DISTINCT_PLACEMENTS 2
    RUN_TIMEOUT 120
    EXPECT ${OVMF64_EXPECT} hdr.loadflags&0x2=0x2 virt_offset>=0x1000000 cmdline=console=ttyS0)
# A payload that fails to decompress: the stub reports through the firmware
# console and returns to the firmware.
add_boot_test(ovmf64_corrupt_payload ROAD ovmf64 IMAGE ${CMAKE_CURRENT_BINARY_DIR}/bootimage.corrupt
    APPEND "nokaslr" RUN_TIMEOUT 120
    EXPECT_HALT_RE "EFI stub: WARNING: Decompression failed: [^\n]*\nEFI stub: ERROR: Failed to decompress kernel\nEFI stub: ERROR: efi_stub_entry\\(\\) failed!")

# --- random seed, secure boot, image protection -------------------------------
# With the firmware's RNG protocol (virtio-rng) the placement seed and the seed
# table come from it; the plain variable store has Secure Boot off (setup
# mode), which the core sees as disabled.
add_boot_test(ovmf64_rng_secure_boot_off ROAD ovmf64 APPEND "console=ttyS0" BOOTS 2
    DISTINCT_PLACEMENTS 2 RUN_TIMEOUT 120 QEMU_ARGS -device virtio-rng-pci
    EXPECT ${OVMF64_EXPECT} secure_boot=0x2 hdr.loadflags&0x2=0x2)
# --- end random seed, secure boot, image protection ---------------------------

# --- five-level paging --------------------------------------------------------
# OVMF runs in four-level mode; -cpu max offers LA57, so the stub switches the
# core into five-level paging unless "no5lvl" says otherwise.
add_boot_test(ovmf64_five_level ROAD ovmf64 CPU max APPEND "nokaslr" RUN_TIMEOUT 120
    EXPECT ${OVMF64_EXPECT} cr4_la57=1 paging_levels=5)
add_boot_test(ovmf64_no5lvl ROAD ovmf64 CPU max APPEND "nokaslr no5lvl" RUN_TIMEOUT 120
    EXPECT ${OVMF64_EXPECT} cr4_la57=0 paging_levels=4)
# Without LA57 the stub makes no area and the core keeps four levels.
add_boot_test(ovmf64_no_la57 ROAD ovmf64 CPU qemu64 APPEND "nokaslr" RUN_TIMEOUT 120
    EXPECT ${OVMF64_EXPECT} cr4_la57=0 paging_levels=4)
# --- end five-level paging ----------------------------------------------------
