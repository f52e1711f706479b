# Boots of the kernel-scale image (bootimage-kernel-scale, the generated core
# of kernel size), randomised, by the three roads that place it differently:
# SeaBIOS through the real-mode setup code, the 64-bit start-up entry through
# the shim, and the PE entry on 64-bit OVMF. Each boot passes only on the
# core's CORE PASS, after it has checked every one of its relocation sites
# (their counts against the generator's) and the placement rules.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF)
    return()
endif()

set(KSCALE_CHECKED CHECK_PLACEMENT SYMBOLS ${BOOTIMAGE_KSCALE_PM_ELF}
    BUILD_INFO ${KSCALE_PAYLOAD_INFO_H} ${KERNEL_SCALE_BULK_INFO_H})
set(KSCALE_EXPECT
    hdr.header=0x53726448 bulk_sites_64=@build.BULK_SITES_64 bulk_sites_32s=@build.BULK_SITES_32S
    bulk_sites_inv=@build.BULK_SITES_INV bulk_sites_wrong=0)

add_boot_test(kernel_scale_bios ROAD bios IMAGE ${BOOTIMAGE_KSCALE_FILE}
    APPEND "earlyprintk=serial,ttyS0,115200" ${KSCALE_CHECKED} BOOTS 3 DISTINCT_PLACEMENTS 2
    EXPECT ${KSCALE_EXPECT} hdr.loadflags&0x2=0x2)
# The shim sits at 8 MiB: the image is loaded above it.
add_boot_test(kernel_scale_shim64 ROAD shim64 IMAGE ${BOOTIMAGE_KSCALE_FILE}
    SHIM_OPTIONS "shim.load=0x5000000" ${KSCALE_CHECKED} BOOTS 3 DISTINCT_PLACEMENTS 2
    EXPECT ${KSCALE_EXPECT} hdr.loadflags=0x3)
add_boot_test(kernel_scale_ovmf64 ROAD ovmf64 IMAGE ${BOOTIMAGE_KSCALE_FILE} APPEND "console=ttyS0"
    ${KSCALE_CHECKED} BOOTS 3 DISTINCT_PLACEMENTS 2 RUN_TIMEOUT 150
    EXPECT ${KSCALE_EXPECT} efi.loader_signature=EL64 hdr.loadflags&0x2=0x2 virt_offset>=0x1000000)
