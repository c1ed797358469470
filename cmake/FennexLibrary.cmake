# fennex_library(NAME DIRS dir... LIBS lib...)
# One static library per architectural folder, made of every .cpp the folders hold, so that adding a
# file needs no edit here. The project root is the include root: #include "net/http_client.hpp".
function(fennex_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A folder whose first file has not landed yet still makes a (empty) library.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${sources} "// empty\n")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads PRIVATE fennex_warnings)
  list(GET ARG_DIRS 0 first)
  fennex_describe_includes(${name} ${first} ${ARG_DIRS})
  fennex_precompile_headers(${name})
endfunction()

# fennex_precompile_headers(target [header...])
# Parses the standard and third-party headers that most of a target's files include (and the
# headers named) once for the target rather than once per file. Only angle-bracket headers,
# which read the same in every clone, so that the compiler cache can share the result.
option(FENNEX_PCH "Precompile the common headers of each target" ON)
set(FENNEX_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>
    <nlohmann/json.hpp>)
function(fennex_precompile_headers name)
  if(NOT FENNEX_PCH)
    return()
  endif()
  target_precompile_headers(${name} PRIVATE ${FENNEX_PCH_HEADERS} ${ARGN})
endfunction()

# fennex_describe_includes(target root-dir dir-or-file...)
# What the include check knows of a target: the folder whose name is its include root ("net" for
# #include "net/...") and the sources and headers that must include only what it links.
function(fennex_describe_includes name rootDir)
  set(patterns "")
  foreach(item IN LISTS ARGN)
    if(IS_DIRECTORY ${item})
      list(APPEND patterns ${item}/*.cpp ${item}/*.hpp)
    else()
      list(APPEND patterns ${item})
    endif()
  endforeach()
  set(root "")
  if(rootDir)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${rootDir})
    string(REGEX REPLACE "/.*$" "" root "${relative}")
  endif()
  set_target_properties(${name} PROPERTIES FENNEX_INCLUDE_ROOT "${root}"
                                           FENNEX_SOURCE_PATTERNS "${patterns}")
endfunction()

# fennex_optimise_test_code(target)
# Test code is compiled once per change and run briefly, so it is compiled for speed of the build:
# unoptimised in the sanitizer builds, lightly in the Windows release build. The code under test
# keeps its build's optimisation.
function(fennex_optimise_test_code name)
  if(FENNEX_SANITIZE OR FENNEX_TSAN)
    target_compile_options(${name} PRIVATE -O0)
  elseif(WIN32)
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# fennex_test_suite(NAME DIR LIBS lib...)
# One GoogleTest executable per test folder, made of every *_test.cpp in it and in its subfolder
# for the target system ("linux" or "windows").
function(fennex_test_suite name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  if(WIN32)
    set(system windows)
  else()
    set(system linux)
  endif()
  file(GLOB found CONFIGURE_DEPENDS "${dir}/*_test.cpp" "${dir}/${system}/*_test.cpp")
  if(NOT found)
    return()
  endif()
  add_executable(${name} ${found})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} fennex_test_support GTest::gtest GTest::gtest_main
                        GTest::gmock fennex_warnings)
  fennex_precompile_headers(${name} <gtest/gtest.h> <gmock/gmock.h>)
  fennex_optimise_test_code(${name})
  # Cross-built suites list their cases when ctest runs (one emulator start per suite, not per
  # build).
  if(CMAKE_CROSSCOMPILING)
    set(mode PRE_TEST)
  else()
    set(mode POST_BUILD)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${mode} PROPERTIES TIMEOUT 300)
  # The labels are set once ctest knows the discovered tests: discovery's PROPERTIES would pass a
  # list of labels on as separate words.
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels} "if(DEFINED ${name}_TESTS)\n"
                       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()

# fennex_write_include_graph(FILE out UNITS target...)
# Writes what cmake/CheckIncludeGraph.cmake checks: for each target, where its sources are, the
# include root it provides and the include roots of the project libraries it links directly.
# A library's include root is the folder its sources live in (FENNEX_INCLUDE_ROOT).
function(fennex_write_include_graph)
  cmake_parse_arguments(ARG "" "FILE" "UNITS" ${ARGN})
  set(roots "")
  set(text "")
  foreach(unit IN LISTS ARG_UNITS)
    get_target_property(root ${unit} FENNEX_INCLUDE_ROOT)
    if(NOT root)
      set(root "")
    endif()
    get_target_property(sources ${unit} FENNEX_SOURCE_PATTERNS)
    get_target_property(type ${unit} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(linked ${unit} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(linked ${unit} LINK_LIBRARIES)
    endif()
    set(links "")
    foreach(lib IN LISTS linked)
      if(TARGET ${lib})
        get_target_property(libRoot ${lib} FENNEX_INCLUDE_ROOT)
        if(libRoot)
          list(APPEND links ${libRoot})
        endif()
      endif()
    endforeach()
    if(root)
      list(APPEND roots ${root})
    endif()
    string(APPEND text "set(UNIT_${unit}_SOURCES \"${sources}\")\n"
                       "set(UNIT_${unit}_OWN \"${root}\")\n"
                       "set(UNIT_${unit}_LINKS \"${links}\")\n")
  endforeach()
  string(PREPEND text "set(INCLUDE_ROOTS \"${roots}\")\nset(CHECKED_UNITS \"${ARG_UNITS}\")\n")
  file(WRITE ${ARG_FILE} "${text}")
endfunction()
