// The screen tail of 16 KiB of colour output, against tmux reading the same bytes back
// from a pane with capture-pane.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"
#include "platform/pty/pty.hpp"
#include "terminals/screen_tail.hpp"

namespace {

using namespace orvane;

// 16 KiB of coloured lines, as `ls --color` or a compiler prints them.
std::string colour_output() {
  std::string out;
  for (int i = 0; out.size() < terminals::kScreenTailBytes; ++i) {
    out += "\x1b[0m\x1b[01;3" + std::to_string(i % 7 + 1) + "mentry-" + std::to_string(i) + "\x1b[0m  \x1b[1mbold\x1b[0m text\r\n";
  }
  out.resize(terminals::kScreenTailBytes);
  return out;
}

void BM_ScreenTail(benchmark::State& state) {
  const std::string bytes = colour_output();
  for (auto _ : state) benchmark::DoNotOptimize(terminals::render_screen_tail(bytes, 8, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ScreenTail);

void BM_TmuxCapturePane(benchmark::State& state) {
  testkit::TempDir dir("orvane-bench-tmux");
  const auto file = dir.path() / "output";
  std::ofstream(file, std::ios::binary) << colour_output();
  platform::pty::Command tmux;
  tmux.program = "tmux";
  tmux.set_env("TMUX_TMPDIR", dir.path().string());
  tmux.unset_env("TMUX");
  auto run = [&](std::vector<std::string> args) {
    auto c = tmux;
    c.args = std::move(args);
    return platform::pty::run_captured(c);
  };
  auto made = run({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "50", "--", "sh", "-c",
                   "cat \"$0\"; exec sleep 1000", file.string()});
  if (!made || !made->success()) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run({"capture-pane", "-pe", "-t", "=bench:"}));
  (void)run({"kill-server"});
}
BENCHMARK(BM_TmuxCapturePane);

}  // namespace
