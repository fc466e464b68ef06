// The X11 surface stack under a minute of remote pointer events and restacks, in one run:
// - the heap in use after a warm-up, every ten seconds of the minute and at its end (each
//   remote pointer event reads the pointer, its buttons and its cursor picture; each
//   restack puts three windows in order and asks whether the top one is covered, which
//   reads the window lists of the display): the figures stay level, nothing Xlib hands out
//   is kept;
// - the time of one event and one restack.
// Needs a display: scripts/with-display build/bench/orvane_bench_platform_surface_stack
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/surface_stack/surface_stack.hpp"

#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of one remote pointer event and one restack before the first figure; then rounds
// for the minute, the heap read every ten seconds.
constexpr int kWarmUp = 500;
constexpr auto kLength = std::chrono::seconds(60);
constexpr auto kEvery = std::chrono::seconds(10);
// More growth than this over the minute is a leak (a leaked cursor picture and window list
// per round came to several kilobytes each).
constexpr std::size_t kFlatLimit = 256 * 1024;

std::size_t heap_in_use() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

// Three small shown windows of a connection of the benchmark's own, to be restacked.
struct Windows {
  Display* dpy = nullptr;
  std::vector<std::uint32_t> ids;

  Windows() {
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return;
    for (int i = 0; i < 3; ++i) {
      const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40 + 30 * i, 40 + 30 * i,
                                           120, 90, 0, 0, 0xffffff);
      XMapWindow(dpy, w);
      ids.push_back(static_cast<std::uint32_t>(w));
    }
    XSync(dpy, False);
    // The window manager reparents them in its own time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Windows() {
    if (dpy == nullptr) return;
    for (auto id : ids) XDestroyWindow(dpy, id);
    XCloseDisplay(dpy);
  }
};

void round_of(orvane::platform::SurfaceStacking& stack, const std::vector<std::uint32_t>& ids,
              int i) {
  benchmark::DoNotOptimize(stack.pointer());
  benchmark::DoNotOptimize(stack.pointer_buttons());
  benchmark::DoNotOptimize(stack.pointer_confined_or_hidden());
  // The order turns each round, so that every restack moves a window.
  std::vector<std::uint32_t> order = ids;
  std::rotate(order.begin(), order.begin() + (i % order.size()), order.end());
  stack.restack(order, {}, {});
  benchmark::DoNotOptimize(stack.covered(order.back(), {order.front()}));
}

void BM_PointerEventsAndRestacksLeaveTheHeapFlat(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run it under scripts/with-display");
    return;
  }
  auto stack = orvane::platform::x11_surface_stacking();
  Windows windows;
  if (!stack || windows.dpy == nullptr) {
    state.SkipWithError("the display cannot be opened");
    return;
  }
  if (!stack->pointer_confined_or_hidden().ok()) {
    state.SkipWithError("the cursor picture cannot be read (no XFixes)");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kWarmUp; ++i) round_of(*stack, windows.ids, i);
    const std::size_t before = heap_in_use();
    std::size_t highest = before;
    const auto start = Clock::now();
    auto next_reading = start + kEvery;
    long rounds = 0;
    while (Clock::now() - start < kLength) {
      round_of(*stack, windows.ids, static_cast<int>(rounds % 3));
      ++rounds;
      if (Clock::now() >= next_reading) {
        highest = std::max(highest, heap_in_use());
        next_reading += kEvery;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t after = heap_in_use();
    highest = std::max(highest, after);
    const double growth = double(after) - double(before);
    const double peak_growth = double(highest) - double(before);
    state.counters["rounds"] = double(rounds);
    state.counters["heap_before_kib"] = double(before) / 1024.0;
    state.counters["heap_after_kib"] = double(after) / 1024.0;
    state.counters["heap_peak_kib"] = double(highest) / 1024.0;
    state.counters["heap_growth_bytes"] = growth;
    state.counters["heap_growth_bytes_per_1k_rounds"] =
        rounds > 0 ? growth * 1000.0 / double(rounds) : 0;
    state.counters["us_per_round"] = rounds > 0 ? seconds * 1e6 / double(rounds) : 0;
    if (peak_growth > double(kFlatLimit)) {
      state.SkipWithError(("the heap grew by up to " + std::to_string(std::int64_t(peak_growth)) +
                           " bytes over " + std::to_string(rounds) + " rounds in a minute")
                              .c_str());
      return;
    }
  }
}
BENCHMARK(BM_PointerEventsAndRestacksLeaveTheHeapFlat)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
