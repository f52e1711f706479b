# Compile settings for each kind of code in the tree, and helpers that add
# unit tests and fuzz targets.

# 64-bit image code: freestanding, position independent, no SSE in our own
# code. Built for size: nearly all of it runs once per boot and its speed
# does not show beside the decoder's, while every byte is carried in the image.
# One section per function and object, so that the image link can leave out
# what nothing reaches.
set(IMAGE_CXX_FLAGS
    -std=c++20 -Oz -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fno-builtin -mno-red-zone -mgeneral-regs-only
    -fPIE -fvisibility=hidden -fno-jump-tables -nostdinc++
    -ffunction-sections -fdata-sections
    -Wall -Wextra -Werror)

# 16-bit real-mode setup code.
set(REALMODE_CXX_FLAGS
    -std=c++20 -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fno-builtin -mregparm=3 -mpreferred-stack-boundary=2
    -fno-pic -fno-jump-tables -nostdinc++
    -Wall -Wextra -Werror)

# Loadable modules: kernel code model, no PIC, no FP registers.
set(MODULE_CXX_FLAGS
    -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fno-threadsafe-statics -fno-builtin -mno-red-zone -mgeneral-regs-only
    -mcmodel=kernel -fno-pic -fno-pie -fno-common -fno-jump-tables -nostdinc++
    -Wall -Wextra -Werror)

# Hosted code of our own (tools, host builds of image sources, tests).
set(HOST_WARNINGS -Wall -Wextra -Werror)

# Image sources built with -O2 instead: the memory routines, which move the
# whole core and serve the decoder's copies; and the two whose fixed-size
# __builtin_memcmp calls would otherwise stay calls to a memcmp the image does
# not have. (The relocation walk costs about the same either way beside the
# decoder, so it is built for size with the rest.)
set(IMAGE_SPEED_SOURCES
    base/string.cpp
    firmware_stub/config_table.cpp firmware_stub/tpm_eventlog.cpp)

# Once every directory is read (sources join targets late), marks the speed
# sources of each image object library; the condition keeps host builds of
# the same files as they are.
function(apply_image_speed_sources)
    get_property(libs GLOBAL PROPERTY BOOTIMAGE_IMAGE_OBJECT_LIBS)
    foreach(lib ${libs})
        get_target_property(srcs ${lib} SOURCES)
        get_target_property(dir ${lib} SOURCE_DIR)
        foreach(src ${srcs})
            get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
            file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
            if(rel IN_LIST IMAGE_SPEED_SOURCES)
                set_property(SOURCE ${abs} TARGET_DIRECTORY ${lib} APPEND PROPERTY COMPILE_OPTIONS
                             "$<$<BOOL:$<TARGET_PROPERTY:BOOTIMAGE_IMAGE_CODE>>:-O2>")
            endif()
        endforeach()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL apply_image_speed_sources)

# Object library of freestanding 64-bit image code.
function(add_image_objects name)
    add_library(${name} OBJECT ${ARGN})
    set_target_properties(${name} PROPERTIES BOOTIMAGE_IMAGE_CODE ON)
    set_property(GLOBAL APPEND PROPERTY BOOTIMAGE_IMAGE_OBJECT_LIBS ${name})
    target_compile_options(${name} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${IMAGE_CXX_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-fPIE>)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
endfunction()

# Object library of 16-bit real-mode code.
function(add_realmode_objects name)
    add_library(${name} OBJECT ${ARGN})
    target_compile_options(${name} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${REALMODE_CXX_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-m16>)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
endfunction()

# Host static library built from image sources, for unit tests.
function(add_host_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${HOST_WARNINGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
endfunction()

find_package(GTest REQUIRED)
include(GoogleTest)

# Every unit and module test runs under a time limit of its own, so that a
# walk that never ends (a cyclic chain, a stuck poll) fails that one test
# instead of hanging the run. The limits are far above what the tests take
# (well under a second each), to leave room for a loaded machine.
set(UNIT_TEST_TIMEOUT 60)
set(MODULE_TEST_TIMEOUT 120)

# Tests that a directory registers with add_test: when the directory has
# been read, each one labelled "unit" or "modules" that set no TIMEOUT of
# its own gets the default. add_unit_test arranges the call once per
# directory.
function(apply_default_test_timeouts)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(t ${tests})
        get_test_property(${t} TIMEOUT timeout)
        get_test_property(${t} LABELS labels)
        if(timeout)
            continue()
        elseif("unit" IN_LIST labels)
            set_tests_properties(${t} PROPERTIES TIMEOUT ${UNIT_TEST_TIMEOUT})
        elseif("modules" IN_LIST labels)
            set_tests_properties(${t} PROPERTIES TIMEOUT ${MODULE_TEST_TIMEOUT})
        endif()
    endforeach()
endfunction()

# add_unit_test(NAME SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT seconds])
function(add_unit_test name)
    cmake_parse_arguments(U "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT U_TIMEOUT)
        set(U_TIMEOUT ${UNIT_TEST_TIMEOUT})
    endif()
    add_executable(${name} ${U_SOURCES})
    target_compile_options(${name} PRIVATE ${HOST_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${U_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT ${U_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
    get_property(deferred DIRECTORY PROPERTY UNIT_TEST_TIMEOUTS_DEFERRED)
    if(NOT deferred)
        set_property(DIRECTORY PROPERTY UNIT_TEST_TIMEOUTS_DEFERRED TRUE)
        cmake_language(DEFER CALL apply_default_test_timeouts)
    endif()
endfunction()

# add_fuzz_target(NAME SOURCES a.cpp ... [LIBS target ...] [LINK flag ...]
#                 [INCLUDES dir ...] [DEFINES d ...] [FLAGS flag ...] [DEPENDS target ...]
#                 [RUNS n] [MAX_LEN n] [CORPUS dir])
# FLAGS are compile flags of the target's own sources (-fno-pie), LINK flags
# and libraries for its link line; DEPENDS are targets whose outputs the fuzz
# target reads when it runs.
# libFuzzer needs clang; the target is compiled by custom commands so the
# rest of the tree stays on g++. SOURCES are linked whole (the harness, and
# fakes that must win over what a library holds); the sources of each LIBS
# target are compiled the same way into an archive of their own, so only what
# the harness reaches is linked, as with the unit tests' static libraries.
# Every object is compiled once for all fuzz targets. UNALIGNED_OK drops the
# alignment check: the image runs on x86-64 only, without SSE in its own code,
# where a 16- or 32-bit load from an odd address is what the processor does
# with firmware and boot-loader data laid out at any byte (a device path of
# odd length, a packed table); every other check stays. The test runs a bounded
# number of inputs and replays the kept corpus (crash inputs found earlier
# live there).
find_program(CLANGXX clang++)
find_program(LLVM_AR NAMES llvm-ar ar)
set(FUZZ_CXX_FLAGS -std=c++20 -g -O1 -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all)
set(FUZZ_INCLUDES -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}
    -I${PROJECT_SOURCE_DIR}/tests/unit/fakes -I${PROJECT_SOURCE_DIR}/drivers/include)

# Returns from the calling function when the rule for this output was made
# already (a macro, so that its return() leaves the caller): several fuzz
# targets share objects and archives, and each output has one rule.
macro(fuzz_rule_once output)
    get_property(fuzz_rule_made GLOBAL PROPERTY FUZZ_RULE_${output})
    if(fuzz_rule_made)
        return()
    endif()
    set_property(GLOBAL PROPERTY FUZZ_RULE_${output} 1)
endmacro()

# The instrumented object of one source file; its path goes to out_var.
# Objects compiled with a target's own INCLUDES or DEFINES live under that
# target's name (variant), the others are shared.
function(fuzz_object src out_var)
    cmake_parse_arguments(O "" "VARIANT" "EXTRA" ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    if(rel MATCHES "^\\.\\./")
        file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${abs})
        set(rel generated/${rel})
    endif()
    if(O_VARIANT)
        set(rel ${O_VARIANT}/${rel})
    endif()
    set(obj ${PROJECT_BINARY_DIR}/tests/fuzz/obj/${rel}.o)
    set(${out_var} ${obj} PARENT_SCOPE)
    fuzz_rule_once(${obj})
    get_filename_component(dir ${obj} DIRECTORY)
    if(abs MATCHES "\\.S$")
        set(flags -g)
    else()
        set(flags ${FUZZ_CXX_FLAGS})
    endif()
    add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CLANGXX} ${flags} ${FUZZ_INCLUDES} ${O_EXTRA} -MD -MF ${obj}.d -c ${abs} -o ${obj}
        DEPENDS ${abs} DEPFILE ${obj}.d
        COMMENT "fuzz object ${rel}" VERBATIM)
endfunction()

# The instrumented archive of a library target's sources; its path goes to out_var.
function(fuzz_archive lib out_var)
    cmake_parse_arguments(A "" "VARIANT" "EXTRA" ${ARGN})
    set(object_args)
    set(archive ${PROJECT_BINARY_DIR}/tests/fuzz/lib/lib${lib}.a)
    if(A_VARIANT)
        set(object_args VARIANT ${A_VARIANT} EXTRA ${A_EXTRA})
        set(archive ${PROJECT_BINARY_DIR}/tests/fuzz/lib/lib${lib}-${A_VARIANT}.a)
    endif()
    set(${out_var} ${archive} PARENT_SCOPE)
    fuzz_rule_once(${archive})
    get_target_property(srcs ${lib} SOURCES)
    get_target_property(sdir ${lib} SOURCE_DIR)
    get_target_property(bdir ${lib} BINARY_DIR)
    set(objs)
    foreach(s ${srcs})
        if(s MATCHES "\\$<" OR NOT s MATCHES "\\.(cpp|S)$")
            continue()
        endif()
        if(NOT IS_ABSOLUTE ${s})
            if(EXISTS ${sdir}/${s})
                set(s ${sdir}/${s})
            else()
                set(s ${bdir}/${s})
            endif()
        endif()
        fuzz_object(${s} obj ${object_args})
        list(APPEND objs ${obj})
    endforeach()
    add_custom_command(OUTPUT ${archive}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
        COMMAND ${LLVM_AR} rcs ${archive} ${objs}
        DEPENDS ${objs}
        COMMENT "fuzz archive ${lib}" VERBATIM)
endfunction()

function(add_fuzz_target name)
    cmake_parse_arguments(F "UNALIGNED_OK" "RUNS;CORPUS;MAX_LEN" "SOURCES;LIBS;LINK;INCLUDES;DEFINES;FLAGS;DEPENDS"
                          ${ARGN})
    if(NOT CLANGXX)
        message(FATAL_ERROR "clang++ is needed for the fuzz targets")
    endif()
    if(NOT F_RUNS)
        set(F_RUNS 200000)
    endif()
    if(NOT F_MAX_LEN)
        set(F_MAX_LEN 4096)
    endif()
    set(extra)
    foreach(i ${F_INCLUDES})
        list(APPEND extra -I${i})
    endforeach()
    foreach(d ${F_DEFINES})
        list(APPEND extra -D${d})
    endforeach()
    list(APPEND extra ${F_FLAGS})
    set(lib_variant)
    set(check_flags)
    if(F_UNALIGNED_OK)
        set(check_flags -fno-sanitize=alignment)
        set(lib_variant VARIANT unaligned EXTRA ${check_flags})
    endif()
    set(variant ${lib_variant})
    if(extra)
        set(variant VARIANT ${name} EXTRA ${extra} ${check_flags})
    endif()
    set(objs)
    foreach(s ${F_SOURCES})
        fuzz_object(${s} obj ${variant})
        list(APPEND objs ${obj})
    endforeach()
    set(archives)
    foreach(l ${F_LIBS})
        fuzz_archive(${l} a ${lib_variant})
        list(APPEND archives ${a})
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${CLANGXX} -fsanitize=fuzzer,address,undefined ${objs}
                -Wl,--start-group ${archives} -Wl,--end-group ${F_LINK} -o ${out}
        DEPENDS ${objs} ${archives}
        COMMENT "fuzz target ${name}" VERBATIM)
    add_custom_target(${name}_build ALL DEPENDS ${out})
    if(F_DEPENDS)
        add_dependencies(${name}_build ${F_DEPENDS})
    endif()
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    set(seed)
    if(F_CORPUS)
        get_filename_component(seed ${F_CORPUS} ABSOLUTE)
    endif()
    # scripts/fuzz reads the targets from this list.
    file(APPEND ${PROJECT_BINARY_DIR}/tests/fuzz/targets.txt "${name} ${out} ${F_MAX_LEN} ${seed}\n")
    add_test(NAME fuzz.${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec '${out}' -runs=${F_RUNS} -seed=1 -max_len=${F_MAX_LEN} '${work}' ${seed}")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
