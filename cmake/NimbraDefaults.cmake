# Compiler settings every target of the project shares.
function(nimbra_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NIMBRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
endfunction()

# Globs the sources of one folder; sources added later are picked up at the next build.
#   nimbra_glob(VAR pattern... [EXCLUDE file...])   paths relative to the source root
function(nimbra_glob out)
  cmake_parse_arguments(G "" "" "EXCLUDE" ${ARGN})
  set(result)
  foreach(pattern IN LISTS G_UNPARSED_ARGUMENTS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${pattern}")
    list(APPEND result ${found})
  endforeach()
  foreach(excluded IN LISTS G_EXCLUDE)
    list(REMOVE_ITEM result "${CMAKE_SOURCE_DIR}/${excluded}")
  endforeach()
  list(SORT result)
  if(NOT result)
    # A library whose sources have not been written yet still builds.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${out}_empty.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "namespace { [[maybe_unused]] int nimbraEmpty = 0; }\n")
    endif()
    set(result "${stub}")
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One GoogleTest program per test folder: every .cpp in the folder, discovered tests labelled.
#   nimbra_test_dir(NAME models_tests LABEL unit LIBS nimbra_models [DEFINES ...])
function(nimbra_test_dir)
  cmake_parse_arguments(T "" "NAME;LABEL" "LIBS;DEFINES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${T_NAME} ${sources})
  nimbra_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    NIMBRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NIMBRA_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    ${T_DEFINES})
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
