#include "local_input/virtual_monitors.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "local_input/display_helper.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::local_input {
namespace {
constexpr std::string_view kVirtualMonitorsLog = "orvane::virtual_monitor";
}

std::string_view virtual_monitor_error_text(VirtualMonitorError e) {
  static constexpr std::string_view kTexts[] = {"unsupported", "disabled", "invalid-dimensions",
                                                "limit-reached", "creation-failed"};
  return kTexts[static_cast<int>(e)];
}

bool is_virtual_monitor_path(std::string_view device_path) {
  std::string upper(device_path);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("ZQV6B1D") != std::string::npos;
}

VirtualMonitors::VirtualMonitors(std::shared_ptr<platform::VirtualDisplayServer> server,
                                 Clock clock)
    : server_(std::move(server)), clock_(std::move(clock)) {
  if (!clock_.now) clock_.now = [] { return std::chrono::steady_clock::now(); };
  if (!clock_.sleep) clock_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

bool VirtualMonitors::supported() { return server_ && server_->can_add(); }

std::vector<std::uint32_t> VirtualMonitors::list_virtual_displays() {
  std::vector<std::uint32_t> out;
  if (!server_) return out;
  for (const auto& m : server_->monitors()) {
    if (is_virtual_monitor_path(m.device_path)) {
      out.push_back(screen_capture::display_number_of_device_path(m.device_path));
    }
  }
  return out;
}

std::variant<std::uint32_t, VirtualMonitorError> VirtualMonitors::create(
    std::uint32_t width, std::uint32_t height, MonitorIdentity identity) {
  std::lock_guard create_lock(create_mu_);
  if (!supported()) return VirtualMonitorError::unsupported;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    log::warn(kVirtualMonitorsLog, "virtual monitor: the display helper refused: refused");
    return VirtualMonitorError::invalid_dimensions;
  }
  {
    std::lock_guard lock(created_mu_);
    if (created_.size() >= kMaxMonitors) {
      log::warn(kVirtualMonitorsLog, "virtual monitor: the display helper refused: limit");
      return VirtualMonitorError::limit_reached;
    }
  }
  const auto before_set = list_virtual_displays();
  std::set<std::string> before_list;
  for (const auto& m : server_->monitors()) before_list.insert(m.device_path);
  char product[8];
  std::snprintf(product, sizeof product, "%04X", identity.product_id & 0xFFFF);
  const std::string name = "ZQV" + std::string(product) + "-" + std::to_string(identity.serial);
  if (auto added = server_->add_monitor(name, width, height); !added.ok()) {
    log::warn(kVirtualMonitorsLog, "virtual monitor: {}", added.error().text());
    return VirtualMonitorError::creation_failed;
  }
  const auto deadline = clock_.now() + std::chrono::seconds(10);
  std::optional<std::uint32_t> arrived;
  for (;;) {
    for (std::uint32_t n : list_virtual_displays()) {
      if (std::find(before_set.begin(), before_set.end(), n) == before_set.end()) {
        arrived = n;
        break;
      }
    }
    if (arrived || clock_.now() >= deadline) break;
    clock_.sleep(std::chrono::milliseconds(100));
  }
  if (!arrived) {
    (void)server_->remove_monitor(name);
    log::warn(kVirtualMonitorsLog, "virtual monitor: the device was created but no display arrived");
    return VirtualMonitorError::creation_failed;
  }
  {
    std::lock_guard lock(created_mu_);
    created_[*arrived] = name;
  }
  // Displays the new one switched on are switched off again.
  for (const auto& m : server_->monitors()) {
    if (!m.active || before_list.count(m.device_path) != 0 ||
        screen_capture::display_number_of_device_path(m.device_path) == *arrived) {
      continue;
    }
    const bool off = server_->switch_off(m.device_path).ok();
    log::info(kVirtualMonitorsLog, "virtual monitor: the new display woke displays the operator had off ({} {})",
              screen_capture::display_number_of_device_path(m.device_path), off);
  }
  return *arrived;
}

void VirtualMonitors::destroy(std::uint32_t display_number) {
  std::string name;
  {
    std::lock_guard lock(created_mu_);
    auto it = created_.find(display_number);
    if (it == created_.end()) return;
    name = it->second;
    created_.erase(it);
  }
  if (auto removed = server_->remove_monitor(name); !removed.ok()) {
    log::warn(kVirtualMonitorsLog, "virtual monitor: {}", removed.error().text());
  }
}

std::vector<std::uint32_t> VirtualMonitors::created_displays() {
  std::lock_guard lock(created_mu_);
  std::vector<std::uint32_t> out;
  for (const auto& [n, name] : created_) out.push_back(n);
  return out;
}

std::vector<std::pair<std::uint32_t, base::RealRect>> VirtualMonitors::display_rects() {
  std::vector<std::pair<std::uint32_t, base::RealRect>> out;
  if (!server_) return out;
  for (const auto& m : server_->monitors()) {
    out.emplace_back(screen_capture::display_number_of_device_path(m.device_path),
                     base::RealRect{static_cast<double>(m.rect.x), static_cast<double>(m.rect.y),
                                    static_cast<double>(m.rect.width),
                                    static_cast<double>(m.rect.height)});
  }
  return out;
}

bool VirtualMonitors::is_separate_display(std::uint32_t display_number) {
  if (!server_) return true;
  const auto monitors = server_->monitors();
  for (const auto& m : monitors) {
    if (screen_capture::display_number_of_device_path(m.device_path) != display_number) continue;
    for (const auto& other : monitors) {
      if (other.device_path != m.device_path && other.rect == m.rect) return false;
    }
  }
  return true;
}

namespace {

std::int32_t layout_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

}  // namespace

LayoutPoint place_by_layout(const Placement& placement,
                            const std::vector<std::pair<std::uint32_t, base::RealRect>>& others,
                            double width, double height) {
  if (placement.anchor) {
    for (const auto& [n, r] : others) {
      if (n != *placement.anchor) continue;
      // The remembered spot holds only while it neither covers a display (by more than one
      // unit both ways) nor floats free of them all (it must share an edge of some length).
      const base::RealRect spot{static_cast<double>(layout_pixel(r.x)) + placement.dx,
                                static_cast<double>(layout_pixel(r.y)) + placement.dy, width,
                                height};
      const auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::min(a1, b1) - std::max(a0, b0);
      };
      bool covers = false, touches = false;
      for (const auto& [m, o] : others) {
        const double ox = overlap(spot.x, spot.x + spot.width, o.x, o.x + o.width);
        const double oy = overlap(spot.y, spot.y + spot.height, o.y, o.y + o.height);
        if (ox > 1 && oy > 1) covers = true;
        double shared = 0;
        if (std::abs(spot.x + spot.width - o.x) <= 1 || std::abs(o.x + o.width - spot.x) <= 1) {
          shared = oy;
        } else if (std::abs(spot.y + spot.height - o.y) <= 1 ||
                   std::abs(o.y + o.height - spot.y) <= 1) {
          shared = ox;
        }
        if (shared > 0) touches = true;
      }
      if (!covers && touches) return {layout_pixel(spot.x), layout_pixel(spot.y)};
      break;
    }
  }
  if (others.empty()) return {};
  double left = others.front().second.x, top = others.front().second.y;
  double right = left + others.front().second.width, bottom = top + others.front().second.height;
  for (const auto& [n, r] : others) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
  }
  switch (placement.side) {
    case LayoutSide::left: return {layout_pixel(left - width), layout_pixel(top)};
    case LayoutSide::right: return {layout_pixel(right), layout_pixel(top)};
    case LayoutSide::top: return {layout_pixel(left), layout_pixel(top - height)};
    case LayoutSide::bottom: return {layout_pixel(left), layout_pixel(bottom)};
  }
  return {};
}

bool VirtualMonitors::place_after_others(std::uint32_t display_number) {
  if (!server_) return false;
  const auto monitors = server_->monitors();
  const platform::ServerMonitor* self = nullptr;
  std::optional<std::int32_t> edge;
  for (const auto& m : monitors) {
    if (self == nullptr && screen_capture::display_number_of_device_path(m.device_path) == display_number) {
      self = &m;
      continue;
    }
    edge = std::max(edge.value_or(std::numeric_limits<std::int32_t>::min()), m.rect.x + m.rect.width);
  }
  if (self == nullptr) return false;
  if (!edge || (!self->primary && self->rect.x >= *edge)) return true;
  auto moved = server_->move_monitor(self->device_path, *edge, self->rect.y);
  if (!moved.ok()) log::warn(kVirtualMonitorsLog, "virtual monitor: {}", moved.error().text());
  return moved.ok();
}

bool VirtualMonitors::place(std::uint32_t display_number, const Placement& placement) {
  if (!server_) return false;
  const auto monitors = server_->monitors();
  const platform::ServerMonitor* self = nullptr;
  std::vector<std::pair<std::uint32_t, base::RealRect>> others;
  for (const auto& m : monitors) {
    const std::uint32_t n = screen_capture::display_number_of_device_path(m.device_path);
    if (self == nullptr && n == display_number) {
      self = &m;
      continue;
    }
    others.emplace_back(n, base::RealRect{static_cast<double>(m.rect.x), static_cast<double>(m.rect.y),
                                          static_cast<double>(m.rect.width),
                                          static_cast<double>(m.rect.height)});
  }
  if (self == nullptr) return false;
  const LayoutPoint at = place_by_layout(placement, others, self->rect.width, self->rect.height);
  if (at == LayoutPoint{self->rect.x, self->rect.y}) return true;
  auto moved = server_->move_monitor(self->device_path, at.x, at.y);
  if (!moved.ok()) log::warn(kVirtualMonitorsLog, "virtual monitor: {}", moved.error().text());
  return moved.ok();
}

bool VirtualMonitors::virtual_monitor_state() {
  std::lock_guard lock(state_mu_);
  const auto now = clock_.now();
  if (installed_ && now >= installed_->second && now - installed_->second < std::chrono::seconds(5)) {
    return installed_->first;
  }
  const bool answer = (server_ && server_->can_add()) || display_helper_installed();
  installed_ = std::pair{answer, now};
  return answer;
}

Status VirtualMonitors::set_up_display_helper() {
  Status done = run_display_helper_setup("install " + std::to_string(::getuid()));
  std::lock_guard lock(state_mu_);
  installed_.reset();
  return done;
}

Status VirtualMonitors::remove_display_helper() {
  Status done = run_display_helper_setup("uninstall");
  std::lock_guard lock(state_mu_);
  installed_.reset();
  return done;
}

}  // namespace orvane::local_input
