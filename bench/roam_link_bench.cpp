// The roam link's pointer moves: a batch of queued moves (with a press and a release
// among them) merged into the few that go out, counted as merged moves per second.
#include <benchmark/benchmark.h>

#include "roam_link/link.hpp"

namespace {

using namespace orvane;
namespace command = roam_link::command;

std::vector<roam_link::LinkCommand> queued_moves(std::size_t count) {
  std::vector<roam_link::LinkCommand> batch;
  batch.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = 0.25 + static_cast<double>(i) / static_cast<double>(4 * count);
    // A press a third of the way in and its release at two thirds: the moves between them
    // carry the button and do not merge with the others.
    const std::uint8_t action = i == count / 3 ? 0 : i == 2 * count / 3 ? 2 : 1;
    const std::uint16_t buttons = i >= count / 3 && i < 2 * count / 3 ? 1 : 0;
    batch.emplace_back(command::Pointer{action, buttons, x, 0.5, 0.001, 0, "display:1"});
  }
  return batch;
}

void BM_MergePointerMoves(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto batch = queued_moves(count);
  std::size_t out = 0;
  for (auto _ : state) {
    auto merged = roam_link::merge_pointer_moves(batch);
    out = merged.size();
    benchmark::DoNotOptimize(merged.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.counters["sent"] = static_cast<double>(out);
}
BENCHMARK(BM_MergePointerMoves)->Arg(8)->Arg(64)->Arg(512);

}  // namespace
