# The kernel-core payloads: relocation lists from a core ELF, then the
# compressed payload and the header of its sizes.
#   BOOTIMAGE_CORE_ELF           a user's core; empty: one of the two below
#   BOOTIMAGE_KERNEL_SCALE_CORE  ON: the generated kernel-scale core
#                                (target kernel_scale_core); OFF: the sample
#                                core (target sample_core)
# Sets in the including scope, for the image's payload:
#   PAYLOAD_BIN      ${CMAKE_BINARY_DIR}/payload/payload.bin (zstd frame + u32 size)
#   PAYLOAD_INFO_H   ${CMAKE_BINARY_DIR}/payload/payload_info.h
#   PAYLOAD_UNPACKED what the payload decompresses to (stripped core + lists), for tests
#   PAYLOAD_CORE_ELF the core the payload is made from
# and the same with KSCALE_ in front for the kernel-scale core's payload
# (the image's own when that core is selected), which the second image
# carries. Defines the targets `payload` and `kscale_payload` once, however
# often this file is included.
if(BOOTIMAGE_CORE_ELF AND BOOTIMAGE_KERNEL_SCALE_CORE)
    message(FATAL_ERROR "BOOTIMAGE_CORE_ELF and BOOTIMAGE_KERNEL_SCALE_CORE select different payloads")
endif()

set(BOOTIMAGE_CORE_STAMP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/core_stamp.cmake CACHE INTERNAL
    "Writes the content stamp of a core")

# bootimage_payload(target dir core_elf core_target): the payload of core_elf
# in dir, made by `target`. The payload follows the core's content, not its
# file time: every build compares the core's SHA-256 with the one in
# dir/core.sha256 and rewrites that stamp only when they differ, and the
# payload depends on the stamp.
function(bootimage_payload target dir core_elf core_target)
    if(TARGET ${target})
        return()
    endif()
    set(stamp ${dir}/core.sha256)
    add_custom_target(${target}_core_stamp
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -DCORE=${core_elf} -DSTAMP=${stamp}
                -P ${BOOTIMAGE_CORE_STAMP_SCRIPT}
        BYPRODUCTS ${stamp}
        COMMENT "content stamp of ${core_elf}" VERBATIM)
    if(core_target)
        add_dependencies(${target}_core_stamp ${core_target})
    endif()
    set(relocs ${dir}/core.relocs)
    add_custom_command(OUTPUT ${relocs}
        COMMAND mkrelocs ${core_elf} ${relocs}
        DEPENDS mkrelocs ${core_elf} ${stamp} ${core_target}
        COMMENT "relocation lists of ${core_elf}" VERBATIM)
    add_custom_command(OUTPUT ${dir}/payload.bin ${dir}/payload_info.h ${dir}/payload.unpacked
        COMMAND mkpayload ${core_elf} ${relocs} ${dir}/payload.bin ${dir}/payload_info.h
                ${dir}/payload.unpacked
        DEPENDS mkpayload ${core_elf} ${stamp} ${relocs} ${core_target}
        COMMENT "payload of ${core_elf}" VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${dir}/payload.bin ${dir}/payload_info.h)
endfunction()

set(KSCALE_PAYLOAD_CORE_ELF ${CMAKE_BINARY_DIR}/samples/kernel_scale/core.elf)
if(BOOTIMAGE_CORE_ELF)
    set(PAYLOAD_CORE_ELF ${BOOTIMAGE_CORE_ELF})
    set(_payload_core_target)
elseif(BOOTIMAGE_KERNEL_SCALE_CORE)
    set(PAYLOAD_CORE_ELF ${KSCALE_PAYLOAD_CORE_ELF})
    set(_payload_core_target kernel_scale_core)
else()
    set(PAYLOAD_CORE_ELF ${CMAKE_BINARY_DIR}/samples/core/core.elf)
    set(_payload_core_target sample_core)
endif()
set(_payload_dir ${CMAKE_BINARY_DIR}/payload)
set(PAYLOAD_BIN ${_payload_dir}/payload.bin)
set(PAYLOAD_INFO_H ${_payload_dir}/payload_info.h)
set(PAYLOAD_UNPACKED ${_payload_dir}/payload.unpacked)
bootimage_payload(payload ${_payload_dir} ${PAYLOAD_CORE_ELF} "${_payload_core_target}")

if(BOOTIMAGE_KERNEL_SCALE_CORE)
    set(_kscale_dir ${_payload_dir})
    set(KSCALE_PAYLOAD_TARGET payload)
else()
    set(_kscale_dir ${CMAKE_BINARY_DIR}/payload-kernel-scale)
    set(KSCALE_PAYLOAD_TARGET kscale_payload)
    bootimage_payload(kscale_payload ${_kscale_dir} ${KSCALE_PAYLOAD_CORE_ELF} kernel_scale_core)
endif()
set(KSCALE_PAYLOAD_BIN ${_kscale_dir}/payload.bin)
set(KSCALE_PAYLOAD_INFO_H ${_kscale_dir}/payload_info.h)
set(KSCALE_PAYLOAD_UNPACKED ${_kscale_dir}/payload.unpacked)
