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

# --- initrd loading -------------------------------------------------------------
# -initrd: OVMF serves the file through LoadFile2 on the initrd media path;
# the core checks where it landed and hashes its bytes.
set(OVMF_INITRD ${CMAKE_CURRENT_BINARY_DIR}/ovmf_initrd.img)
execute_process(COMMAND ${Python3_EXECUTABLE} -c [=[
import sys
data = bytes((i * 131 + (i >> 9)) & 0xff for i in range(0x30007b))
open(sys.argv[1], "wb").write(data)
h = 0x811c9dc5
for b in data:
    h = ((h ^ b) * 0x01000193) & 0xffffffff
print(f"{h:#x}", end="")
]=] ${OVMF_INITRD} OUTPUT_VARIABLE OVMF_INITRD_FNV COMMAND_ERROR_IS_FATAL ANY)
foreach(mode nokaslr kaslr)
    set(words core.ramdisk_fnv)
    if(mode STREQUAL nokaslr)
        list(APPEND words nokaslr)
    endif()
    list(JOIN words " " words)
    add_boot_test(ovmf64_initrd_${mode} ROAD ovmf64 INITRD ${OVMF_INITRD} APPEND "${words}"
        RUN_TIMEOUT 150 CHECK_RAMDISK BUILD_INFO ${PAYLOAD_INFO_H}
        EXPECT ${OVMF64_EXPECT} hdr.ramdisk_size=0x30007b ext_ramdisk_size=0x0
        ramdisk_fnv=${OVMF_INITRD_FNV})
endforeach()
# --- end initrd loading ---------------------------------------------------------
