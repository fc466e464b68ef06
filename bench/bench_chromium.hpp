// Times a page in headless chromium: the page writes its own milliseconds per frame into
// <pre id="out">, and each benchmark iteration loads it once and reports that time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::bench {

// Loads dir/page.html with a profile in dir/profile for every iteration; the manual time is
// the page's own per-frame time. Answers the last time, or a value <= 0 when chromium gave
// none. The folder is removed at the end.
inline double time_page_in_chromium(benchmark::State& state, const std::filesystem::path& dir) {
  const std::string cmd =
      "timeout 120 chromium --headless=new --no-sandbox --disable-gpu "
      "--user-data-dir='" +
      (dir / "profile").string() + "' --dump-dom 'file://" + (dir / "page.html").string() +
      "' 2>/dev/null";
  double ms = -1;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string dom;
    if (p != nullptr) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
      pclose(p);
    }
    const auto a = dom.find("<pre id=\"out\">");
    ms = a == std::string::npos ? -1 : std::atof(dom.c_str() + a + 14);
    state.SetIterationTime(ms > 0 ? ms / 1000 : 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ms;
}

}  // namespace orvane::bench
