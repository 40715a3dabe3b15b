# Run by cpack on the staged files before it writes the package (CPACK_PRE_BUILD_SCRIPTS), and by
# the packaging tests with -P. Refuses any staged file that holds the update test key's 32 bytes,
# whatever the build's options say.
#   CPACK_TEMPORARY_INSTALL_DIRECTORY  the staged tree
#   CPACK_NIMBRA_TEST_KEY_HEX          the key, 64 lower-case hex digits
cmake_policy(VERSION 3.25)
if(NOT CPACK_NIMBRA_TEST_KEY_HEX MATCHES "^([0-9a-f][0-9a-f])+$")
  message(FATAL_ERROR "no update test key to scan for")
endif()
# A sanitized program is some 150 MB: grep reads it in a fraction of the time CMake would take.
# It matches within lines, so a key holding a newline byte would never be found.
if(CPACK_NIMBRA_TEST_KEY_HEX MATCHES "^(..)*0a")
  message(FATAL_ERROR "the update test key holds a newline byte, which this scan cannot see")
endif()
string(REGEX REPLACE "(..)" "\\\\x\\1" _pattern "${CPACK_NIMBRA_TEST_KEY_HEX}")
file(GLOB_RECURSE _staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER _staged EXCLUDE REGEX "^$")
if(NOT _staged)
  return()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C grep -laP "${_pattern}" -- ${_staged}
  OUTPUT_VARIABLE _carrying RESULT_VARIABLE _result)
if(_result EQUAL 0)
  string(REPLACE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/" "" _carrying "${_carrying}")
  string(STRIP "${_carrying}" _carrying)
  string(REPLACE "\n" ", " _carrying "${_carrying}")
  message(FATAL_ERROR "the update test key's bytes are in ${_carrying}: package from the release "
    "preset, without NIMBRA_UPDATE_TEST_KEY")
elseif(NOT _result EQUAL 1)
  message(FATAL_ERROR "could not scan the staged files for the update test key (grep: ${_result})")
endif()
