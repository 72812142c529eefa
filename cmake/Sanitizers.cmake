# QUILLON_SANITIZE=address builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer; QUILLON_SANITIZE=thread with ThreadSanitizer. Each belongs
# in a build folder of its own (scripts/test --sanitize makes them).
set(QUILLON_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (ASan+UBSan) or thread")
set_property(CACHE QUILLON_SANITIZE PROPERTY STRINGS "" address thread)

# Environment every test runs with, for the runtime of the chosen sanitizer: reports
# fail the test, and the suppressions (system libraries only) come from tests/sanitize.
set(QUILLON_SANITIZER_ENV "")
set(supp ${PROJECT_SOURCE_DIR}/tests/sanitize)
if(QUILLON_SANITIZE STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
        -fno-omit-frame-pointer)
    add_compile_options(${flags})
    add_link_options(${flags})
    set(QUILLON_SANITIZER_ENV
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0"
        "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp")
elseif(QUILLON_SANITIZE STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${flags})
    add_link_options(${flags})
    set(QUILLON_SANITIZER_ENV
        "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0:ignore_noninstrumented_modules=1:suppressions=${supp}/tsan.supp")
elseif(NOT QUILLON_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUILLON_SANITIZE must be empty, address or thread")
endif()
unset(supp)

# QUILLON_FUZZ builds the fuzz targets of fuzz/ (libFuzzer: clang, with the address
# build) and instruments the whole tree for them; scripts/fuzz makes build-fuzz/.
option(QUILLON_FUZZ "Build the fuzz targets (clang, QUILLON_SANITIZE=address)" OFF)
if(QUILLON_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT QUILLON_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "QUILLON_FUZZ needs clang and QUILLON_SANITIZE=address")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# quillon_sanitize_program(<target>): what a program of a sanitizer build carries for the
# sanitizer to judge it right. Thread build: Qt's locks as the sanitizer must see them
# (tests/sanitize/QtLocksForTsan.cpp). Address build: libraries are never unloaded, so a
# leak is traced to its library (tests/sanitize/KeepLibrariesLoaded.cpp). Both are
# exported, so that the libraries the program loads use them too.
function(quillon_sanitize_program target)
    if(QUILLON_SANITIZE STREQUAL "thread")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitize/QtLocksForTsan.cpp)
        target_link_libraries(${target} PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
        target_link_options(${target} PRIVATE -rdynamic)
    elseif(QUILLON_SANITIZE STREQUAL "address")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitize/KeepLibrariesLoaded.cpp)
        target_link_options(${target} PRIVATE -rdynamic)
    endif()
endfunction()

# Every program of the tree, in all folders below <dir>, gets quillon_sanitize_program.
function(quillon_sanitize_programs dir)
    if(NOT QUILLON_SANITIZE)
        return()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            quillon_sanitize_program(${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
        quillon_sanitize_programs(${subdir})
    endforeach()
endfunction()
