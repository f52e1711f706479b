# add_kernel_module(NAME name SOURCES a.cpp ... [EXPORTS name.exports]
#                   [DEPENDS dep ...])
#
# Builds ${CMAKE_BINARY_DIR}/modules/<name>.ko, an ELF64 relocatable module:
#   1. the sources, compiled with MODULE_CXX_FLAGS against drivers/include,
#      are linked into <name>.o (ld -r);
#   2. modpost checks <name>.o against the kernel core's manifest
#      (drivers/include/core.exports) and the DEPENDS export lists, and
#      writes <name>.mod.cpp: the module record, the version record of every
#      import, the checksums of the module's exports, and the name, depends
#      and vermagic strings;
#   3. both are linked into <name>.ko, which modpost checks once more.
# EXPORTS names the module's own export list (manifest format, %module
# <name>); every EXPORT_SYMBOL must be listed there and every listed symbol
# exported. A DEPENDS entry is another module's target name (its EXPORTS
# list is used) or the path of an export list ending in .exports (for
# modules built elsewhere, such as a framework's core).
#
# Target <name> builds the file; its properties: KMOD_FILE (the .ko),
# KMOD_EXPORT_LIST (absolute path of EXPORTS, or empty), KMOD_SOURCES.
set(KMOD_CORE_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/include/core.exports CACHE INTERNAL "")
set(KMOD_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include CACHE INTERNAL "")
set(KMOD_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules CACHE INTERNAL "")

# Loop-to-call rewriting would bring in memcpy/memset, which the core does
# not export; paths relative to the source and build trees keep
# debug-message file names short and make a module the same file wherever
# the tree is checked out (the build tree's map comes last, so it wins when
# the build tree lies inside the source tree); operation tables name only
# the entries a driver fills (designated initialisers), the rest are empty
# on purpose.
set(KMOD_EXTRA_FLAGS -fno-tree-loop-distribute-patterns
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/
    -Wno-missing-field-initializers
    CACHE INTERNAL "")

function(add_kernel_module)
    cmake_parse_arguments(K "" "NAME;EXPORTS" "SOURCES;DEPENDS" ${ARGN})
    if(NOT K_NAME OR NOT K_SOURCES)
        message(FATAL_ERROR "add_kernel_module needs NAME and SOURCES")
    endif()
    set(name ${K_NAME})
    set(bin ${CMAKE_CURRENT_BINARY_DIR})
    set(obj ${bin}/${name}.o)
    set(modcpp ${bin}/${name}.mod.cpp)
    set(ko ${KMOD_OUTPUT_DIR}/${name}.ko)

    set(lists --manifest ${KMOD_CORE_MANIFEST})
    set(list_files ${KMOD_CORE_MANIFEST})
    foreach(d ${K_DEPENDS})
        if(d MATCHES "\\.exports$")
            get_filename_component(f ${d} ABSOLUTE)
        else()
            set(f $<TARGET_PROPERTY:${d},KMOD_EXPORT_LIST>)
        endif()
        list(APPEND lists --depends ${f})
        list(APPEND list_files ${f})
    endforeach()
    set(export_list "")
    if(K_EXPORTS)
        get_filename_component(export_list ${K_EXPORTS} ABSOLUTE)
        list(APPEND lists --exports ${export_list})
        list(APPEND list_files ${export_list})
    endif()

    foreach(part objects record)
        set(lib ${name}_${part})
        if(part STREQUAL objects)
            add_library(${lib} OBJECT ${K_SOURCES})
        else()
            add_library(${lib} OBJECT ${modcpp})
        endif()
        target_compile_options(${lib} PRIVATE ${MODULE_CXX_FLAGS} ${KMOD_EXTRA_FLAGS})
        target_compile_definitions(${lib} PRIVATE VORNA_MODNAME="${name}")
        target_include_directories(${lib} PRIVATE ${KMOD_INCLUDE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endforeach()

    add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_LINKER} -r -o ${obj} $<TARGET_OBJECTS:${name}_objects>
        DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
        COMMENT "Linking module objects ${name}.o"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_command(OUTPUT ${modcpp}
        COMMAND modpost gen --name ${name} ${lists} --out ${modcpp} ${obj}
        DEPENDS modpost ${obj} ${list_files}
        COMMENT "Checking ${name}.o and writing its module record"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_command(OUTPUT ${ko}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KMOD_OUTPUT_DIR}
        COMMAND ${CMAKE_LINKER} -r -o ${ko}.tmp ${obj} $<TARGET_OBJECTS:${name}_record>
        COMMAND modpost check --name ${name} ${lists} ${ko}.tmp
        COMMAND ${CMAKE_COMMAND} -E rename ${ko}.tmp ${ko}
        DEPENDS modpost ${obj} ${name}_record $<TARGET_OBJECTS:${name}_record> ${list_files}
        COMMENT "Linking and checking module ${name}.ko"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${ko})
    set(abs_sources)
    foreach(s ${K_SOURCES})
        get_filename_component(a ${s} ABSOLUTE)
        list(APPEND abs_sources ${a})
    endforeach()
    set_target_properties(${name} PROPERTIES
        KMOD_FILE ${ko} KMOD_EXPORT_LIST "${export_list}" KMOD_SOURCES "${abs_sources}")
endfunction()
