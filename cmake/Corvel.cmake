# Shared build helpers.

# Warnings are errors in the project's own code.
function(corvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# corvel_add_test(<name> LABEL unit|integration|gui SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s])
# One GoogleTest program; every test case becomes a CTest test with the label. Each test case
# runs in its own process; each case, also when several run in one process, gets CORVEL_HOME and
# CORVEL_REGISTRY set to a fresh temporary folder (tests/support).
function(corvel_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "corvel_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  corvel_warnings(${name})
  if(T_LABEL STREQUAL "gui")
    target_link_libraries(${name} PRIVATE corvel_testmain_gui)
  else()
    target_link_libraries(${name} PRIVATE corvel_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(CORVEL_SANITIZE STREQUAL "thread")
    # The suppressions of tests/support/TestHome.cpp reach the shared sanitizer runtime only when
    # exported.
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=__tsan_default_suppressions)
  elseif(CORVEL_SANITIZE STREQUAL "address")
    target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=__lsan_default_suppressions)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "CORVEL_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output" ${T_ENV})
  # The property list is flattened once more on its way into the discovery script: escape the
  # separators so every entry survives.
  string(REPLACE ";" "\\;" env "${env}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# corvel_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, run by bench/run.
function(corvel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  corvel_warnings(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVEL_BENCHES ${name})
endfunction()
