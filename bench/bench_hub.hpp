// The benchmarks' Hub: a Hub on a store file in a private temporary folder, removed with
// the fixture, and, when asked for, an event sink that counts what it is given.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hub/event_sink.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"
#include "store/schema.hpp"

namespace orvane::bench {

class CountingSink : public hub::EventSink {
 public:
  Status emit(std::string_view, const json::Value&) override {
    events.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<long> events{0};
};

class BenchHub {
 public:
  // `runtime`: the runtime the Hub's servers and sessions run on; none: a runtime of one
  // worker that the Hub starts itself.
  explicit BenchHub(std::string_view folder_prefix, bool with_sink = false,
                    std::shared_ptr<runtime::Runtime> runtime = nullptr)
      : dir_(folder_prefix) {
    auto conn = store::open_store(dir_.path() / "store.sqlite");
    if (!conn.ok()) throw std::runtime_error(conn.error_text());
    hub::HubConfig config;
    config.identity = std::make_shared<identity::Identity>(identity::generate_identity());
    config.machine_name = "bench";
    config.store = std::make_unique<store::Connection>(std::move(conn).value());
    config.interfaces = interfaces;
    config.runtime = std::move(runtime);
    hub = hub::Hub::create(std::move(config));
    if (with_sink) {
      sink = std::make_shared<CountingSink>();
      hub->set_app_handle(sink);
    }
  }
  ~BenchHub() { hub.reset(); }
  BenchHub(const BenchHub&) = delete;
  BenchHub& operator=(const BenchHub&) = delete;

  // The machine's interfaces as the Hub sees them; none unless a benchmark sets some.
  std::shared_ptr<platform::MemoryInterfaceSource> interfaces =
      std::make_shared<platform::MemoryInterfaceSource>();
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<CountingSink> sink;  // none unless asked for

 private:
  testkit::TempDir dir_;
};

}  // namespace orvane::bench
