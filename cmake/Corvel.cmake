# Shared build helpers. The one rule of the tree: a folder's library is the *.cpp of that folder
# (corvel_sources), and its tests are the files of its tests/ folder by suffix (corvel_tests):
# *_test.cpp unit, *_itest.cpp integration, *_gtest.cpp GUI (widgets). Both re-glob at every build,
# so a new file joins without a CMake edit. A test file that no program takes fails the configure.

# The flags of the project's own code: warnings are errors, and CORVEL_MODULE names the module of
# its trace lines (compat/debug.h): the folder's name in lower case ("streamor", "linquet"), or
# the value of the variable CORVEL_MODULE where a folder sets one.
function(corvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CORVEL_MODULE)
    set(module ${CORVEL_MODULE})
  else()
    get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    string(TOLOWER ${module} module)
  endif()
  target_compile_definitions(${target} PRIVATE CORVEL_MODULE="${module}")
endfunction()

# corvel_add_test(<name> LABEL unit|integration|gui SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s]
#                 [LABELS ...])
# One GoogleTest program; every test case becomes a CTest test with the label and any further
# LABELS (a ctest -L selection such as .ci/run's, e.g. desktop). Each test case runs in its own
# process; each case, also when several run in one process, gets CORVEL_HOME and CORVEL_REGISTRY
# set to a fresh temporary folder (tests/support).
function(corvel_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "corvel_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  corvel_warnings(${name})
  # Tests that read files of the tree (documents, generators) find it here: __FILE__ is relative
  # under ccache.
  target_compile_definitions(${name} PRIVATE CORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  foreach(source ${T_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY CORVEL_TEST_SOURCES ${source})
  endforeach()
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
  # A list value of a property is flattened four times on its way through the discovery script
  # (PRE_TEST) into set_tests_properties: each separator needs seven backslashes to arrive as one.
  # With fewer, every environment entry but the first and every label but the first were lost.
  set(labels ${T_LABEL} ${T_LABELS})
  string(REPLACE ";" [[\\\\\\\;]] env "${env}")
  string(REPLACE ";" [[\\\\\\\;]] labels "${labels}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# corvel_sources(<var> [EXCLUDE <file>...]): the *.cpp of the current folder (not of its
# sub-folders), less the files named; a folder that builds a second, small target from some of its
# files names them here and gives them to that target.
function(corvel_sources var)
  cmake_parse_arguments(S "" "" "EXCLUDE" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file ${S_EXCLUDE})
    list(REMOVE_ITEM found ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  list(SORT found)
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# corvel_tests(<prefix> [DIR <folder>] [LIBS ...] [UNIT_LIBS ...] [INTEGRATION_LIBS ...] [GUI_LIBS ...]
#              [ENV ...] [TIMEOUT s] [LABELS ...])
# The test programs of a folder, one per kind that has files: <DIR>/*_test.cpp become <prefix>_tests
# (label unit), *_itest.cpp <prefix>_itests (integration), *_gtest.cpp <prefix>_gtests (gui). DIR
# is tests/ unless given. LIBS are linked into all three, the <KIND>_LIBS into one; helpers of the
# tests' own are a small library of the folder's, linked like any other. The names of the programs
# made are left in <prefix>_TEST_TARGETS (for add_dependencies).
function(corvel_tests prefix)
  cmake_parse_arguments(T "" "DIR;TIMEOUT" "LIBS;UNIT_LIBS;INTEGRATION_LIBS;GUI_LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR tests)
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR})
  set(made)
  foreach(kind unit integration gui)
    if(kind STREQUAL "unit")
      set(suffix _test)
      set(target ${prefix}_tests)
      set(kind_libs ${T_UNIT_LIBS})
    elseif(kind STREQUAL "integration")
      set(suffix _itest)
      set(target ${prefix}_itests)
      set(kind_libs ${T_INTEGRATION_LIBS})
    else()
      set(suffix _gtest)
      set(target ${prefix}_gtests)
      set(kind_libs ${T_GUI_LIBS})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*${suffix}.cpp)
    if(NOT sources)
      continue()
    endif()
    list(SORT sources)
    set(timeout)
    if(T_TIMEOUT)
      set(timeout TIMEOUT ${T_TIMEOUT})
    endif()
    corvel_add_test(${target} LABEL ${kind} SOURCES ${sources} LIBS ${T_LIBS} ${kind_libs}
                    ENV ${T_ENV} ${timeout} LABELS ${T_LABELS})
    list(APPEND made ${target})
  endforeach()
  set(${prefix}_TEST_TARGETS ${made} PARENT_SCOPE)
endfunction()

# Fails the configure when a file named as a test (*_test.cpp, *_itest.cpp, *_gtest.cpp) under one of
# the folders is in no test program: such a file would otherwise never run. Called once, last.
function(corvel_check_test_files)
  get_property(taken GLOBAL PROPERTY CORVEL_TEST_SOURCES)
  set(orphans)
  foreach(folder ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      continue()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*_test.cpp
         ${PROJECT_SOURCE_DIR}/${folder}/*_itest.cpp ${PROJECT_SOURCE_DIR}/${folder}/*_gtest.cpp)
    foreach(file ${found})
      list(FIND taken ${file} at)
      if(at EQUAL -1)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
        list(APPEND orphans ${rel})
      endif()
    endforeach()
  endforeach()
  if(orphans)
    list(JOIN orphans "\n  " text)
    message(FATAL_ERROR "These test files are in no test program (their folder's CMakeLists.txt needs "
                        "corvel_tests()):\n  ${text}")
  endif()
endfunction()

# corvel_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program, run by bench/run.
function(corvel_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  corvel_warnings(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVEL_BENCHES ${name})
endfunction()

# corvel_benches([DIR <folder>] [LIBS ...]): one benchmark program per <DIR>/bench_*.cpp (DIR is
# bench/ unless given), named after its file.
function(corvel_benches)
  cmake_parse_arguments(B "" "DIR" "LIBS" ${ARGN})
  if(NOT B_DIR)
    set(B_DIR bench)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${B_DIR}/bench_*.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    corvel_add_bench(${name} SOURCES ${source} LIBS ${B_LIBS})
  endforeach()
endfunction()
