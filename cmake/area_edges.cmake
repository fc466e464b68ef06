# Run by the test orvane_area_edges (see orvane_area_edge_check in orvane.cmake):
#   cmake -DBUILD_DIR=<build> -DPROBES=<target>=<header>,... -DCONTROL=<target> -P area_edges.cmake
# Builds each probe target, which includes an area's header without linking the area, and
# fails unless every one of them fails to compile for want of exactly that header. The
# control probe, which links its area, must build, so the failures are the edges at work.
function(build_probe target out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

build_probe(${CONTROL} rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the control probe ${CONTROL}, which links its area, does not build:\n${text}")
endif()

string(REPLACE "," ";" probes "${PROBES}")
set(leaks)
foreach(probe ${probes})
  string(REPLACE "=" ";" parts ${probe})
  list(GET parts 0 target)
  list(GET parts 1 header)
  build_probe(${target} rc text)
  string(FIND "${text}" "${header}: No such file or directory" at)
  if(rc EQUAL 0)
    list(APPEND leaks "${header} is reachable without linking its area (${target} built)")
  elseif(at EQUAL -1)
    list(APPEND leaks "${target} failed for another reason than the missing ${header}:\n${text}")
  else()
    message(STATUS "${header}: out of reach without its area")
  endif()
endforeach()
if(leaks)
  string(REPLACE ";" "\n" leaks "${leaks}")
  message(FATAL_ERROR "${leaks}")
endif()
list(LENGTH probes n)
message(STATUS "${n} areas: each header is reached only through its area's target")
