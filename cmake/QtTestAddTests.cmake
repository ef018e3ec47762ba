# Read by CTest before the tests start (see zelvane_add_qt_test in tests/CMakeLists.txt):
# asks a Qt Test program for its test functions (-functions) and writes one CTest test
# per function into TESTS_FILE, named PROGRAM.FUNCTION and run as "PROGRAM FUNCTION".
#   EXECUTABLE  the program          LAUNCHER    what starts it (a list)
#   PROGRAM     the name prefix      PROPERTIES  set_tests_properties arguments, as text
function(zelvane_qt_test_discover)
  cmake_parse_arguments(ARG "" "EXECUTABLE;PROGRAM;TESTS_FILE;PROPERTIES" "LAUNCHER" ${ARGN})
  execute_process(
    COMMAND ${ARG_LAUNCHER} "${ARG_EXECUTABLE}" -functions
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} -functions failed (${result}):\n${output}\n${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${output}")
  set(command "")
  foreach(word IN LISTS ARG_LAUNCHER ARG_EXECUTABLE)
    string(APPEND command " [==[${word}]==]")
  endforeach()
  set(script "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
      set(name "${ARG_PROGRAM}.${CMAKE_MATCH_1}")
      string(APPEND script "add_test([==[${name}]==]${command} ${CMAKE_MATCH_1})\n"
        "set_tests_properties([==[${name}]==] PROPERTIES ${ARG_PROPERTIES})\n")
    endif()
  endforeach()
  if(script STREQUAL "")
    message(FATAL_ERROR "${ARG_EXECUTABLE} -functions listed no test functions:\n${output}")
  endif()
  file(WRITE "${ARG_TESTS_FILE}" "${script}")
endfunction()
