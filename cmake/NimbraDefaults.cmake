# Debug info is most of a build's size, and each test program links its own copy: keep it
# compressed, and let static libraries point at their objects instead of copying them, so a
# full build and test run fits on a small disk.
add_compile_options(-gz)
add_link_options(-gz)
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Every unit is compiled as threaded code, so all of them match the shared precompiled headers.
add_compile_options(-pthread)

# Hardening for every program and library, as Debian builds its own: a stack protector, fortified
# libc calls, position-independent programs, and relocations made read-only at start. Fortified
# calls need the optimiser (glibc warns without it, and warnings are errors), so only optimised
# configurations get them.
add_compile_options(-fstack-protector-strong
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
include(CheckPIESupported)
check_pie_supported()

# Sanitizers apply to everything, so the daemon and the stand-in engine that tests start are
# checked as well as the tests themselves.
if(NIMBRA_SANITIZE)
  add_compile_options(-fsanitize=${NIMBRA_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${NIMBRA_SANITIZE})
  set(NIMBRA_SANITIZER_REPORTS "${CMAKE_BINARY_DIR}/sanitizer-reports")
  file(MAKE_DIRECTORY "${NIMBRA_SANITIZER_REPORTS}")
  if(NIMBRA_SANITIZE_LEAKS)
    set(NIMBRA_DETECT_LEAKS 1)
  else()
    set(NIMBRA_DETECT_LEAKS 0)
  endif()
  # The GUI tests are checked for memory errors but not for leaks: Qt's platform plugins, Mesa and
  # fontconfig keep allocations for the process's life, and a coroutine still waiting when a
  # window test ends keeps its frame.
  # Qt WebEngine's own code (not instrumented) frees some objects with a sized delete of another
  # size: reported from its destructors whenever a GUI test closes a web page.
  set(NIMBRA_GUI_TEST_PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/SanitizerOptions.cpp.in"
    "${CMAKE_BINARY_DIR}/SanitizerOptions.cpp" @ONLY)
  add_library(nimbra_sanitizer_options OBJECT "${CMAKE_BINARY_DIR}/SanitizerOptions.cpp")
endif()

function(_nimbra_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NIMBRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Compiler settings every target of the project shares.
function(nimbra_defaults target)
  _nimbra_flags(${target})
  if(NIMBRA_PCH)
    # Chosen once the directory is read, when the target's libraries are known.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _nimbra_choose_pch ${target})")
  endif()
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  get_target_property(type ${target} TYPE)
  if(NIMBRA_SANITIZE AND type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE nimbra_sanitizer_options)
  endif()
endfunction()

# Files a test program under a CTest label, so `tests_<label>` builds what `ctest -L <label>` runs.
function(nimbra_test_label target label)
  set_property(GLOBAL APPEND PROPERTY NIMBRA_LABELLED_TESTS ${target})
  set_property(GLOBAL APPEND PROPERTY NIMBRA_TEST_LABELS ${label})
  set_property(GLOBAL APPEND PROPERTY NIMBRA_TESTS_${label} ${target})
endfunction()

function(nimbra_unlabelled_tests dir out)
  set(found)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(labelled GLOBAL PROPERTY NIMBRA_LABELLED_TESTS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND NOT target IN_LIST labelled)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    nimbra_unlabelled_tests("${sub}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# One target per label (tests_unit, tests_integration, …) and the tools those programs start.
# A test program without a label would be left out of a stage that builds by label.
function(nimbra_label_targets)
  nimbra_unlabelled_tests("${CMAKE_SOURCE_DIR}/tests" unlabelled)
  if(unlabelled)
    message(FATAL_ERROR "Test programs without a label (use nimbra_test_label): ${unlabelled}")
  endif()
  get_property(labels GLOBAL PROPERTY NIMBRA_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY NIMBRA_TESTS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${targets})
  endforeach()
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
  set(properties LABELS ${T_LABEL})
  if(T_LABEL STREQUAL "gui")
    list(APPEND properties ${NIMBRA_GUI_TEST_PROPERTIES})
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
  nimbra_test_label(${T_NAME} ${T_LABEL})
endfunction()

# A unity build includes every source into a few large ones, so types of an anonymous namespace
# always look as if they came from a header: that warning means nothing there.
if(CMAKE_UNITY_BUILD)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# Precompiled headers. Every unit would otherwise parse some 180,000 lines of the standard
# library, nlohmann-json, Qt, QCoro and GoogleTest; four shared headers, one per kind of target
# (with or without Qt, with or without GoogleTest), are compiled once and reused by every target
# of their kind. Code without Qt never sees Qt's keyword macros.
option(NIMBRA_PCH "Shared precompiled headers" ON)

set(NIMBRA_PCH_PLAIN
  <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
  <utility> <variant> <vector> <nlohmann/json.hpp>)
set(NIMBRA_PCH_QT
  <QByteArray> <QDateTime> <QHash> <QList> <QMap> <QObject> <QPointer> <QString> <QTimer> <QUrl>
  <QVariant> <QCoroTask> <QCoroTimer>)
set(NIMBRA_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)

function(nimbra_make_pch)
  if(NOT NIMBRA_PCH)
    return()
  endif()
  set(stub "${CMAKE_BINARY_DIR}/nimbra_pch.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// The shared precompiled header is built with this unit.\n")
  endif()
  foreach(kind plain qt plaintest qttest)
    set(target nimbra_pch_${kind})
    add_library(${target} OBJECT "${stub}")
    _nimbra_flags(${target})
    set(headers ${NIMBRA_PCH_PLAIN})
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
    if(kind MATCHES "^qt")
      list(APPEND headers ${NIMBRA_PCH_QT})
      target_link_libraries(${target} PRIVATE Qt6::Core QCoro6::Core)
    endif()
    if(kind MATCHES "test$")
      list(APPEND headers ${NIMBRA_PCH_TEST})
      target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()

# The targets a target links, directly or through others (names only).
function(_nimbra_link_closure target out)
  get_property(seen GLOBAL PROPERTY _NIMBRA_CLOSURE_SEEN)
  if(target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _NIMBRA_CLOSURE_SEEN ${target})
  set(libs)
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND libs ${iface})
  endif()
  foreach(lib IN LISTS libs)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(TARGET "${lib}")
      get_target_property(aliased "${lib}" ALIASED_TARGET)
      if(aliased)
        set(lib "${aliased}")
      endif()
      _nimbra_link_closure("${lib}" ignored)
    endif()
  endforeach()
endfunction()

function(_nimbra_choose_pch target)
  set_property(GLOBAL PROPERTY _NIMBRA_CLOSURE_SEEN "")
  _nimbra_link_closure(${target} ignored)
  get_property(closure GLOBAL PROPERTY _NIMBRA_CLOSURE_SEEN)
  set(kind plain)
  foreach(qt Qt6::Core Qt6Core Qt6::Core_private)
    if(qt IN_LIST closure)
      set(kind qt)
    endif()
  endforeach()
  foreach(gtest GTest::gtest GTest::gmock GTest::GTest GTest::Main)
    if(gtest IN_LIST closure)
      set(kind ${kind}test)
      break()
    endif()
  endforeach()
  target_precompile_headers(${target} REUSE_FROM nimbra_pch_${kind})
  # The shared headers are compiled as for a library; a program's units match them (a PIE program
  # links position-independent code as it is).
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
endfunction()
