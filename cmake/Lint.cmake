# The checks that keep CONTRIBUTING.md's rules, as tests labelled `lint` (-DZELMOR_LINT=ON, which
# the build of `make test` turns on; `ctest -L lint` runs them alone, `ctest -LE lint` all others):
#
#   lint.format        clang-format --dry-run -Werror over src/, tests/ and bench/
#   lint.layers        each #include of a layer's header comes from that layer or one above it,
#                      as the link graph of CMakeLists.txt draws them (scripts/check-layers.sh)
#   lint.request-paths no platform request path spelled in src/ outside src/api/: no "/api/..."
#                      literal, no call of api's path builders (scripts/check-request-paths.sh)
#   lint.test-sleeps   no test sleeps a fixed time outside tests/support/wait.hpp: it waits for a
#                      condition with a deadline or paces a slow peer on purpose
#                      (scripts/check-test-sleeps.sh)
#   lint.tidy:<file>   clang-tidy with the checks of .clang-tidy over one source of src/, any
#                      finding an error; one test per source, so that ctest spreads them over the
#                      cores beside the other tests. The names of CONTRIBUTING.md are among the
#                      checks (readability-identifier-naming)
#   lint.type-names    a lower camelCase struct or class in src/ is a wire record (declares
#                      fields()) or a design name listed in .clang-tidy
#                      (scripts/check-type-names.sh)
#   lint.naming-planted the two naming checks find exactly the names planted in
#                      tests/lint/naming_planted.cpp (scripts/check-naming-planted.sh)
#
# The sources and headers are read where they are, so the checks need a configured build tree
# (compile_commands.json and the generated headers), not a built one.
find_program(ZELMOR_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
find_program(ZELMOR_CLANG_TIDY NAMES clang-tidy clang-tidy-14 REQUIRED)

add_test(NAME lint.format COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format.sh)
set_tests_properties(lint.format PROPERTIES LABELS lint TIMEOUT 300
                     ENVIRONMENT CLANG_FORMAT=${ZELMOR_CLANG_FORMAT})

get_property(include_rules GLOBAL PROPERTY ZELMOR_INCLUDE_RULES)
add_test(NAME lint.layers COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh ${include_rules})
set_tests_properties(lint.layers PROPERTIES LABELS lint TIMEOUT 60)

add_test(NAME lint.request-paths COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-request-paths.sh)
set_tests_properties(lint.request-paths PROPERTIES LABELS lint TIMEOUT 60)

add_test(NAME lint.test-sleeps COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-test-sleeps.sh)
set_tests_properties(lint.test-sleeps PROPERTIES LABELS lint TIMEOUT 60)

add_test(NAME lint.type-names COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-type-names.sh)
set_tests_properties(lint.type-names PROPERTIES LABELS lint TIMEOUT 60)

add_test(NAME lint.naming-planted COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-naming-planted.sh)
set_tests_properties(lint.naming-planted PROPERTIES LABELS lint TIMEOUT 60
                     ENVIRONMENT CLANG_TIDY=${ZELMOR_CLANG_TIDY})

get_property(layers GLOBAL PROPERTY ZELMOR_LAYERS)
set(tidy_srcs)
foreach(target zelmor ${layers})
  if(NOT target STREQUAL "zelmor")
    set(target zelmor_${target})
  endif()
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_SOURCE_DIR} NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${src} in_tree)
    if(in_tree AND src MATCHES "\\.cpp$")
      list(APPEND tidy_srcs ${src})
    endif()
  endforeach()
endforeach()
foreach(src ${tidy_srcs})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
  # The compile commands are g++'s: a warning option that clang does not know is not a finding.
  add_test(NAME lint.tidy:${rel}
           COMMAND ${ZELMOR_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet --warnings-as-errors=*
                   --extra-arg=-Wno-unknown-warning-option ${src})
  set_tests_properties(lint.tidy:${rel} PROPERTIES LABELS lint TIMEOUT 600)
endforeach()
