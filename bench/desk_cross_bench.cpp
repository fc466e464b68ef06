// The crossing as a user feels it: from a push of A's pointer through its right edge to the
// first motion injected on B, the peer hung on A's right, with two programs of this build
// paired as a desk (B on a display of its own). Needs an X display for A (run under
// scripts/with-display).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "desk_cross/test_desk_pair.hpp"
#include "platform/pointer_input/pointer_input.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

struct Desk {
  desk_cross::testing::DeskPair pair;
  std::string error;
  std::shared_ptr<platform::PointerInput> a, b;
};

// Pointer input on the display named.
std::shared_ptr<platform::PointerInput> input_on(const std::string& display) {
  const std::string own = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", display.c_str(), 1);
  auto input = platform::xtest_pointer_input();
  ::setenv("DISPLAY", own.c_str(), 1);
  return input.ok() ? input.value() : nullptr;
}

// Made on first use and ended at exit (the programs stopped, B's display closed).
Desk& desk() {
  static Desk d;
  static const bool opened = [] {
    d.error = d.pair.open();
    if (d.error.empty()) {
      d.a = input_on(d.pair.a_display);
      d.b = input_on(":" + d.pair.b_number);
      if (!d.a || !d.b) d.error = "no pointer input on the displays";
    }
    // The first crossing waits for the link to come up.
    if (d.error.empty()) {
      if (!d.pair.cross()) {
        d.error = "the first crossing did not happen";
      } else if ((void)d.a->move_pointer_by(-400, 0), !d.pair.home_and_free()) {
        d.error = "the pointer did not come home";
      }
    }
    return true;
  }();
  (void)opened;
  return d;
}

bool b_entered(platform::PointerInput& b) {
  auto at = b.pointer_position();
  return at.ok() && at.value().y == 500 && at.value().x < 300;
}

void BM_EdgePushToFirstInjectedMotion(benchmark::State& state) {
  auto& d = desk();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  for (auto _ : state) {
    (void)d.b->move_pointer({600, 600});
    (void)d.a->move_pointer({1915, 500});
    if (!testkit::wait_for([&] {
          auto at = d.a->pointer_position();
          return at.ok() && at.value().x == 1915 && at.value().y == 500;
        })) {
      return state.SkipWithError("A's pointer did not reach its right edge");
    }
    const auto pushed = Clock::now();
    (void)d.a->move_pointer_by(40, 0);
    while (!b_entered(*d.b)) {
      if (Clock::now() - pushed > std::chrono::seconds(10)) {
        return state.SkipWithError("the push did not cross");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - pushed).count());
    (void)d.a->move_pointer_by(-400, 0);
    if (!d.pair.home_and_free()) return state.SkipWithError("the pointer did not come home");
  }
}
BENCHMARK(BM_EdgePushToFirstInjectedMotion)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
