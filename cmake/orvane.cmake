# Shared helpers of the build.
set(ORVANE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(ORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

option(ORVANE_TEST_PCH "Precompile the headers every test file reads, once for all tests" ON)
# The headers every test reads, compiled once and shared by every test executable. The
# compiler falls back to reading the headers themselves should a test's flags not match.
if(ORVANE_TESTS AND ORVANE_TEST_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/orvane_test_pch.cpp "// precompiled test headers\n")
  add_library(orvane_test_pch OBJECT ${CMAKE_BINARY_DIR}/orvane_test_pch.cpp)
  target_link_libraries(orvane_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(orvane_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector>)
endif()

option(ORVANE_UNITY_TESTS "Compile the test files of a module a few at a time in one unit" ON)
option(ORVANE_UNITY "Compile the sources of each library and program a few at a time in one unit" ON)
set(ORVANE_UNITY_BATCH 8 CACHE STRING "Source files compiled together in one unit")

# orvane_test(<name> LABEL <unit|x11|browser|media> SOURCES ... LIBS ...)
# One executable per module and label, with the shared test helpers (libs/testkit); every
# case is registered with CTest when the tests run, so building does not execute anything.
function(orvane_test name)
  if(NOT ORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(ORVANE_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH})
  endif()
  target_link_libraries(${name}
    PRIVATE ${T_LIBS} orvane_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET orvane_test_pch)
    target_precompile_headers(${name} REUSE_FROM orvane_test_pch)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# orvane_area(<target> [HEADER <file>])
# Makes the library <target>, defined in the current folder under ORVANE_AREA_ROOT (the
# desktop program's src/), an area with a public include folder of its own:
# <build>/include/<target>/ holds nothing but a link named after the area's path (such
# as "hub" or "server/net") to the area's folder. "<area>/x.hpp" then resolves only in
# targets that link <target>, directly or through a public dependency, so including an
# area that a target does not declare fails to compile. HEADER names one header of the
# area for the build's check of that (default: the first one in the folder).
function(orvane_area target)
  cmake_parse_arguments(A "" "HEADER" "" ${ARGN})
  file(RELATIVE_PATH area ${ORVANE_AREA_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${area} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${area} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
  if(NOT A_HEADER)
    file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    list(FILTER headers EXCLUDE REGEX "^test_")
    list(SORT headers)
    list(GET headers 0 A_HEADER)
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_AREAS "${target}|${area}/${A_HEADER}")
endfunction()

# orvane_area_edge_check(CONTROL <target> <header>)
# Registers the test orvane_area_edges: for every area made by orvane_area(), a probe that
# includes one of the area's headers while linking only orvane_base must fail to compile
# for want of that header; the CONTROL probe, which links its area, must compile. The
# probes are left out of the ordinary build; the test builds them one by one.
function(orvane_area_edge_check)
  if(NOT ORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(E "" "" "CONTROL" ${ARGN})
  list(GET E_CONTROL 0 control_target)
  list(GET E_CONTROL 1 control_header)
  set(dir ${CMAKE_BINARY_DIR}/area_edges)
  get_property(areas GLOBAL PROPERTY ORVANE_AREAS)
  set(probes)
  foreach(entry ${areas})
    string(REPLACE "|" ";" parts ${entry})
    list(GET parts 0 target)
    list(GET parts 1 header)
    file(CONFIGURE OUTPUT ${dir}/${target}.cpp CONTENT "#include \"${header}\"\n")
    add_library(${target}_edge_probe OBJECT EXCLUDE_FROM_ALL ${dir}/${target}.cpp)
    target_link_libraries(${target}_edge_probe PRIVATE orvane_base)
    list(APPEND probes "${target}_edge_probe=${header}")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/control.cpp CONTENT "#include \"${control_header}\"\n")
  add_library(orvane_area_edge_control OBJECT EXCLUDE_FROM_ALL ${dir}/control.cpp)
  target_link_libraries(orvane_area_edge_control PRIVATE ${control_target})
  string(REPLACE ";" "," probes "${probes}")
  add_test(NAME orvane_area_edges
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPROBES=${probes}
            -DCONTROL=orvane_area_edge_control -P ${ORVANE_CMAKE_DIR}/area_edges.cmake)
  set_tests_properties(orvane_area_edges PROPERTIES LABELS unit TIMEOUT 600)
endfunction()

# Gives every library and program below `dir` with C++ sources and no precompiled headers
# of its own the shared set of orvane_lib_pch (made here on first use).
function(orvane_share_precompiled_headers dir)
  if(NOT TARGET orvane_lib_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/orvane_lib_pch.cpp "// precompiled library headers\n")
    add_library(orvane_lib_pch OBJECT ${CMAKE_BINARY_DIR}/orvane_lib_pch.cpp)
    target_precompile_headers(orvane_lib_pch PRIVATE
      <nlohmann/json.hpp>
      <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream>
      <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
      <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    if(t STREQUAL "orvane_lib_pch" OR t STREQUAL "orvane_test_pch")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    if(reuse OR own)
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(cxx FALSE)
    foreach(s ${sources})
      if(s MATCHES "\\.(cpp|cc|cxx)$")
        set(cxx TRUE)
        break()
      endif()
    endforeach()
    if(cxx)
      target_precompile_headers(${t} REUSE_FROM orvane_lib_pch)
      get_target_property(unity ${t} UNITY_BUILD)
      if(ORVANE_UNITY AND NOT unity STREQUAL "OFF")
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orvane_share_precompiled_headers(${sub})
  endforeach()
endfunction()
