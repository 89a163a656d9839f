# Opt-in sanitizer and fuzzing builds.
#
#   -DZELMOR_SANITIZE=address,undefined   (or thread) instruments every target; any UBSan
#                                          report aborts the run instead of scrolling past.
#   -DZELMOR_FUZZ=ON                       also builds the libFuzzer targets of tests/fuzz
#                                          (clang only), with the code under test carrying the
#                                          coverage instrumentation they steer by.
set(ZELMOR_SANITIZE "" CACHE STRING "Comma-separated sanitizers to build with, e.g. address,undefined or thread")
option(ZELMOR_FUZZ "Build the libFuzzer targets under tests/fuzz (clang)" OFF)

if(ZELMOR_SANITIZE)
  if(ZELMOR_SANITIZE MATCHES "thread" AND ZELMOR_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ZELMOR_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${ZELMOR_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELMOR_SANITIZE})
endif()

if(ZELMOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELMOR_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(ZELMOR_SANITIZE MATCHES "thread")
    message(FATAL_ERROR "ZELMOR_FUZZ runs with address/undefined, not thread")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
