# The kernel-core payload: relocation lists from the core ELF, then the
# compressed payload and the header of its sizes.
#   BOOTIMAGE_CORE_ELF  empty: the sample core (target sample_core)
# Sets in the including scope:
#   PAYLOAD_BIN      ${CMAKE_BINARY_DIR}/payload/payload.bin (zstd frame + u32 size)
#   PAYLOAD_INFO_H   ${CMAKE_BINARY_DIR}/payload/payload_info.h
#   PAYLOAD_UNPACKED what the payload decompresses to (stripped core + lists), for tests
#   PAYLOAD_CORE_ELF the core the payload is made from
# and defines the target `payload` (once, however often this file is included).
if(BOOTIMAGE_CORE_ELF)
    set(PAYLOAD_CORE_ELF ${BOOTIMAGE_CORE_ELF})
    set(_payload_core_target)
else()
    set(PAYLOAD_CORE_ELF ${CMAKE_BINARY_DIR}/samples/core/core.elf)
    set(_payload_core_target sample_core)
endif()
set(_payload_dir ${CMAKE_BINARY_DIR}/payload)
set(PAYLOAD_BIN ${_payload_dir}/payload.bin)
set(PAYLOAD_INFO_H ${_payload_dir}/payload_info.h)
set(PAYLOAD_UNPACKED ${_payload_dir}/payload.unpacked)
set(_payload_relocs ${_payload_dir}/core.relocs)

if(NOT TARGET payload)
    add_custom_command(OUTPUT ${_payload_relocs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_payload_dir}
        COMMAND mkrelocs ${PAYLOAD_CORE_ELF} ${_payload_relocs}
        DEPENDS mkrelocs ${PAYLOAD_CORE_ELF} ${_payload_core_target}
        COMMENT "relocation lists of the kernel core" VERBATIM)
    add_custom_command(OUTPUT ${PAYLOAD_BIN} ${PAYLOAD_INFO_H} ${PAYLOAD_UNPACKED}
        COMMAND mkpayload ${PAYLOAD_CORE_ELF} ${_payload_relocs} ${PAYLOAD_BIN} ${PAYLOAD_INFO_H} ${PAYLOAD_UNPACKED}
        DEPENDS mkpayload ${PAYLOAD_CORE_ELF} ${_payload_relocs} ${_payload_core_target}
        COMMENT "kernel-core payload" VERBATIM)
    add_custom_target(payload ALL DEPENDS ${PAYLOAD_BIN} ${PAYLOAD_INFO_H})
endif()
