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
# mode), which the core sees as disabled. Three boots for two placements: two
# random placements among a few hundred slots coincide now and then.
add_boot_test(ovmf64_rng_secure_boot_off ROAD ovmf64 APPEND "console=ttyS0" BOOTS 3
    DISTINCT_PLACEMENTS 2 RUN_TIMEOUT 120 QEMU_ARGS -device virtio-rng-pci
    EXPECT ${OVMF64_EXPECT} secure_boot=0x2 hdr.loadflags&0x2=0x2)
# --- end random seed, secure boot, image protection ---------------------------

# --- initrd loading -------------------------------------------------------------
# -initrd: OVMF serves the file through LoadFile2 on the initrd media path;
# the core checks where it landed and hashes its bytes.
set(OVMF_INITRD ${CMAKE_CURRENT_BINARY_DIR}/ovmf_initrd.img)
set(OVMF_INITRD_INFO ${CMAKE_CURRENT_BINARY_DIR}/ovmf_initrd.h)
set(RAMDISK_INFO ${CMAKE_CURRENT_SOURCE_DIR}/ramdisk_info.py)
add_custom_command(OUTPUT ${OVMF_INITRD} ${OVMF_INITRD_INFO}
    COMMAND ${Python3_EXECUTABLE} -c
        "import sys; open(sys.argv[1], 'wb').write(bytes((i * 131 + (i >> 9)) & 0xff for i in range(0x30007b)))"
        ${OVMF_INITRD}
    COMMAND ${Python3_EXECUTABLE} ${RAMDISK_INFO} INITRD ${OVMF_INITRD_INFO} ${OVMF_INITRD}
    DEPENDS ${RAMDISK_INFO} COMMENT "initrd for the OVMF boot tests" VERBATIM)
# Without -initrd there is no LoadFile2 provider: the "initrd=" files come
# from the volume OVMF loaded the image from, which holds it as "kernel".
# Named twice, once with a leading separator, the image arrives twice. QEMU
# patches the header of the copy it serves, so only the size can be matched
# against the image file.
set(OVMF_TWICE_INFO ${CMAKE_CURRENT_BINARY_DIR}/ovmf_initrd_twice.h)
add_custom_command(OUTPUT ${OVMF_TWICE_INFO}
    COMMAND ${Python3_EXECUTABLE} ${RAMDISK_INFO} TWICE ${OVMF_TWICE_INFO} ${BOOT_IMAGE} ${BOOT_IMAGE}
    DEPENDS ${RAMDISK_INFO} ${BOOT_IMAGE} bootimage COMMENT "size and hash of the image twice over"
    VERBATIM)
add_custom_target(ovmf_initrd_fixtures ALL DEPENDS ${OVMF_INITRD} ${OVMF_INITRD_INFO} ${OVMF_TWICE_INFO})

foreach(mode nokaslr kaslr)
    set(words core.ramdisk_fnv)
    if(mode STREQUAL nokaslr)
        list(APPEND words nokaslr)
    endif()
    list(JOIN words " " words)
    add_boot_test(ovmf64_initrd_${mode} ROAD ovmf64 INITRD ${OVMF_INITRD} APPEND "${words}"
        RUN_TIMEOUT 150 CHECK_RAMDISK BUILD_INFO ${PAYLOAD_INFO_H} ${OVMF_INITRD_INFO}
        EXPECT ${OVMF64_EXPECT} hdr.ramdisk_size=@build.INITRD_SIZE ext_ramdisk_size=0x0
        ramdisk_fnv=@build.INITRD_FNV)
endforeach()
add_boot_test(ovmf64_initrd_files ROAD ovmf64
    APPEND "nokaslr initrd=kernel initrd=/kernel"
    RUN_TIMEOUT 150 CHECK_RAMDISK BUILD_INFO ${PAYLOAD_INFO_H} ${OVMF_TWICE_INFO}
    EXPECT ${OVMF64_EXPECT} hdr.ramdisk_size=@build.TWICE_SIZE)
# --- end initrd loading ---------------------------------------------------------

# --- measured boot and the TPM event log --------------------------------------
# With a software TPM the firmware offers the TCG2 protocol: the stub measures
# the load options and copies the event log, which the core cannot see; what
# is checked is the core's pass and no stub error or measurement warning on
# the console. with_swtpm.py starts and stops the TPM around the run.
find_program(SWTPM swtpm)
if(SWTPM)
    add_test(NAME boot.ovmf64_swtpm
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/with_swtpm.py --timeout 180
            --log ${CMAKE_CURRENT_BINARY_DIR}/ovmf64_swtpm.serial.log
            --forbid "EFI stub: ERROR" --forbid "EFI stub: WARNING: Failed to measure"
            -- ${Python3_EXECUTABLE} ${BOOT_RUNNER} --road ovmf64 --image ${BOOT_IMAGE}
            --shim $<TARGET_FILE:boot_shim> --timeout 150
            --log ${CMAKE_CURRENT_BINARY_DIR}/ovmf64_swtpm.serial.log
            --append "console=ttyS0 measured" --expect "cmdline=console=ttyS0 measured"
            --qemu-arg=-chardev --qemu-arg=socket,id=tpmctrl,path=@TPM_SOCKET@
            --qemu-arg=-tpmdev --qemu-arg=emulator,id=tpm0,chardev=tpmctrl
            --qemu-arg=-device --qemu-arg=tpm-tis,tpmdev=tpm0
            )
    set_tests_properties(boot.ovmf64_swtpm PROPERTIES LABELS boot TIMEOUT 210)
endif()
# --- end measured boot and the TPM event log ----------------------------------

# --- graphics output ------------------------------------------------------------
# The standard VGA device gives OVMF a GOP with a linear framebuffer in a
# 32-bit mode; the core sees it as a firmware framebuffer.
set(OVMF64_GOP_EXPECT
    screen.orig_video_isVGA=0x70 screen.lfb_depth=0x20 screen.lfb_base!=0 screen.ext_lfb_base=0
    screen.pages=0x1 screen.capabilities=0x1 screen.lfb_linelength%4
    screen.lfb_size%@screen.lfb_linelength screen.red_size=0x8 screen.green_size=0x8
    screen.blue_size=0x8 screen.rsvd_size=0x8 screen.green_pos=0x8 screen.rsvd_pos=0x18
    "screen.red_pos~^0x(0|10)$" "screen.blue_pos~^0x(0|10)$")
add_boot_test(ovmf64_gop_current_mode ROAD ovmf64 APPEND "nokaslr" QEMU_ARGS -vga std
    EXPECT ${OVMF64_EXPECT} ${OVMF64_GOP_EXPECT} screen.lfb_width>=640 screen.lfb_height>=480)
# A resolution asked for on the command line is set before it is described.
add_boot_test(ovmf64_gop_requested_mode ROAD ovmf64 APPEND "nokaslr video=efifb:1024x768"
    QEMU_ARGS -vga std
    EXPECT ${OVMF64_EXPECT} ${OVMF64_GOP_EXPECT} screen.lfb_width=0x400 screen.lfb_height=0x300
    screen.lfb_linelength=0x1000 screen.lfb_size=0x300000)
add_boot_test(ovmf64_gop_mode_number ROAD ovmf64 APPEND "nokaslr video=efifb:mode=3"
    QEMU_ARGS -vga std
    EXPECT ${OVMF64_EXPECT} ${OVMF64_GOP_EXPECT} screen.lfb_width=0x320 screen.lfb_height=0x258)
# The mode list waits for a key or ten seconds on the firmware timer, then
# keeps the current mode.
add_boot_test(ovmf64_gop_mode_list ROAD ovmf64 APPEND "nokaslr video=efifb:list"
    QEMU_ARGS -vga std
    EXPECT ${OVMF64_EXPECT} ${OVMF64_GOP_EXPECT} screen.lfb_width>=640)
# Without a display device there is no GOP (and OVMF has no UGA): nothing is
# described.
add_boot_test(ovmf64_no_display ROAD ovmf64 APPEND "nokaslr" QEMU_ARGS -vga none
    EXPECT ${OVMF64_EXPECT} screen.orig_video_isVGA=0x0 screen.lfb_width=0x0 screen.lfb_base=0x0)
# --- end graphics output --------------------------------------------------------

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
