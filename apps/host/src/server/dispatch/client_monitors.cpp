#include "server/dispatch/client_monitors.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "hub/backends.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::dispatch {

namespace {

constexpr std::string_view kMonitorLog = "orvane::server::loan";
constexpr std::uint32_t kMostSide = 16384;
// How long a new display may take to show among the capture sources.
constexpr auto kCapturableWait = std::chrono::seconds(5);

struct ClientMonitorTable {
  std::mutex mu;
  std::map<std::string, ClientMonitor, std::less<>> entries;
  std::uint32_t next_serial = 1;
};

ClientMonitorTable& table(hub::Hub& hub) {
  return hub.area<ClientMonitorTable>();
}

bool capturable(hub::Hub& hub, const std::string& source_id) {
  const auto& capture = hub.capture_backend();
  if (!capture) return false;
  for (const auto& s : capture->sources()) {
    if (s.id == source_id) return true;
  }
  return false;
}

void announce(hub::Hub& hub) {
  hub::notify(hub.channels().virtual_monitor);
  hub.emit_if_ready("sources:available-changed");
}

access::MonitorRefusal refusal_of_backend(std::string_view code) {
  using R = access::MonitorRefusal;
  if (code == "unsupported" || code == "disabled") return R::unsupported;
  if (code == "invalid-dimensions") return R::size_out_of_range;
  if (code == "limit-reached") return R::no_free_slot;
  return R::refused_by_system;
}

}  // namespace

access::LentMonitor create_client_virtual_monitor(hub::Hub& hub, std::string_view client_id,
                                                  std::string_view name, std::uint32_t width,
                                                  std::uint32_t height) {
  using R = access::MonitorRefusal;
  const auto backend = hub.virtual_monitor_backend();
  if (!backend || !backend->supported()) return R::unsupported;
  if (width == 0 || height == 0 || width > kMostSide || height > kMostSide) {
    return R::size_out_of_range;
  }
  // One monitor per client: a new request replaces the earlier one.
  destroy_client_virtual_monitor(hub, client_id);
  std::uint32_t serial = 0;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    serial = t.next_serial++;
  }
  auto made = backend->create(width, height, serial);
  if (!made.ok()) return refusal_of_backend(made.error_text());
  const std::uint32_t display = made.value();
  if (!backend->is_separate_display(display)) {
    backend->destroy(display);
    return R::stuck_mirroring;
  }
  (void)backend->place_after_others(display);
  ClientMonitor entry;
  entry.source_id = "display:" + std::to_string(display);
  entry.display = display;
  entry.width = width;
  entry.height = height;
  entry.lent = access::is_paired_computer(hub, client_id);
  entry.name = std::string(name);
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    t.entries[std::string(client_id)] = entry;
  }
  const auto deadline = std::chrono::steady_clock::now() + kCapturableWait;
  while (!capturable(hub, entry.source_id)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      destroy_client_virtual_monitor(hub, client_id);
      return R::never_capturable;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    auto it = t.entries.find(client_id);
    if (it == t.entries.end() || it->second.display != display) return R::refused_by_system;
    it->second.ready = true;
  }
  log::emit(log::Level::info, kMonitorLog, "virtual monitor created for a client",
            {{"source", entry.source_id}});
  announce(hub);
  return entry.source_id;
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
  if (!m || !m->ready) return std::nullopt;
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

void destroy_client_virtual_monitor(hub::Hub& hub, std::string_view client_id) {
  std::optional<ClientMonitor> gone;
  {
    auto& t = table(hub);
    std::lock_guard lock(t.mu);
    auto it = t.entries.find(client_id);
    if (it == t.entries.end()) return;
    gone = std::move(it->second);
    t.entries.erase(it);
  }
  if (const auto backend = hub.virtual_monitor_backend()) backend->destroy(gone->display);
  log::emit(log::Level::info, kMonitorLog, "virtual monitor destroyed for a client");
  announce(hub);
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

void recheck_client_virtual_monitors(hub::Hub& hub) {
  using access::PermissionResource;
  using access::PermissionState;
  for (const auto& [client_id, monitor] : client_virtual_monitors(hub)) {
    const auto resource =
        monitor.lent ? PermissionResource::roam : PermissionResource::virtual_monitor;
    bool keep = false;
    switch (access::client_permission_state(hub, client_id, resource)) {
      case PermissionState::allowed:
        keep = true;
        break;
      case PermissionState::ask:
        keep = access::remembered_permission_answer(hub, client_id, resource) ==
               std::optional<bool>(true);
        break;
      default:
        break;
    }
    if (keep) continue;
    log::emit(log::Level::info, kMonitorLog,
              monitor.lent ? "a lent screen was taken back: its computer may no longer roam here"
                           : "a client's virtual monitor was removed: it may no longer hold one",
              {{"source", monitor.source_id}});
    destroy_client_virtual_monitor(hub, client_id);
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
  if (!m || !m->ready || m->source_id != requested.front()) return std::nullopt;
  return monitor_stream_size(m->width, m->height);
}

void wire_client_monitors(const std::shared_ptr<hub::Hub>& hub_ref) {
  std::weak_ptr<hub::Hub> weak = hub_ref;
  access::slots::create_client_virtual_monitor.fill(
      [weak](std::string_view client_id, std::string_view name, std::uint32_t width,
             std::uint32_t height, double) -> access::LentMonitor {
        auto hub = weak.lock();
        if (!hub) return access::MonitorRefusal::unsupported;
        return create_client_virtual_monitor(*hub, client_id, name, width, height);
      });
  access::slots::recheck_client_virtual_monitors.fill(
      [](hub::Hub& hub) { recheck_client_virtual_monitors(hub); });
}

}  // namespace orvane::dispatch
