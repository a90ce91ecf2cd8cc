# TARVIK_SANITIZE: everything built with AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report.
# TARVIK_FUZZ: the libFuzzer targets of fuzz/ as well (clang only).
option(TARVIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TARVIK_FUZZ "Build the libFuzzer targets (needs clang; implies TARVIK_SANITIZE)" OFF)

if(TARVIK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TARVIK_FUZZ needs clang: CXX=clang++ CC=clang")
    endif()
    set(TARVIK_SANITIZE ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TARVIK_SANITIZE)
    set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${sanitizers})
    add_link_options(${sanitizers})
    # Read by tarvik_add_test: every finding fails the test that shows it. A
    # failed huge allocation returns null, as in a release build. Full
    # stacks on allocation, so that the suppressions can name a library. No
    # strict string checks: libxkbcommon hands strndup() unterminated names,
    # which that mode reports inside every X connection.
    set(TARVIK_SANITIZER_ENV
        "ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=1"
        "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
        "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()
