#include "sources/sharing.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "access/gates.hpp"
#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "sources/monitors.hpp"

namespace orvane::sources {

namespace {

constexpr std::string_view kSourcesLog = "orvane::hub::sources";
constexpr auto kSlowListing = std::chrono::milliseconds(50);

// The shared set, read from the store once when first needed.
struct SharedSet {
  explicit SharedSet(hub::Hub& hub) {
    if (auto stored = hub.read_setting(kSharedSourcesKey)) {
      auto ids = json::decode_text<std::vector<std::string>>(*stored);
      if (ids.ok()) set.insert(ids.value().begin(), ids.value().end());
    }
  }
  std::mutex mu;
  std::set<std::string> set;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<MediaSource> list_windows(hub::Hub& hub) {
  const auto& capture = hub.capture_backend();
  return capture ? capture->windows() : std::vector<MediaSource>{};
}

// Displays then windows, without the virtual-monitor displays.
std::vector<MediaSource> available_sources(hub::Hub& hub) {
  std::vector<MediaSource> all = list_displays(hub);
  auto windows = list_windows(hub);
  all.insert(all.end(), std::make_move_iterator(windows.begin()),
             std::make_move_iterator(windows.end()));
  std::erase_if(all, [&](const MediaSource& s) { return is_virtual_monitor_display(hub, s.id); });
  return all;
}

Status set_share_all(hub::Hub& hub, std::string_view key, std::string_view event, bool on) {
  if (Status st = hub.write_setting(key, on ? "true" : "false"); !st.ok()) return st;
  hub::notify(hub.channels().sources);
  hub.emit_if_ready(event);
  return {};
}

}  // namespace

json::Value media_source_json(const MediaSource& s) {
  json::Value v = json::Value::object();
  v["id"] = s.id;
  v["kind"] = s.kind == screen_capture::MediaSourceKind::window ? "window" : "display";
  v["title"] = s.title;
  v["width"] = s.width;
  v["height"] = s.height;
  if (s.app) v["app"] = *s.app;
  if (s.content_width) v["contentWidth"] = *s.content_width;
  if (s.content_height) v["contentHeight"] = *s.content_height;
  if (s.origin) {
    json::Value o = json::Value::object();
    o["x"] = s.origin->x;
    o["y"] = s.origin->y;
    v["origin"] = std::move(o);
  }
  return v;
}

json::Value media_sources_json(const std::vector<MediaSource>& list) {
  json::Value out = json::Value::array();
  for (const auto& s : list) out.push_back(media_source_json(s));
  return out;
}

std::vector<MediaSource> list_displays(hub::Hub& hub) {
  const auto& capture = hub.capture_backend();
  if (!capture) return {};
  const auto started = std::chrono::steady_clock::now();
  auto list = capture->sources();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (took >= kSlowListing) {
    log::emit(log::Level::debug, kSourcesLog, "listing this machine's displays was slow",
              {{"took_ms", std::to_string(took.count())}});
  }
  return list;
}

json::Value list_capture_sources(hub::Hub& hub) {
  const auto& capture = hub.capture_backend();
  json::Value permission = json::Value::object();
  permission["supported"] = capture && capture->supported();
  permission["granted"] = capture && capture->permitted();
  json::Value shared = json::Value::array();
  for (auto& id : shared_sources(hub)) shared.push_back(std::move(id));
  json::Value out = json::Value::object();
  out["permission"] = std::move(permission);
  out["available"] = media_sources_json(available_sources(hub));
  out["shared"] = std::move(shared);
  return out;
}

std::vector<std::string> shared_sources(hub::Hub& hub) {
  auto& s = hub.area<SharedSet>();
  std::lock_guard lock(s.mu);
  return {s.set.begin(), s.set.end()};  // std::set keeps byte order
}

void set_shared_sources(hub::Hub& hub, const std::vector<std::string>& ids) {
  std::set<std::string> next;
  for (const auto& id : ids) {
    if (!is_virtual_monitor_display(hub, id)) next.insert(id);
  }
  // A closed window or an unplugged display leaves the set here rather than being kept
  // for a source that will never come back under that id.
  if (!next.empty()) {
    const auto present = available_sources(hub);
    if (!present.empty()) {
      std::erase_if(next, [&](const std::string& id) {
        return std::none_of(present.begin(), present.end(),
                            [&](const MediaSource& s) { return s.id == id; });
      });
    }
  }
  json::Value stored = json::Value::array();
  for (const auto& id : next) stored.push_back(id);
  {
    auto& s = hub.area<SharedSet>();
    std::lock_guard lock(s.mu);
    s.set = std::move(next);
  }
  (void)hub.write_setting(kSharedSourcesKey, json::write(stored));
  hub::notify(hub.channels().sources);
  hub.emit_if_ready("sources:changed");
}

bool share_all_setting(hub::Hub& hub, std::string_view key) {
  return hub.read_setting(key) == std::optional<std::string>("true");
}

Status set_share_all_windows(hub::Hub& hub, bool on) {
  return set_share_all(hub, kShareAllWindowsKey, "share-all-windows:changed", on);
}

Status set_share_all_screens(hub::Hub& hub, bool on) {
  return set_share_all(hub, kShareAllScreensKey, "share-all-screens:changed", on);
}

bool is_virtual_monitor_display(hub::Hub& hub, std::string_view id) {
  if (id.size() <= screen_capture::kDisplayPrefix.size()) return false;
  const auto number = screen_capture::parse_display_id(id);
  if (!number) return false;
  return virtual_display_set_holds(hub, *number);
}

bool is_shared_source(hub::Hub& hub, std::string_view id) {
  if (starts_with(id, screen_capture::kWindowPrefix) &&
      share_all_setting(hub, kShareAllWindowsKey)) {
    return true;
  }
  if (starts_with(id, screen_capture::kDisplayPrefix) &&
      share_all_setting(hub, kShareAllScreensKey) && !is_virtual_monitor_display(hub, id)) {
    return true;
  }
  auto& s = hub.area<SharedSet>();
  std::lock_guard lock(s.mu);
  return s.set.count(std::string(id)) != 0;
}

bool is_shared_with_client(hub::Hub& hub, const std::optional<std::string>& client_id,
                           std::string_view id) {
  if (!is_virtual_monitor_display(hub, id) && !virtual_monitor_owner(hub, id)) {
    // The program's one sharing test, as the start-up links it.
    if (const auto shared = access::slots::is_shared_source.get()) return shared(id);
    return is_shared_source(hub, id);
  }
  if (!client_id) return false;
  const auto mine = client_virtual_monitor(hub, *client_id);
  return mine && mine->source_id == id;
}

std::vector<MediaSource> list_shared_sources(hub::Hub& hub) {
  std::set<std::string> copy;
  {
    auto& s = hub.area<SharedSet>();
    std::lock_guard lock(s.mu);
    copy = s.set;
  }
  const bool windows = share_all_setting(hub, kShareAllWindowsKey);
  const bool screens = share_all_setting(hub, kShareAllScreensKey);
  auto list = available_sources(hub);
  std::erase_if(list, [&](const MediaSource& s) {
    if (copy.count(s.id) != 0) return false;
    const bool window = s.kind == screen_capture::MediaSourceKind::window;
    return !(window ? windows : screens);
  });
  return list;
}

}  // namespace orvane::sources
