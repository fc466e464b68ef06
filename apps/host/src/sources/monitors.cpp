#include "sources/monitors.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "access/access.hpp"
#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "sources/sharing.hpp"

namespace orvane::sources {

namespace {

constexpr std::string_view kMonitorLog = "orvane::hub::sources";
// How long a new display may take to show among the capture sources.
constexpr auto kCapturableWait = std::chrono::seconds(2);
constexpr auto kCapturablePoll = std::chrono::milliseconds(100);

struct ClientMonitorTable {
  std::mutex mu;
  std::map<std::string, ClientMonitor, std::less<>> entries;
  // Displays made and not yet in `entries` (a creation waits for its display to become
  // capturable): the program's end removes them too.
  std::set<std::uint32_t> making;
  bool closed = false;  // the program is ending: no display is made any more
};

ClientMonitorTable& table(hub::Hub& hub) {
  return hub.area<ClientMonitorTable>();
}

bool capturable(hub::Hub& hub, const std::string& source_id) {
  for (const auto& s : list_displays(hub)) {
    if (s.id == source_id) return true;
  }
  return false;
}

access::MonitorRefusal refusal_of_backend(std::string_view code) {
  using R = access::MonitorRefusal;
  if (code == "unsupported" || code == "disabled") return R::unsupported;
  if (code == "invalid-dimensions") return R::size_out_of_range;
  if (code == "limit-reached") return R::no_free_slot;
  return R::refused_by_system;
}

void remove_virtual_display(hub::Hub& hub, std::uint32_t display) {
  if (const auto& backend = hub.virtual_monitor_backend()) backend->destroy(display);
}

std::uint32_t side_of_pixels(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
}

}  // namespace

std::uint32_t monitor_serial(std::string_view client_id) {
  const auto digest = base::sha256(client_id);
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return n == 0 ? 1 : n;
}

bool monitor_size_allowed(double width, double height, double scale) {
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(scale)) return false;
  return width >= 320 && width <= 8192 && height >= 240 && height <= 8192 && scale > 0;
}

access::LentMonitor create_client_virtual_monitor(hub::Hub& hub, std::string_view client_id,
                                                  std::string_view name, std::uint32_t width,
                                                  std::uint32_t height, double scale,
                                                  std::optional<Side> side) {
  using R = access::MonitorRefusal;
  if (auto mine = client_virtual_monitor(hub, client_id)) return mine->source_id;
  const auto backend = hub.virtual_monitor_backend();
  if (!backend || !backend->supported()) return R::unsupported;
  if (!monitor_size_allowed(width, height, scale)) return R::size_out_of_range;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    if (t.entries.size() >= kMostVirtualMonitors) return R::no_free_slot;
  }
  const std::uint32_t px_w = side_of_pixels(width * scale);
  const std::uint32_t px_h = side_of_pixels(height * scale);
  auto made = backend->create(px_w, px_h, monitor_serial(client_id));
  if (!made.ok()) return refusal_of_backend(made.error_text());
  const std::uint32_t display = made.value();
  const std::string source_id = "display:" + std::to_string(display);
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    if (t.closed) {
      remove_virtual_display(hub, display);
      return R::refused_by_system;
    }
    t.making.insert(display);
  }
  // Whether the display is still this creation's to keep or remove: false once the
  // program's end has removed it.
  const auto still_mine = [&hub, display] {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    return t.making.erase(display) != 0;
  };
  if (!backend->is_separate_display(display)) {
    log::emit(log::Level::warn, kMonitorLog,
              "virtual monitor: the new display is mirroring another; removing it");
    if (still_mine()) remove_virtual_display(hub, display);
    return R::stuck_mirroring;
  }
  std::optional<Spot> remembered;
  if (side) remembered = saved_lent_display_spot(hub, client_id, *side);
  bool placed = false;
  if (!side) {
    placed = backend->place_after_others(display);
  } else if (remembered && std::holds_alternative<BesideSpot>(*remembered)) {
    const auto& b = std::get<BesideSpot>(*remembered);
    placed = backend->place(display, static_cast<std::uint8_t>(*side), b.anchor, b.dx, b.dy);
  } else {
    placed = backend->place(display, static_cast<std::uint8_t>(*side), std::nullopt, 0, 0);
  }
  if (!placed) {
    log::emit(log::Level::warn, kMonitorLog,
              "virtual monitor: the new display could not be placed after the others; the menu "
              "bar and some windows may have moved");
  }
  const auto taken_away = [&hub, display] {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    return t.making.count(display) == 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + kCapturableWait;
  while (!capturable(hub, source_id)) {
    if (taken_away()) return R::refused_by_system;  // the program is ending
    if (std::chrono::steady_clock::now() >= deadline) {
      log::emit(log::Level::warn, kMonitorLog,
                "virtual monitor: the new display never became capturable; removing it");
      if (still_mine()) remove_virtual_display(hub, display);
      return R::never_capturable;
    }
    std::this_thread::sleep_for(kCapturablePoll);
  }
  ClientMonitor entry;
  entry.client_name = std::string(name);
  entry.source_id = source_id;
  if (side) {
    std::vector<DisplayRect> rects;
    for (auto& r : backend->display_rects()) rects.push_back({r.first, r.second});
    entry.spot = spot_of_display(display, rects, *side);
  }
  entry.display = display;
  entry.width = px_w;
  entry.height = px_h;
  entry.lent = side.has_value();
  entry.side = side;
  entry.name = std::string(name);
  std::optional<ClientMonitor> earlier;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    if (t.making.erase(display) == 0) return R::refused_by_system;  // the program is ending
    if (auto it = t.entries.find(client_id); it != t.entries.end()) {
      earlier = it->second;
    } else if (t.entries.size() >= kMostVirtualMonitors) {
      earlier = ClientMonitor{};
      earlier->display = 0;
      earlier->source_id.clear();
    } else {
      t.entries.emplace(std::string(client_id), entry);
    }
  }
  if (earlier) {
    // Another creation for this client won, or the last slot went meanwhile.
    remove_virtual_display(hub, display);
    if (earlier->source_id.empty()) return R::no_free_slot;
    return earlier->source_id;
  }
  log::emit(log::Level::info, kMonitorLog, "virtual monitor created for an admitted client",
            {{"source", source_id}});
  emit_virtual_monitor_changed(hub);
  return source_id;
}

std::optional<ClientMonitor> client_virtual_monitor(hub::Hub& hub, std::string_view client_id) {
  auto& t = table(hub);
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(client_id);
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> client_virtual_monitor_id(hub::Hub& hub, std::string_view client_id) {
  auto m = client_virtual_monitor(hub, client_id);
  if (!m) return std::nullopt;
  return m->source_id;
}

std::optional<std::string> virtual_monitor_owner(hub::Hub& hub, std::string_view source_id) {
  auto& t = table(hub);
  std::lock_guard lock(t.mu);
  for (const auto& [id, m] : t.entries) {
    if (m.source_id == source_id) return id;
  }
  return std::nullopt;
}

bool virtual_display_set_holds(hub::Hub& hub, std::uint32_t display) {
  const auto& backend = hub.virtual_monitor_backend();
  if (!backend) return false;
  const auto made = backend->created_displays();
  return std::find(made.begin(), made.end(), display) != made.end();
}

bool destroy_client_virtual_monitor(hub::Hub& hub, std::string_view client_id) {
  std::optional<ClientMonitor> gone;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    auto it = t.entries.find(client_id);
    if (it == t.entries.end()) return false;
    gone = std::move(it->second);
    t.entries.erase(it);
  }
  remove_virtual_display(hub, gone->display);
  log::emit(log::Level::info, kMonitorLog, "virtual monitor destroyed for a client");
  emit_virtual_monitor_changed(hub);
  return true;
}

void destroy_virtual_monitors(hub::Hub& hub) {
  std::vector<std::string> clients;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    for (const auto& [id, m] : t.entries) clients.push_back(id);
  }
  for (const auto& id : clients) destroy_client_virtual_monitor(hub, id);
}

void destroy_all_virtual_monitors(hub::Hub& hub) {
  std::map<std::string, ClientMonitor, std::less<>> gone;
  std::set<std::uint32_t> being_made;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    t.closed = true;
    gone.swap(t.entries);
    being_made.swap(t.making);
  }
  // A display still being made goes too: its creation finds it gone and refuses.
  if (gone.empty() && being_made.empty()) return;
  for (const std::uint32_t display : being_made) remove_virtual_display(hub, display);
  for (const auto& [id, m] : gone) remove_virtual_display(hub, m.display);
  log::emit(log::Level::info, kMonitorLog, "destroyed all virtual monitors",
            {{"count", std::to_string(gone.size() + being_made.size())}});
  emit_virtual_monitor_changed(hub);
}

void recheck_virtual_monitors(hub::Hub& hub) {
  if (!hub.settings().virtual_monitor_enabled()) {
    destroy_virtual_monitors(hub);
    return;
  }
  for (const auto& [id, m] : client_virtual_monitors(hub)) {
    const auto resource =
        m.lent ? access::PermissionResource::roam : access::PermissionResource::virtual_monitor;
    if (access::permission_allowed_now(hub, id, resource)) continue;
    log::emit(log::Level::info, kMonitorLog,
              m.lent ? "a lent screen was taken back: its computer may no longer roam here"
                     : "a client's virtual monitor was removed: it may no longer hold one",
              {{"source", m.source_id}});
    destroy_client_virtual_monitor(hub, id);
  }
}

std::shared_ptr<void> hold_client_monitor(const std::shared_ptr<hub::Hub>& hub,
                                          const std::string& client_id) {
  auto monitor = client_virtual_monitor(*hub, client_id);
  if (!monitor) return nullptr;
  return std::shared_ptr<void>(nullptr, [hub, client_id, n = monitor->display](void*) {
    auto now = client_virtual_monitor(*hub, client_id);
    if (now && now->display == n) destroy_client_virtual_monitor(*hub, client_id);
  });
}

std::vector<std::pair<std::string, ClientMonitor>> client_virtual_monitors(hub::Hub& hub) {
  auto& t = table(hub);
  std::lock_guard lock(t.mu);
  return {t.entries.begin(), t.entries.end()};
}

json::Value virtual_monitor_state(hub::Hub& hub) {
  const auto& backend = hub.virtual_monitor_backend();
  const bool ready = backend != nullptr && backend->ready();
  json::Value v = json::Value::object();
  v["supported"] = backend != nullptr && backend->supported();
  v["needsSetup"] = !ready;
  v["enabled"] = hub.settings().virtual_monitor_enabled();
  json::Value active = json::Value::array();
  for (const auto& [id, m] : client_virtual_monitors(hub)) {
    json::Value e = json::Value::object();
    e["clientId"] = id;
    e["clientName"] = m.client_name;
    e["sourceId"] = m.source_id;
    active.push_back(std::move(e));
  }
  v["active"] = std::move(active);
  return v;
}

void emit_virtual_monitor_changed(hub::Hub& hub) {
  if (hub.can_emit()) hub.emit_if_ready("virtual-monitor:changed", virtual_monitor_state(hub));
  hub::notify(hub.channels().virtual_monitor);
  hub::notify(hub.channels().sources);
}

Status run_display_helper_step(hub::Hub& hub, DisplayHelperStep step) {
  Status done;
  if (const auto& backend = hub.virtual_monitor_backend()) {
    done = step == DisplayHelperStep::set_up ? backend->set_up() : backend->remove();
  } else {
    done = fail("this build ships no display helper");
  }
  emit_virtual_monitor_changed(hub);
  return done;
}

void keep_lent_display_spot(hub::Hub& hub) {
  const auto& backend = hub.virtual_monitor_backend();
  if (!backend) return;
  std::vector<DisplayRect> rects;
  for (auto& r : backend->display_rects()) rects.push_back({r.first, r.second});
  if (rects.empty()) return;
  std::vector<std::tuple<std::string, Side, Spot>> moved;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    for (auto& [id, m] : t.entries) {
      if (!m.side) continue;
      auto spot = spot_of_display(m.display, rects, *m.side);
      if (!spot || !spot_differs(m.spot, *spot)) continue;
      m.spot = *spot;
      moved.emplace_back(id, *m.side, *spot);
    }
  }
  if (moved.empty()) return;
  auto map = lent_display_spots(hub);
  for (const auto& [id, side, spot] : moved) {
    log::emit(log::Level::info, kMonitorLog,
              "virtual monitor: a lent display was moved; keeping where it went");
    map[spot_key(id, side)] = spot;
  }
  if (Status st = write_lent_display_spots(hub, map); !st.ok()) {
    log::emit(log::Level::warn, kMonitorLog,
              "virtual monitor: couldn't keep where a lent display went",
              {{"err", st.error_text()}});
  }
}

std::pair<std::uint32_t, std::uint32_t> monitor_stream_size(std::uint32_t w, std::uint32_t h) {
  const bool landscape = w >= h;
  const double bound_w = landscape ? 3840.0 : 2160.0;
  const double bound_h = landscape ? 2160.0 : 3840.0;
  const double wd = std::max<std::uint32_t>(w, 1), hd = std::max<std::uint32_t>(h, 1);
  const double g = std::min({bound_w / wd, bound_h / hd, 1.0});
  auto side = [](double v) {
    const double r = std::round(v);
    if (r <= 0) return std::uint32_t{0};
    if (r >= 4294967295.0) return std::uint32_t{4294967295u};
    return static_cast<std::uint32_t>(r);
  };
  const std::uint32_t out_w = std::max<std::uint32_t>(side(w * g) & ~3u, 4);
  const std::uint32_t out_h = std::max<std::uint32_t>(side(h * g) & ~1u, 2);
  return {out_w, out_h};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> virtual_monitor_stream_size(
    hub::Hub& hub, std::string_view client_id, const std::vector<std::string>& requested) {
  if (requested.size() != 1) return std::nullopt;
  auto m = client_virtual_monitor(hub, client_id);
  if (!m || m->source_id != requested.front()) return std::nullopt;
  return monitor_stream_size(m->width, m->height);
}

}  // namespace orvane::sources
