# Boots of the image through its 32-bit and 64-bit start-up entries (the
# multiboot shim), and a few loader cases through the BIOS road, each judged
# on the sample core's report. A user's own core does not report, so these
# run only with the sample core.
include(${PROJECT_SOURCE_DIR}/image/payload.cmake)
if(BOOTIMAGE_CORE_ELF)
    return()
endif()

# Fixtures: an image with one payload byte changed, and an initrd that the
# shim places at the top of low RAM, where the core could otherwise go.
set(CORRUPT_IMAGE ${CMAKE_CURRENT_BINARY_DIR}/bootimage.corrupt)
add_custom_command(OUTPUT ${CORRUPT_IMAGE}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/corrupt_payload.py ${BOOT_IMAGE} ${CORRUPT_IMAGE}
    DEPENDS ${BOOT_IMAGE} bootimage ${CMAKE_CURRENT_SOURCE_DIR}/corrupt_payload.py
    COMMENT "boot image with a corrupted payload byte" VERBATIM)
set(TEST_INITRD ${CMAKE_CURRENT_BINARY_DIR}/initrd32m.img)
add_custom_command(OUTPUT ${TEST_INITRD}
    COMMAND ${Python3_EXECUTABLE} -c "import sys; open(sys.argv[1], 'wb').truncate(32 << 20)" ${TEST_INITRD}
    COMMENT "32 MiB initrd for the boot tests" VERBATIM)
add_custom_target(loader_road_fixtures ALL DEPENDS ${CORRUPT_IMAGE} ${TEST_INITRD})

set(LINK_PHYS @build.CORE_LINK_PHYS)
# The placement check needs the payload's sizes and the image's symbols.
set(PLACEMENT_CHECKED CHECK_PLACEMENT SYMBOLS ${BOOTIMAGE_PM_ELF} BUILD_INFO ${PAYLOAD_INFO_H})
# What every boot through the loader hands over: the record with its header
# and memory map intact, the firmware tables found, and the machine state of
# the hand-over (interrupts off, direction flag clear, CR4 with nothing but
# PAE, MCE and LA57).
set(HANDOVER_EXPECT
    hdr.header=0x53726448 e820_entries=@shim.e820_entries acpi_rsdp_valid=1
    cs=0x10 ds=0 ss=0 idt_limit=0 gdt_limit=0x2f
    entry_rflags&0x600=0 cr4&0xffffffffffffef9f=0)
# No randomisation: the core at its link address, no relocation applied.
set(FIXED_EXPECT
    load_phys=${LINK_PHYS} virt_offset=${LINK_PHYS} virt_offset_64=${LINK_PHYS}
    virt_offset_32s=${LINK_PHYS} virt_offset_32s_insn=${LINK_PHYS} virt_offset_inv=${LINK_PHYS}
    hdr.loadflags=0x1)

foreach(entry 32 64)
    add_boot_test(loader_${entry}_nokaslr ROAD shim${entry} APPEND "nokaslr"
        BUILD_INFO ${PAYLOAD_INFO_H}
        EXPECT ${HANDOVER_EXPECT} ${FIXED_EXPECT} cmdline=nokaslr scrub_residue=0 sentinel=0)
    # A loader that copied the image's first 4 KiB into the record: the scrub
    # clears what it never meant to set.
    add_boot_test(loader_${entry}_copy4k ROAD shim${entry} APPEND "nokaslr"
        SHIM_OPTIONS "shim.copy4k" BUILD_INFO ${PAYLOAD_INFO_H}
        EXPECT ${HANDOVER_EXPECT} ${FIXED_EXPECT} shim.sentinel=0xff sentinel=0 scrub_residue=0)
endforeach()

# Loaded at an aligned address above the core's link address: the output is
# the load address itself, and the image moves onto an overlapping range.
add_boot_test(loader_32_loaded_high ROAD shim32 SHIM_OPTIONS "shim.load=0x5000000" APPEND "nokaslr"
    EXPECT ${HANDOVER_EXPECT} load_phys=0x5000000 virt_offset=${LINK_PHYS} BUILD_INFO ${PAYLOAD_INFO_H})

# Randomised placement: five boots, each placed where nothing else lies,
# and not all in the same place.
add_boot_test(loader_32_kaslr ROAD shim32 INITRD ${TEST_INITRD}
    ${PLACEMENT_CHECKED} BOOTS 5 DISTINCT_PLACEMENTS 2
    EXPECT ${HANDOVER_EXPECT} hdr.loadflags=0x3 shim.initrd=@hdr.ramdisk_image)
add_boot_test(loader_64_kaslr_loaded_high ROAD shim64 SHIM_OPTIONS "shim.load=0x5000000"
    INITRD ${TEST_INITRD} ${PLACEMENT_CHECKED}
    EXPECT ${HANDOVER_EXPECT} hdr.loadflags=0x3)
# "mem=" and "memmap=" bound and fence the choice.
add_boot_test(loader_mem_limit ROAD shim32 APPEND "mem=512M" MEMORY 2G
    ${PLACEMENT_CHECKED} PLACEMENT_LIMIT 0x20000000 BOOTS 5
    EXPECT ${HANDOVER_EXPECT})
add_boot_test(loader_memmap_reserved ROAD shim32 APPEND "memmap=384M$0x4000000"
    ${PLACEMENT_CHECKED} AVOID_RANGE 0x4000000,0x18000000 BOOTS 5
    EXPECT ${HANDOVER_EXPECT})
# All RAM below 4 GiB reserved: the core goes above it, into memory that the
# loader maps on demand from its page-fault handler.
add_boot_test(loader_above_4g ROAD shim32 APPEND "memmap=0xbf000000$0x1000000" MEMORY 6G
    ${PLACEMENT_CHECKED} PLACEMENT_ABOVE 0x100000000
    EXPECT ${HANDOVER_EXPECT})

# Too little memory for the output region (16 MiB + init_size, which the
# runner reads from the image), which the image would move into: the
# loader's message and a halt, not a reset.
foreach(entry 32 64)
    add_boot_test(loader_${entry}_output_region_not_ram ROAD shim${entry} MEMORY 16M
        APPEND "earlyprintk=serial"
        EXPECT_HALT "Not enough memory: the kernel needs RAM from 16 MiB to {output_end_mib} MiB"
        EXPECT_CPU_HALT)
endforeach()

# Five-level paging when the processor has it and "no5lvl" is absent.
add_boot_test(loader_32_la57 ROAD shim32 APPEND "nokaslr" CPU max
    EXPECT ${HANDOVER_EXPECT} cr4_la57=1 paging_levels=5)
add_boot_test(loader_32_no5lvl ROAD shim32 APPEND "nokaslr no5lvl" CPU max
    EXPECT ${HANDOVER_EXPECT} cr4_la57=0 paging_levels=4)
add_boot_test(loader_32_without_la57 ROAD shim32 APPEND "nokaslr" CPU qemu64
    EXPECT ${HANDOVER_EXPECT} cr4_la57=0 paging_levels=4)
# Entered in five-level mode, the loader keeps it, or leaves it for "no5lvl".
add_boot_test(loader_64_la57_kept ROAD shim64 SHIM_OPTIONS "shim.la57" APPEND "nokaslr" CPU max
    EXPECT ${HANDOVER_EXPECT} shim.paging=5 cr4_la57=1)
add_boot_test(loader_64_la57_left ROAD shim64 SHIM_OPTIONS "shim.la57" APPEND "nokaslr no5lvl" CPU max
    EXPECT ${HANDOVER_EXPECT} shim.paging=5 cr4_la57=0)

# Two NUMA nodes of fixed memory and a hot-pluggable DIMM at 4 GiB that the
# memory map reports as RAM: the SRAT keeps the core off the DIMM.
add_boot_test(loader_srat_hotplug ROAD shim32 MEMORY "1G,slots=2,maxmem=8G"
    SHIM_OPTIONS "shim.e820_ram=0x100000000,0x80000000"
    ${PLACEMENT_CHECKED} PLACEMENT_LIMIT 0x40000000 BOOTS 5
    EXPECT ${HANDOVER_EXPECT}
    QEMU_ARGS -object memory-backend-ram,id=node0,size=512M -object memory-backend-ram,id=node1,size=512M
              -numa node,nodeid=0,memdev=node0 -numa node,nodeid=1,memdev=node1
              -object memory-backend-ram,id=dimm,size=2G -device pc-dimm,id=hot,memdev=dimm,node=1,addr=0x100000000)

# "acpi_rsdp=" naming no root pointer, or one no mapping can reach: no SRAT,
# and the randomised placement (which reads it) goes on. Through the BIOS
# road, as a user would type it.
foreach(case "not_rsdp;0x100" "out_of_reach;0xfffffffffffff000")
    list(GET case 0 name)
    list(GET case 1 rsdp)
    add_boot_test(loader_acpi_rsdp_${name} ROAD bios APPEND "acpi_rsdp=${rsdp}"
        EXPECT cmdline=acpi_rsdp=${rsdp} acpi_rsdp_valid=1 hdr.loadflags&0x2=0x2)
endforeach()

# Failures end in the loader's message and a halt, never a reset.
set(CORRUPT_MESSAGE "\\n\\nZSTD-compressed data is (probably )?corrupt\\n\\n -- System halted")
add_boot_test(loader_corrupt_payload ROAD shim32 IMAGE ${CORRUPT_IMAGE} APPEND "earlyprintk=serial"
    EXPECT_HALT_RE ${CORRUPT_MESSAGE} EXPECT_CPU_HALT)
add_boot_test(loader_corrupt_payload_64 ROAD shim64 IMAGE ${CORRUPT_IMAGE} APPEND "nokaslr earlyprintk=serial"
    EXPECT_HALT_RE ${CORRUPT_MESSAGE} EXPECT_CPU_HALT)
# A payload frame of an old zstd format (v0.5 to v0.7), one the zstd tool
# decodes: the image carries no decoder for those formats, so the frame fails
# as a corrupted one instead of decoding to something that is not the core.
set(LEGACY_IMAGES)
foreach(v 5 6 7)
    set(img ${CMAKE_CURRENT_BINARY_DIR}/bootimage.legacy_v0${v})
    add_custom_command(OUTPUT ${img}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/legacy_payload.py ${v}
                ${BOOT_IMAGE} ${img} ${ZSTD_CLI}
        DEPENDS ${BOOT_IMAGE} bootimage ${CMAKE_CURRENT_SOURCE_DIR}/legacy_payload.py
        COMMENT "boot image with a v0.${v} payload frame" VERBATIM)
    list(APPEND LEGACY_IMAGES ${img})
    add_boot_test(loader_legacy_frame_v0${v} ROAD shim32 IMAGE ${img} APPEND "earlyprintk=serial"
        EXPECT_HALT_RE "\\n\\nZSTD-compressed data is corrupt\\n\\n -- System halted" EXPECT_CPU_HALT)
endforeach()
add_custom_target(legacy_payload_fixtures ALL DEPENDS ${LEGACY_IMAGES})
add_boot_test(loader_console_ttyS1 ROAD shim32 IMAGE ${CORRUPT_IMAGE}
    APPEND "earlyprintk=serial,ttyS1,115200" HALT_SERIAL 2 EXPECT_HALT_RE ${CORRUPT_MESSAGE} EXPECT_CPU_HALT)
add_boot_test(loader_console_uart_io ROAD shim32 IMAGE ${CORRUPT_IMAGE}
    APPEND "console=uart,io,0x2f8" HALT_SERIAL 2 EXPECT_HALT_RE ${CORRUPT_MESSAGE} EXPECT_CPU_HALT)
# A processor whose highest basic leaf is 1 has every leaf the check reads.
add_boot_test(loader_cpu_max_leaf_1 ROAD shim32 APPEND "nokaslr" CPU qemu64,level=1 RUN_TIMEOUT 30
    EXPECT ${HANDOVER_EXPECT})
# Without long mode, or without a feature the image needs, the start-up code
# halts before anything can print. An NMI leaves that halt halted.
foreach(missing lm sse2)
    add_boot_test(loader_cpu_without_${missing} ROAD shim32 APPEND "nokaslr" CPU qemu64,-${missing}
        EXPECT_CPU_HALT NMI_AT_HALT HALT_SYMBOL halt_no_long_mode SYMBOLS ${BOOTIMAGE_PM_ELF})
endforeach()
