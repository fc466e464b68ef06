// Polling the cursor shape (unchanged, changed) beside reading the cursor picture on every
// poll, and drawing every standard keyword at sprite size beside loading the theme's
// pictures. Needs an X display (run under scripts/with-display).
#include <benchmark/benchmark.h>

#include "cursor/drawing.hpp"
#include "cursor/registry.hpp"
#include "platform/cursor/cursor.hpp"

namespace {

using namespace orvane;

std::shared_ptr<platform::CursorService> bench_service() {
  static std::shared_ptr<platform::CursorService> service = [] {
    auto made = platform::x11_cursor_service();
    std::shared_ptr<platform::CursorService> s = made.ok() ? made.value() : nullptr;
    if (s) cursor::set_cursor_service(s);
    return s;
  }();
  return service;
}

void BM_PollCursorShapeUnchanged(benchmark::State& state) {
  auto service = bench_service();
  if (!service) return state.SkipWithError("no X display");
  cursor::CursorRegistry registry;
  cursor::CursorShapePoll poll;
  (void)cursor::poll_cursor_shape(poll, registry, *service);
  for (auto _ : state) benchmark::DoNotOptimize(cursor::poll_cursor_shape(poll, registry, *service));
}
BENCHMARK(BM_PollCursorShapeUnchanged);

void BM_PollCursorShapeChanged(benchmark::State& state) {
  auto service = bench_service();
  if (!service) return state.SkipWithError("no X display");
  cursor::CursorRegistry registry;
  for (auto _ : state) {
    cursor::CursorShapePoll fresh;
    benchmark::DoNotOptimize(cursor::poll_cursor_shape(fresh, registry, *service));
  }
}
BENCHMARK(BM_PollCursorShapeChanged);

void BM_ReadCursorImageEveryPoll(benchmark::State& state) {
  auto service = bench_service();
  if (!service) return state.SkipWithError("no X display");
  for (auto _ : state) benchmark::DoNotOptimize(service->current_cursor(cursor::kMaxCursorPictureBytes));
}
BENCHMARK(BM_ReadCursorImageEveryPoll);

void BM_DrawEveryKeywordAt88(benchmark::State& state) {
  for (auto _ : state) {
    for (auto keyword : cursor::kCursorNames) {
      benchmark::DoNotOptimize(cursor::draw_cursor_sprite("black", 1, keyword, 88));
    }
  }
}
BENCHMARK(BM_DrawEveryKeywordAt88)->Unit(benchmark::kMillisecond);

void BM_LoadThemeCursors(benchmark::State& state) {
  auto service = bench_service();
  if (!service) return state.SkipWithError("no X display");
  for (auto _ : state) {
    for (auto keyword : cursor::kCursorNames) benchmark::DoNotOptimize(service->theme_cursor(keyword));
  }
}
BENCHMARK(BM_LoadThemeCursors)->Unit(benchmark::kMillisecond);

}  // namespace
