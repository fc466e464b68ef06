// Running a program to its end: its arguments as given (no shell in between), its standard
// input from /dev/null, its standard output read whole, its standard error dropped, in a
// process group of its own so that a deadline ends what it started too.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::base {

struct ProgramRun {
  // The exit status, or -1 when it ended by a signal.
  int exit_status = -1;
  std::string out;
};

// Runs argv[0] (searched on PATH) with the rest as its arguments. None when it could not be
// started or its output did not end before `deadline`; one whose output ended but that did
// not exit by then is killed and answered with exit status -1. A killed program's group is
// killed with it.
std::optional<ProgramRun> run_program(const std::vector<std::string>& argv,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::base
