#include "hub/hub.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <typeindex>
#include <unordered_map>

#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/effects.hpp"
#include "hub/event_sink.hpp"
#include "hub/input/input.hpp"
#include "hub/network/network.hpp"
#include "hub/network/tailscale.hpp"
#include "hub/settings/settings.hpp"
#include "identity/identity.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/base/time.hpp"
#include "platform/net_interfaces/net_interfaces.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "store/connection.hpp"
#include "store/rows.hpp"

namespace orvane::hub {
namespace {

constexpr std::string_view kTarget = "orvane::hub";
constexpr auto kMicFresh = std::chrono::milliseconds(400);
constexpr auto kPluginSyncDelay = std::chrono::milliseconds(400);

}  // namespace

// ---- areas ----

struct Hub::Areas {
  struct Slot {
    std::once_flag once;
    std::shared_ptr<void> value;
  };
  std::mutex mu;
  std::unordered_map<std::type_index, std::unique_ptr<Slot>> slots;
  std::vector<std::shared_ptr<void>> created;  // in creation order, released backwards
};

void* Hub::area_slot(const std::type_info& type, std::shared_ptr<void> (*make)(Hub&)) {
  Areas::Slot* slot = nullptr;
  {
    std::lock_guard lock(areas_->mu);
    auto& s = areas_->slots[std::type_index(type)];
    if (!s) s = std::make_unique<Areas::Slot>();
    slot = s.get();
  }
  std::call_once(slot->once, [&] {
    slot->value = make(*this);
    std::lock_guard lock(areas_->mu);
    areas_->created.push_back(slot->value);
  });
  return slot->value.get();
}

// ---- construction ----

HubConfig::HubConfig() = default;
HubConfig::~HubConfig() = default;
HubConfig::HubConfig(HubConfig&&) noexcept = default;
HubConfig& HubConfig::operator=(HubConfig&&) noexcept = default;

std::shared_ptr<Hub> Hub::create(HubConfig config) {
  return std::shared_ptr<Hub>(new Hub(std::move(config)));
}

Hub::Hub(HubConfig config)
    : identity_(std::move(config.identity)),
      machine_name_(std::move(config.machine_name)),
      session_port_(config.session_port),
      started_at_(std::chrono::steady_clock::now()),
      store_(std::move(config.store)),
      channels_(std::make_unique<Channels>()),
      effects_(std::make_unique<Effects>()),
      capture_(std::move(config.capture)),
      virtual_monitors_(std::move(config.virtual_monitors)),
      interfaces_(std::move(config.interfaces)),
      tailscale_programs_(std::move(config.tailscale_programs)),
      areas_(std::make_unique<Areas>()) {
  if (config.runtime) runtime_.set(std::move(config.runtime));
  if (!identity_) identity_ = std::make_shared<identity::Identity>(identity::generate_identity());
  if (!store_) store_ = std::make_unique<store::Connection>();
  if (!interfaces_) interfaces_ = platform::system_interface_source();
  if (tailscale_programs_.empty()) tailscale_programs_ = default_tailscale_programs();
}

Hub::~Hub() {
  // A pending sync is dropped; one in progress is waited for (unless it runs this).
  {
    std::unique_ptr<runtime::Timer> sync;
    {
      std::lock_guard lock(plugin_sync_mu_);
      sync = std::move(plugin_sync_);
    }
  }
  // Areas go first, latest first: they may still use what the Hub holds.
  if (areas_) {
    std::vector<std::shared_ptr<void>> created;
    {
      std::lock_guard lock(areas_->mu);
      created.swap(areas_->created);
      areas_->slots.clear();
    }
    while (!created.empty()) created.pop_back();
  }
}

const std::string& Hub::host_id() const {
  return identity_->host_id;
}

Settings Hub::settings() {
  return Settings(*this);
}
Network Hub::network() {
  return Network(*this);
}
Cloud Hub::cloud() {
  return Cloud(*this);
}
Input Hub::input() {
  return Input(*this);
}

// ---- store ----

Hub::StoreGuard::StoreGuard(Hub& hub) : lock_(hub.store_mu_), hub_(&hub), conn_(hub.store_.get()) {
  hub.store_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

Hub::StoreGuard::~StoreGuard() {
  if (lock_.owns_lock()) hub_->store_owner_.store(std::thread::id(), std::memory_order_relaxed);
}

Hub::StoreGuard Hub::store() {
  return StoreGuard(*this);
}

bool Hub::store_held_by_this_thread() const {
  return store_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::optional<std::string> Hub::read_setting(std::string_view key) {
  auto guard = store();
  auto value = store::read_setting(*guard, key);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

Status Hub::write_setting(std::string_view key, std::string_view value) {
  auto guard = store();
  return store::write_setting(*guard, key, value);
}

// ---- events ----

bool Hub::set_app_handle(std::shared_ptr<EventSink> sink) {
  if (!sink) return false;
  return app_.set(std::move(sink));
}

void Hub::emit_if_ready(std::string_view event, const json::Value& payload) {
  const std::shared_ptr<EventSink>* sink = app_.get();
  if (sink == nullptr || !*sink) return;
  if (!(*sink)->accepts(event)) return;
  Status st = (*sink)->emit(event, payload);
  if (!st.ok()) log::debug(kTarget, "event {} not delivered: {}", event, st.error_text());
}

void Hub::emit_if_ready(std::string_view event) {
  emit_if_ready(event, json::Value());
}

// ---- services ----

bool Hub::set_capture_store(std::shared_ptr<CaptureStoreLink> store) {
  return capture_store_.set(std::move(store));
}
std::shared_ptr<CaptureStoreLink> Hub::capture_store() const {
  const auto* s = capture_store_.get();
  return s != nullptr ? *s : nullptr;
}
bool Hub::set_blob_store(std::shared_ptr<BlobStoreLink> store) {
  return blob_store_.set(std::move(store));
}
std::shared_ptr<BlobStoreLink> Hub::blob_store() const {
  const auto* s = blob_store_.get();
  return s != nullptr ? *s : nullptr;
}
json::Value Hub::list_stored_files() const {
  json::Value out = json::Value::array();
  const std::shared_ptr<BlobStoreLink> blobs = blob_store();
  if (!blobs) return out;
  auto listed = blobs->list_blobs();
  if (!listed.ok()) return out;
  std::vector<BlobStoreLink::Blob> files = std::move(*listed);
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.completed_at_ms > b.completed_at_ms;
  });
  for (const auto& blob : files) {
    auto holders = blobs->referrers(blob.hash);
    if (!holders.ok()) return json::Value::array();
    json::Value keys = json::Value::array();
    for (const auto& [consumer, key] : *holders) {
      if (consumer == "files") keys.push_back(key);
    }
    json::Value file = json::Value::object();
    file["hash"] = blob.hash;
    file["size"] = blob.size;
    file["completedAtMs"] = blob.completed_at_ms;
    file["keys"] = std::move(keys);
    out.push_back(std::move(file));
  }
  return out;
}

bool Hub::set_plugins_dir(std::filesystem::path dir) {
  return plugins_dir_.set(std::move(dir));
}
std::optional<std::filesystem::path> Hub::plugins_dir() const {
  const auto* d = plugins_dir_.get();
  if (d == nullptr) return std::nullopt;
  return *d;
}

const std::shared_ptr<runtime::Runtime>& Hub::runtime() {
  return runtime_.get_or_init([] { return runtime::Runtime::start(1, "hub-rt"); });
}

void Hub::schedule_plugin_library_sync() {
  if (plugin_sync_pending_.exchange(true)) return;
  // The job holds the Hub weakly: a Hub that goes away meanwhile is not synced.
  std::weak_ptr<Hub> weak = weak_from_this();
  auto timer = std::make_unique<runtime::Timer>(
      runtime::Timer::after(runtime(), kPluginSyncDelay, [weak] {
        auto hub = weak.lock();
        if (!hub) return;
        hub->plugin_sync_pending_.store(false);
        hub->effects_->sync_plugin_library();
      }));
  std::unique_ptr<runtime::Timer> spent;  // a sync that already ran, let go of unlocked
  std::lock_guard lock(plugin_sync_mu_);
  spent = std::exchange(plugin_sync_, std::move(timer));
}

// ---- small operations ----

void Hub::send_draw_frame(std::string source_id, json::Value frame) {
  channels_->drawing_frames.send(DrawFrameMessage{
      std::move(source_id), std::make_shared<const json::Value>(std::move(frame))});
}

void Hub::note_mic_level(float level) {
  note_mic_level_at(std::chrono::steady_clock::now(), level);
}

void Hub::note_mic_level_at(std::chrono::steady_clock::time_point at, float level) {
  std::lock_guard lock(mic_mu_);
  mic_ = std::make_pair(at, level);
}

float Hub::mic_level_at(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mic_mu_);
  if (!mic_) return 0.0f;
  const auto elapsed = now - mic_->first;
  if (elapsed < std::chrono::steady_clock::duration::zero() || elapsed >= kMicFresh) return 0.0f;
  return mic_->second;
}

bool Hub::claim_crossing(std::string_view client_id) {
  {
    std::lock_guard lock(crossing_mu_);
    if (crossing_) return *crossing_ == client_id;
    crossing_ = std::string(client_id);
  }
  emit_if_ready("crossing:changed");
  return true;
}

void Hub::release_crossing(std::string_view client_id) {
  {
    std::lock_guard lock(crossing_mu_);
    if (!crossing_ || *crossing_ != client_id) return;
    crossing_.reset();
  }
  emit_if_ready("crossing:changed");
}

std::optional<std::string> Hub::crossing_owner() const {
  std::lock_guard lock(crossing_mu_);
  return crossing_;
}

std::optional<std::string> Hub::viewed_source() const {
  std::lock_guard lock(viewed_mu_);
  if (viewers_.empty()) return std::nullopt;
  return viewers_.back().source;
}

std::optional<std::string> Hub::shown_source() const {
  std::lock_guard lock(viewed_mu_);
  for (auto it = viewers_.rbegin(); it != viewers_.rend(); ++it) {
    if (!it->away) return it->source;
  }
  return std::nullopt;
}

template <class Change>
void Hub::change_viewers(Change change) {
  const auto answers = [this] {
    std::optional<std::string> viewed, shown;
    if (!viewers_.empty()) viewed = viewers_.back().source;
    for (auto it = viewers_.rbegin(); it != viewers_.rend() && !shown; ++it) {
      if (!it->away) shown = it->source;
    }
    return std::pair{viewed, shown};
  };
  {
    std::lock_guard lock(viewed_mu_);
    const auto before = answers();
    change(viewers_);
    if (answers() == before) return;
  }
  emit_if_ready("view:changed");
}

void Hub::note_viewer(std::uint64_t viewer, std::string source) {
  change_viewers([&](std::vector<Viewer>& all) {
    std::erase_if(all, [&](const Viewer& v) { return v.id == viewer; });
    all.push_back(Viewer{viewer, std::move(source), false});
  });
}

void Hub::set_viewer_away(std::uint64_t viewer, bool away) {
  change_viewers([&](std::vector<Viewer>& all) {
    for (auto& v : all) {
      if (v.id == viewer) v.away = away;
    }
  });
}

void Hub::release_viewer(std::uint64_t viewer) {
  change_viewers([&](std::vector<Viewer>& all) {
    std::erase_if(all, [&](const Viewer& v) { return v.id == viewer; });
  });
}

std::string expiry_in_one_hour() {
  return base::rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(3600));
}

}  // namespace orvane::hub
