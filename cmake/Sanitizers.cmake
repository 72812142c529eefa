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

# quillon_sanitize_program(<target>): in a thread-sanitizer build the program carries
# Qt's locks as the sanitizer must see them (tests/sanitize/QtLocksForTsan.cpp) and
# exports them, so that the libraries it loads use them too.
function(quillon_sanitize_program target)
    if(QUILLON_SANITIZE STREQUAL "thread")
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/sanitize/QtLocksForTsan.cpp)
        target_link_libraries(${target} PRIVATE Qt5::Core ${CMAKE_DL_LIBS})
        target_link_options(${target} PRIVATE -rdynamic)
    endif()
endfunction()
