# Shared helpers of the build.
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
set(ORVANE_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one unit")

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
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orvane_share_precompiled_headers(${sub})
  endforeach()
endfunction()
