// Helpers of the Hub's tests: temporary folders, a Hub on a real store file, and an
// event sink that records what it is given together with the store as it stood then.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hub/backends.hpp"
#include "hub/event_sink.hpp"
#include "hub/hub.hpp"
#include "hub/settings/values.hpp"
#include "identity/identity.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"
#include "store/rows.hpp"
#include "store/schema.hpp"

namespace orvane::hub::testing {

namespace fs = std::filesystem;

using testkit::TempDir;

// Records every event. For each it also notes whether the emitting thread held the
// store lock, and the settings rows as another connection saw them at that moment.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
    bool store_held = false;
    std::map<std::string, std::string> rows;
  };

  RecordingSink(fs::path store_file, Hub* hub) : file_(std::move(store_file)), hub_(hub) {}

  bool accepts(std::string_view event) const override {
    std::lock_guard lock(mu_);
    return refused_.count(std::string(event)) == 0;
  }
  Status emit(std::string_view event, const json::Value& payload) override {
    Event e;
    e.name = std::string(event);
    e.payload = json::write(payload);
    e.store_held = hub_ != nullptr && hub_->store_held_by_this_thread();
    std::lock_guard lock(mu_);
    if (snapshots_) e.rows = snapshot();
    events_.push_back(std::move(e));
    return {};
  }

  void refuse(std::string name) {
    std::lock_guard lock(mu_);
    refused_.insert(std::move(name));
  }
  void take_snapshots(bool on) {
    std::lock_guard lock(mu_);
    snapshots_ = on;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  std::vector<Event> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }

 private:
  std::map<std::string, std::string> snapshot() {
    if (!conn_.is_open()) {
      auto opened = store::Connection::open(file_.string());
      if (!opened.ok()) return {};
      conn_ = std::move(opened).value();
    }
    std::map<std::string, std::string> rows;
    auto all = store::settings_with_prefix(conn_, "");
    if (all.ok()) {
      for (auto& r : *all) rows[r.key] = r.value;
    }
    return rows;
  }

  fs::path file_;
  Hub* hub_;
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::set<std::string> refused_;
  bool snapshots_ = true;
  store::Connection conn_;
};

// A data folder with a store file and a Hub on it.
class HubHarness {
 public:
  HubHarness() : identity_(std::make_shared<identity::Identity>(identity::generate_identity())) {
    interfaces = std::make_shared<platform::MemoryInterfaceSource>();
  }

  fs::path store_file() const { return dir_.path() / "store.sqlite"; }
  void use_identity(std::shared_ptr<const identity::Identity> id) { identity_ = std::move(id); }
  const fs::path& data_dir() const { return dir_.path(); }

  // Opens the store and builds a Hub; with a sink unless told otherwise.
  std::shared_ptr<Hub> open(bool with_sink = true, std::vector<std::string> tailscale = {},
                            std::shared_ptr<CaptureBackend> capture = nullptr,
                            std::shared_ptr<VirtualMonitorBackend> monitors = nullptr) {
    auto conn = store::open_store(store_file());
    if (!conn.ok()) throw std::runtime_error(conn.error_text());
    HubConfig config;
    config.identity = identity_;
    config.machine_name = "test's computer";
    config.session_port = 36400;
    config.store = std::make_unique<store::Connection>(std::move(conn).value());
    config.interfaces = interfaces;
    config.capture = std::move(capture);
    config.virtual_monitors = std::move(monitors);
    config.tailscale_programs =
        tailscale.empty() ? std::vector<std::string>{"/nonexistent/tailscale"} : tailscale;
    auto hub = Hub::create(std::move(config));
    if (with_sink) {
      sink = std::make_shared<RecordingSink>(store_file(), hub.get());
      hub->set_app_handle(sink);
    }
    return hub;
  }

  // Raw SQL on the store file through a connection of its own.
  void exec(const std::string& sql) {
    auto conn = store::Connection::open(store_file().string());
    if (!conn.ok()) throw std::runtime_error(conn.error_text());
    auto st = conn->execute(sql);
    if (!st.ok()) throw std::runtime_error(st.error_text());
  }
  std::optional<std::string> row(const std::string& key) {
    auto conn = store::Connection::open(store_file().string());
    if (!conn.ok()) return std::nullopt;
    auto v = store::read_setting(*conn, key);
    return v.ok() ? *v : std::nullopt;
  }
  // Makes every write of a settings row fail, as a full disk would.
  void refuse_setting_writes() {
    exec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON settings BEGIN "
        "SELECT RAISE(ABORT, 'disk full'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN "
        "SELECT RAISE(ABORT, 'disk full'); END;");
  }
  void allow_setting_writes() { exec("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;"); }

  std::shared_ptr<platform::MemoryInterfaceSource> interfaces;
  std::shared_ptr<RecordingSink> sink;

 private:
  TempDir dir_;
  std::shared_ptr<const identity::Identity> identity_;
};

// A blob store that remembers what it was told and answers from its fields.
struct FakeBlobStore : BlobStoreLink {
  void set_retention(std::uint64_t cap, std::uint32_t grace) override { got = {grace, cap}; }
  Status release_file(std::string_view hash) override {
    released.emplace_back(hash);
    if (refuse) return fail("database is locked");
    return {};
  }
  Result<std::vector<Blob>> list_blobs() const override {
    if (unreadable) return fail("database disk image is malformed");
    return blobs;
  }
  Result<std::vector<std::pair<std::string, std::string>>> referrers(
      std::string_view hash) const override {
    if (unreadable) return fail("database disk image is malformed");
    auto it = holders.find(std::string(hash));
    if (it == holders.end()) return std::vector<std::pair<std::string, std::string>>{};
    return it->second;
  }
  std::optional<BlobRetention> got;
  std::vector<std::string> released;
  bool refuse = false;
  std::vector<Blob> blobs;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> holders;
  bool unreadable = false;
};

// Counts the messages waiting on a receiver.
template <class T>
int pending(base::BroadcastReceiver<T>& rx) {
  int n = 0;
  while (rx.try_recv().has_value()) ++n;
  return n;
}

}  // namespace orvane::hub::testing
