# Stand-in payload until the real payload pipeline exists. It produces the
# same outputs: target `payload`, ${PAYLOAD_BIN} (one zstd frame with a u32
# size trailer) and ${PAYLOAD_INFO_H} (PAYLOAD_LENGTH,
# PAYLOAD_DECOMPRESSED_SIZE, CORE_LOAD_PHYS_ADDR, CORE_MEM_SIZE,
# CORE_TEXT_SIZE, CORE_RELOC_BOUND), from a small core of its own.
set(PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload)
set(PAYLOAD_BIN ${PAYLOAD_DIR}/payload.bin)
set(PAYLOAD_INFO_H ${PAYLOAD_DIR}/payload_info.h)

find_program(ZSTD_CLI zstd REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(standin_core ${CMAKE_CURRENT_SOURCE_DIR}/standin_core.S)
set_target_properties(standin_core PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/standin_core.ld)
target_link_options(standin_core PRIVATE -nostdlib -static -no-pie
    -Wl,-T,${CMAKE_CURRENT_SOURCE_DIR}/standin_core.ld -Wl,-z,max-page-size=0x200000
    -Wl,--build-id=none)

add_custom_command(
    OUTPUT ${PAYLOAD_BIN} ${PAYLOAD_INFO_H}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_standin_payload.py
            $<TARGET_FILE:standin_core> ${PAYLOAD_DIR} ${ZSTD_CLI} ${CMAKE_NM} ${CMAKE_STRIP}
    DEPENDS standin_core ${CMAKE_CURRENT_SOURCE_DIR}/make_standin_payload.py
    COMMENT "Packing the stand-in payload" VERBATIM)
add_custom_target(payload DEPENDS ${PAYLOAD_BIN} ${PAYLOAD_INFO_H})
