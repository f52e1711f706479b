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
    loader/string.cpp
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

# add_unit_test(NAME SOURCES a.cpp ... [LIBS lib ...])
function(add_unit_test name)
    cmake_parse_arguments(U "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${U_SOURCES})
    target_compile_options(${name} PRIVATE ${HOST_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${U_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT ${UNIT_TEST_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
    get_property(deferred DIRECTORY PROPERTY UNIT_TEST_TIMEOUTS_DEFERRED)
    if(NOT deferred)
        set_property(DIRECTORY PROPERTY UNIT_TEST_TIMEOUTS_DEFERRED TRUE)
        cmake_language(DEFER CALL apply_default_test_timeouts)
    endif()
endfunction()

# add_fuzz_target(NAME SOURCES a.cpp ... [RUNS n] [CORPUS dir] [FLAGS flag ...]
#                 [DEPENDS target ...])
# FLAGS go to the compile-and-link line after the sources (libraries, -no-pie);
# DEPENDS are targets whose outputs the fuzz target reads when it runs.
# libFuzzer needs clang; the target is compiled by a custom command so the
# rest of the tree stays on g++. The test runs a bounded number of inputs
# and replays the kept corpus (crash inputs found earlier live there).
find_program(CLANGXX clang++)
function(add_fuzz_target name)
    cmake_parse_arguments(F "" "RUNS;CORPUS" "SOURCES;INCLUDES;DEFINES;FLAGS;DEPENDS" ${ARGN})
    if(NOT CLANGXX)
        message(FATAL_ERROR "clang++ is needed for the fuzz targets")
    endif()
    if(NOT F_RUNS)
        set(F_RUNS 200000)
    endif()
    set(srcs)
    foreach(s ${F_SOURCES})
        get_filename_component(abs ${s} ABSOLUTE)
        list(APPEND srcs ${abs})
    endforeach()
    set(incs -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR})
    foreach(i ${F_INCLUDES})
        list(APPEND incs -I${i})
    endforeach()
    set(defs)
    foreach(d ${F_DEFINES})
        list(APPEND defs -D${d})
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${out}
        COMMAND ${CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
                -fno-sanitize-recover=all ${incs} ${defs} ${srcs} ${F_FLAGS} -o ${out}
        DEPENDS ${srcs}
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
    add_test(NAME fuzz.${name}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec '${out}' -runs=${F_RUNS} -seed=1 -max_len=4096 '${work}' ${seed}")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
