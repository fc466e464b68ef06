// The start of the shipped program for each iteration of a benchmark that drives it (the
// memory and idle benches): a fresh home, the program started as a new user finds it or
// with screen recording on, and its tray icon up. Needs ORVANE_EXE and ORVANE_JOURNEY_TOOLS
// (orvane_tree_path_definitions).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench_program.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::bench {

// How a case starts the program: as a new user finds it, or with screen recording turned on
// (start_program).
enum class StartAs { installed, recording };

// Runs `body` once an iteration on the program started in a fresh home (as `as` says, with
// `env`), once its tray icon is up, and ends it after; a failed step skips the case with its
// text. The one start of the benches that drive the shipped program.
template <class Body>
void with_program(benchmark::State& state, StartAs as, testkit::ProgramInstance::Env env,
                  Body body) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run under scripts/with-display");
    return;
  }
  for (auto _ : state) {
    try {
      testkit::Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
      if (as == StartAs::recording) {
        start_program(j, env);
      } else {
        j.start({}, env);
      }
      check(testkit::wait_for([&] { return j.tray_shown(); }, 60s), "no tray icon");
      body(j);
      j.stop();
    } catch (const Failed& f) {
      state.SkipWithError(f.what.c_str());
      return;
    }
  }
}

}  // namespace orvane::bench
