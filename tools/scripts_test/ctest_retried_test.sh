#!/usr/bin/env bash
# scripts/ctest-retried names the tests of a CTest run that failed once and passed at their
# second run: neither those that passed at once, nor those that failed twice or were skipped.
# Usage: ctest_retried_test.sh <checkout>
set -euo pipefail
checkout=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(retried NONE)
enable_testing()
# Fails at its first run, passes at the next (a mark file tells them apart).
foreach(name Once.Flaky Twice.Flaky/with_param)
  string(MAKE_C_IDENTIFIER ${name} mark)
  add_test(NAME ${name} COMMAND sh -c "[ -e ${CMAKE_BINARY_DIR}/${mark} ] || { touch ${CMAKE_BINARY_DIR}/${mark}; exit 1; }")
endforeach()
add_test(NAME Always.Passes COMMAND true)
add_test(NAME Always.Fails COMMAND false)
add_test(NAME Always.Skips COMMAND sh -c "echo skipped")
set_tests_properties(Always.Skips PROPERTIES SKIP_REGULAR_EXPRESSION skipped)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" --repeat until-pass:2 -j 2 >"$work/ctest.log" 2>&1 || true
got=$("$checkout/scripts/ctest-retried" "$work/ctest.log")
want=$(printf '%s\n' Once.Flaky Twice.Flaky/with_param)
if [ "$got" != "$want" ]; then
  cat "$work/ctest.log"
  echo "named: [$got], wanted: [$want]"
  exit 1
fi
echo "ctest-retried names the tests that passed at their second run"
