# Run by CTest when it reads the Windows build's tests (the directory's TEST_INCLUDE_FILES):
# lists the tests of the Linux build's end-to-end binary, as GoogleTest's discovery does for
# the Linux build, and adds each as an entry of its own that drives this build's executables
# under Wine. Listing when CTest runs, not when this build is made, because the binary comes
# from the other build. Set by the include file that tests/CMakeLists.txt writes:
#   host         the Linux build's end-to-end binary
#   bin_dir      this build's executables
#   skipped      suites that cannot run under Wine
#   own_prefix   suites whose every test runs in a Wine prefix copy of its own
#   first        suites whose tests start before the others (they take longest)
#   prefix_tool  tests/tools/wine-prefix-copy
#   copies       the folder of those prefix copies
#   timeout      each test's CTest time-out, in seconds
if(NOT EXISTS "${host}")
  # An entry that fails, naming what is missing, rather than a run that passes without them.
  add_test(e2e.windows.HOST_BINARY_NOT_BUILT "${host}")
  return()
endif()
execute_process(COMMAND "${host}" --gtest_list_tests OUTPUT_VARIABLE listing
                RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  add_test(e2e.windows.HOST_BINARY_LISTS_NO_TESTS "${host}" --gtest_list_tests)
  return()
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # A value parameter's printed form follows its name after "  # ".
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    continue()
  endif()
  if(NOT line MATCHES "^  ([^ ]+)$" OR suite STREQUAL "")
    continue()
  endif()
  set(test "${CMAKE_MATCH_1}")
  # A parameterised suite is named by its instantiation and its own name: Capture/Strokes...
  string(REGEX REPLACE "/.*" "" instantiation "${suite}")
  string(REGEX REPLACE ".*/" "" fixture "${suite}")
  # (CTest reads this with the policies of old CMake releases, which have no IN_LIST.)
  list(FIND skipped "${suite}" skip_suite)
  list(FIND skipped "${fixture}" skip_fixture)
  if(skip_suite GREATER -1 OR skip_fixture GREATER -1)
    continue()
  endif()
  set(name "e2e.windows.${suite}.${test}")
  add_test("${name}" "${host}" "--gtest_filter=${suite}.${test}")
  set(environment "MOVARIN_E2E_TARGET=windows" "MOVARIN_E2E_BIN_DIR=${bin_dir}")
  # The longer suites start first, so that none of their tests is left to run on alone at
  # the end; CTest starts the costlier first.
  list(FIND first "${instantiation}" first_suite)
  list(FIND first "${fixture}" first_fixture)
  set(cost 10)
  if(first_suite GREATER -1 OR first_fixture GREATER -1)
    set(cost 100)
  endif()
  list(FIND own_prefix "${instantiation}" own)
  if(own GREATER -1)
    string(REPLACE "/" "-" copy_name "${suite}.${test}")
    set(copy "${copies}/wineprefix-${copy_name}")
    add_test("${name}.prefix" "${prefix_tool}" start "${copy}")
    add_test("${name}.prefix_end" "${prefix_tool}" stop "${copy}")
    set_tests_properties("${name}.prefix" PROPERTIES FIXTURES_SETUP "${name}.prefix"
                         COST "${cost}")
    set_tests_properties("${name}.prefix_end" PROPERTIES FIXTURES_CLEANUP "${name}.prefix")
    set_tests_properties("${name}" PROPERTIES FIXTURES_REQUIRED "${name}.prefix")
    list(APPEND environment "WINEPREFIX=${copy}")
  endif()
  set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${environment}" TIMEOUT "${timeout}"
                       COST "${cost}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
