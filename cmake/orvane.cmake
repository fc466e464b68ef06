# Shared helpers of the build.
set(ORVANE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Test files are compiled at -Og in the optimised builds: they are mostly GoogleTest and
# JSON templates, which take a third longer at -O2 and a quarter longer at -O1 for no gain
# in what they check (at -O0 they grow six-fold and take longer still); the code under test
# keeps the build's own level. They carry no debug information either (a tenth of their
# compile time): their executables are linked without it (below). The shared test headers
# are precompiled the same: a unit reading precompiled headers compiles their inline
# functions at the level they were precompiled with.
function(orvane_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og -g0>)
endfunction()

# Test executables are linked without debug information: every one of them would carry its
# own copy of the libraries' (a quarter of a gigabyte each), and nothing reads it: a
# failure is reported by file and line, and a debugger is pointed at a build with it.
function(orvane_test_link_options target)
  target_link_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Wl,--strip-debug>)
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(ORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The fonts every test runs with (tools/fonts): a fontconfig configuration of the project's
# own that offers Debian's fonts-dejavu-core and nothing else of the machine's, its caches in
# the test's XDG cache folder, so that no picture compared, text read off the screen or place
# clicked depends on the fonts a machine happens to have. It is set in each test's own
# environment, so a test run by CTest directly (ctest -R X in the build folder) has it as the
# test command's run has; scripts/with-display sets it for the display too. FONTCONFIG_PATH
# is where the configuration's files find each other. The program itself is left to its
# user's fonts (scripts/run sets nothing). A font set is named after its file there: fonts
# (the tests' own), noto (another desktop's fonts, for the tests of what the program shows
# with them).
get_filename_component(ORVANE_TEST_FONTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/fonts ABSOLUTE)
# orvane_test_font_properties(<out> <fonts>): the test properties that give the font set.
function(orvane_test_font_properties out fonts)
  set(${out}
    ENVIRONMENT "FONTCONFIG_PATH=${ORVANE_TEST_FONTS_DIR}"
    ENVIRONMENT_MODIFICATION "FONTCONFIG_FILE=set:${ORVANE_TEST_FONTS_DIR}/${fonts}.conf"
    PARENT_SCOPE)
endfunction()

# orvane_tests_carry_their_fonts()
# Gives every test the current folder registers, by the end of its CMakeLists.txt, the tests'
# fonts (above), unless it names a font set of its own (orvane_test_fonts). orvane_test()
# calls it for its folder; a folder that adds tests by add_test() alone calls it itself.
function(orvane_tests_carry_their_fonts)
  get_property(deferred DIRECTORY PROPERTY ORVANE_TEST_FONTS_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY ORVANE_TEST_FONTS_DEFERRED TRUE)
    cmake_language(DEFER CALL orvane_give_folder_tests_fonts)
  endif()
endfunction()
function(orvane_give_folder_tests_fonts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} ENVIRONMENT_MODIFICATION own)
    if(NOT own MATCHES "FONTCONFIG_FILE=")
      orvane_test_fonts(fonts ${test})
    endif()
  endforeach()
endfunction()

# orvane_other_fonts_test(<name> <executable> <filter>)
# The cases <filter> of the test executable once more as the test <name>, with another
# desktop's fonts (noto: Noto Sans and Hack); each case first checks that they are the
# system's (ORVANE_TEST_SANS, orvane/testkit/test_fonts.hpp).
function(orvane_other_fonts_test name executable filter)
  add_test(NAME ${name} COMMAND ${executable} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
  orvane_test_other_fonts(${name})
endfunction()
# orvane_test_other_fonts(<test>...): the tests named run with another desktop's fonts.
function(orvane_test_other_fonts)
  orvane_test_fonts(noto ${ARGN})
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "ORVANE_TEST_SANS=Noto Sans")
endfunction()

# orvane_test_fonts(<fonts> <test>...)
# The tests named run with the font set <fonts> (noto: another desktop's) instead.
function(orvane_test_fonts fonts)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "FONTCONFIG_PATH=${ORVANE_TEST_FONTS_DIR}")
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "FONTCONFIG_FILE=set:${ORVANE_TEST_FONTS_DIR}/${fonts}.conf")
endfunction()

option(ORVANE_TEST_PCH "Precompile the headers every test file reads, once for all tests" ON)
# The headers every test reads, compiled once and shared by every test executable. The
# compiler falls back to reading the headers themselves should a test's flags not match.
if(ORVANE_TESTS AND ORVANE_TEST_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/orvane_test_pch.cpp "// precompiled test headers\n")
  add_library(orvane_test_pch OBJECT ${CMAKE_BINARY_DIR}/orvane_test_pch.cpp)
  orvane_test_optimisation(orvane_test_pch)
  target_link_libraries(orvane_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(orvane_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
    <map> <memory> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector>)
endif()

option(ORVANE_UNITY_TESTS "Compile the test files of a module a few at a time in one unit" ON)
option(ORVANE_UNITY "Compile the sources of each library and program a few at a time in one unit" ON)
# Up to 16 files a unit: most modules are then one unit. Each unit pays again for the
# headers its module reads and the templates its files share (the runtime's coroutines,
# the hub), which cost as much as a few files of their own: splitting the dispatch module
# in two units of 8 and 3 files took 44 + 21 s of compiling, one unit of 11 files 47 s.
set(ORVANE_UNITY_BATCH 16 CACHE STRING "Source files compiled together in one unit")

# orvane_test(<name> LABEL <unit|x11|browser|media> [TIMEOUT s] [SHARDS n] [CASES_APART] [LONG]
#             [ALONE <cases>] SOURCES ... LIBS ...)
# One executable per module and label, with the shared test helpers (libs/testkit).
# An executable's cases run in one process: starting one of these executables costs a
# tenth of a second or more (the system libraries they load bind every symbol at load),
# which across two thousand cases was half of what the tests without a display spent.
# SHARDS n splits a long executable into n CTest tests that run side by side, each
# taking every n-th case (GoogleTest's sharding). Cases that need a process of their
# own (CASES_APART), the tests with a display (each opens its own windows) and every
# test when ORVANE_TEST_CASES_APART is on are registered case by case when the tests
# run, so building does not execute anything. TIMEOUT is a case's limit where cases run
# apart; an executable run whole may take ORVANE_TEST_WHOLE_TIMEOUT. LONG marks an executable
# that runs for a minute or more: it starts first, as every sharded one does, so that it is
# not left running alone at the end (a fresh build folder has no record of how long each
# test took). ALONE names cases (a GoogleTest filter: Suite.Case:Suite.Other) that measure
# how soon the code under test answers while they load it (floods of clients): they run as a
# CTest test of their own, <name>.alone, with no other test beside it.
option(ORVANE_TEST_CASES_APART "Register every test case as a CTest test of its own" OFF)
set(ORVANE_TEST_WHOLE_TIMEOUT 900 CACHE STRING "Limit in seconds for an executable run whole")
function(orvane_test name)
  if(NOT ORVANE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "CASES_APART;LONG" "LABEL;TIMEOUT;SHARDS;ALONE" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  orvane_tests_carry_their_fonts()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES ORVANE_TEST_TARGET TRUE)
  orvane_test_optimisation(${name})
  orvane_test_link_options(${name})
  target_link_libraries(${name}
    PRIVATE ${T_LIBS} orvane_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET orvane_test_pch)
    target_precompile_headers(${name} REUSE_FROM orvane_test_pch)
  endif()
  if(T_CASES_APART OR ORVANE_TEST_CASES_APART OR T_LABEL STREQUAL "x11")
    # A case that skips (GTEST_SKIP, with its reason in the output) is counted as skipped,
    # not as passed.
    # Their tests are known only when CTest runs: they get the tests' fonts here.
    orvane_test_font_properties(fonts fonts)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
        SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${fonts})
    return()
  endif()
  if(T_ALONE)
    add_test(NAME ${name}.alone COMMAND ${name} --gtest_filter=${T_ALONE})
    set_tests_properties(${name}.alone PROPERTIES LABELS ${T_LABEL}
      TIMEOUT ${ORVANE_TEST_WHOLE_TIMEOUT} RUN_SERIAL TRUE)
  endif()
  if(T_SHARDS EQUAL 1)
    if(T_ALONE)
      add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${T_ALONE})
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${ORVANE_TEST_WHOLE_TIMEOUT})
    if(T_LONG)
      set_tests_properties(${name} PROPERTIES COST 100)
    endif()
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    math(EXPR n "${i} + 1")
    add_test(NAME ${name}.${n}of${T_SHARDS} COMMAND ${name})
    # The long executables start first (a fresh build folder has no record of how long
    # each test took), so that none of them is left running alone at the end.
    set_tests_properties(${name}.${n}of${T_SHARDS} PROPERTIES
      LABELS ${T_LABEL} TIMEOUT ${ORVANE_TEST_WHOLE_TIMEOUT} COST 100
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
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
  orvane_tests_carry_their_fonts()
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
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orvane_share_precompiled_headers(${sub})
  endforeach()
endfunction()

# Compiles the C++ sources of every target below `dir` a few at a time in one unit
# (ORVANE_UNITY for libraries and programs, ORVANE_UNITY_TESTS for tests); a target whose
# UNITY_BUILD property is OFF keeps its files apart. The units are our own files rather
# than CMake's: they include their sources by paths relative to themselves, so the same
# unit has the same text in every checkout and a fresh clone in another folder hits the
# compiler cache of an earlier one. Sources with flags of their own and generated
# sources are compiled on their own, as CMake's unity builds do.
function(orvane_unite_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(opt_out ${t} UNITY_BUILD)
    if(opt_out STREQUAL "OFF")
      continue()
    endif()
    get_target_property(is_test ${t} ORVANE_TEST_TARGET)
    if(is_test)
      if(NOT ORVANE_UNITY_TESTS)
        continue()
      endif()
    elseif(NOT ORVANE_UNITY)
      continue()
    endif()
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(binary_dir ${t} BINARY_DIR)
    get_target_property(sources ${t} SOURCES)
    set(unitable "")
    foreach(s ${sources})
      if(NOT s MATCHES "\\.(cpp|cc|cxx)$" OR s MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${source_dir})
      set(own_flags FALSE)
      foreach(prop GENERATED HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                   COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(v ${abs} TARGET_DIRECTORY ${t} ${prop})
        if(v AND NOT v STREQUAL "NOTFOUND")
          set(own_flags TRUE)
        endif()
      endforeach()
      # A file another target of the same folder already took into its units is
      # marked header-only there, yet is a plain source of this target too.
      get_property(united GLOBAL PROPERTY ORVANE_UNITED_SOURCES)
      if(abs IN_LIST united)
        get_source_file_property(v ${abs} TARGET_DIRECTORY ${t} COMPILE_OPTIONS)
        if(NOT v OR v STREQUAL "NOTFOUND")
          set(own_flags FALSE)
        endif()
      endif()
      if(NOT own_flags)
        list(APPEND unitable ${abs})
      endif()
    endforeach()
    list(LENGTH unitable count)
    if(count LESS 2)
      continue()
    endif()
    set(unit_dir ${binary_dir}/orvane_unity)
    set(index 0)
    set(in_unit 0)
    set(text "")
    set(units "")
    foreach(abs ${unitable})
      file(RELATIVE_PATH rel ${unit_dir} ${abs})
      string(APPEND text "#include \"${rel}\"\n")
      math(EXPR in_unit "${in_unit} + 1")
      if(in_unit EQUAL ORVANE_UNITY_BATCH)
        file(CONFIGURE OUTPUT ${unit_dir}/${t}_${index}.cxx CONTENT "${text}" @ONLY)
        list(APPEND units ${unit_dir}/${t}_${index}.cxx)
        math(EXPR index "${index} + 1")
        set(in_unit 0)
        set(text "")
      endif()
    endforeach()
    if(in_unit GREATER 0)
      file(CONFIGURE OUTPUT ${unit_dir}/${t}_${index}.cxx CONTENT "${text}" @ONLY)
      list(APPEND units ${unit_dir}/${t}_${index}.cxx)
    endif()
    set_source_files_properties(${unitable} TARGET_DIRECTORY ${t} PROPERTIES HEADER_FILE_ONLY ON)
    set_property(GLOBAL APPEND PROPERTY ORVANE_UNITED_SOURCES ${unitable})
    target_sources(${t} PRIVATE ${units})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orvane_unite_sources(${sub})
  endforeach()
endfunction()

# orvane_tree_path_definitions(<target> <NAME> <path> [<NAME> <path>...])
# Defines each NAME for <target> as an expression giving <path>, a file or folder of the
# source tree or of the build folder, or a built target's file ($<TARGET_FILE:...>). The
# definition holds the path relative to its tree and the test kit finds the tree when the
# executable runs (orvane/testkit/tree_paths.hpp, which the files using NAME include), so
# the unit's flags are the same in every checkout and its compiled form can be reused
# from the compiler cache by a fresh clone in another folder.
function(orvane_tree_path_definitions target)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "orvane_tree_path_definitions: NAME and path pairs expected")
  endif()
  while(args)
    list(POP_FRONT args name path)
    if(path MATCHES "^\\$<")
      set(value "orvane::testkit::built_path(\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\")")
    else()
      get_filename_component(abs ${path} ABSOLUTE)
      string(FIND "${abs}/" "${CMAKE_BINARY_DIR}/" in_build)
      if(in_build EQUAL 0)
        file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${abs})
        set(value "orvane::testkit::built_path(\"${rel}\")")
      else()
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
        if(rel MATCHES "^\\.\\./")
          # Outside both trees (a front end built elsewhere): the same in every checkout.
          set(value "\"${abs}\"")
        else()
          set(value "orvane::testkit::source_path(\"${rel}\")")
        endif()
      endif()
    endif()
    target_compile_definitions(${target} PRIVATE "${name}=${value}")
  endwhile()
  target_link_libraries(${target} PRIVATE orvane_testkit)
endfunction()

# orvane_install_link(<link> <target>): `cmake --install` makes <link> a symbolic link to
# <target>, both relative to the install prefix; the link itself is relative, so the tree
# works wherever it is unpacked (a package's staging folder, a throwaway root).
function(orvane_install_link link target)
  get_filename_component(link_dir "${link}" DIRECTORY)
  file(RELATIVE_PATH relative "/${link_dir}" "/${target}")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
    get_filename_component(dir \"\${link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    file(CREATE_LINK \"${relative}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${relative}\")")
endfunction()
