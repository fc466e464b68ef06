# Shared helpers of the build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(ORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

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
  target_link_libraries(${name}
    PRIVATE ${T_LIBS} orvane_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
