// Settings rows written and read per second on a real store file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "orvane/testkit/temp_dir.hpp"
#include "store/rows.hpp"
#include "store/schema.hpp"

namespace {

namespace fs = std::filesystem;

// A store file in a private temporary folder, removed afterwards.
class BenchStore {
 public:
  BenchStore() {
    auto opened = orvane::store::open_store(dir_.path() / "store.sqlite");
    if (!opened.ok()) throw std::runtime_error(opened.error_text());
    db_ = std::move(opened).value();
  }
  ~BenchStore() { db_.close(); }
  orvane::store::Connection& db() { return db_; }

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-store"};
  orvane::store::Connection db_;
};

constexpr int kKeys = 64;

std::string key_of(int i) {
  return "bench_setting_" + std::to_string(i % kKeys);
}

void BM_WriteSetting(benchmark::State& state) {
  BenchStore store;
  const std::string value = R"({"x":120,"y":80,"width":640,"height":480})";
  int i = 0;
  for (auto _ : state) {
    auto st = orvane::store::write_setting(store.db(), key_of(i++), value);
    if (!st.ok()) {
      state.SkipWithError(st.error_text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteSetting);

void BM_ReadSetting(benchmark::State& state) {
  BenchStore store;
  for (int i = 0; i < kKeys; ++i) {
    if (!orvane::store::write_setting(store.db(), key_of(i), "true").ok()) {
      state.SkipWithError("setup failed");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    auto value = orvane::store::read_setting(store.db(), key_of(i++));
    if (!value.ok()) {
      state.SkipWithError(value.error_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSetting);

void BM_SettingsWithPrefix(benchmark::State& state) {
  BenchStore store;
  for (int i = 0; i < kKeys; ++i) {
    (void)orvane::store::write_setting(store.db(), key_of(i), "true");
    (void)orvane::store::write_setting(store.db(), "other_" + std::to_string(i), "false");
  }
  for (auto _ : state) {
    auto rows = orvane::store::settings_with_prefix(store.db(), "bench_setting_");
    if (!rows.ok()) {
      state.SkipWithError(rows.error_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SettingsWithPrefix);

}  // namespace
