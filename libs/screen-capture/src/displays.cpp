#include "orvane/screen_capture/displays.hpp"

#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::screen_capture {
namespace {

// The table stays valid while the monitors keep their ids and names, in order.
bool same_monitors(const std::vector<platform::MonitorEntry>& a,
                   const std::vector<platform::MonitorEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].handle != b[i].handle || a[i].device_name != b[i].device_name) return false;
  }
  return true;
}

}  // namespace

Displays::Displays(std::shared_ptr<platform::ScreenSystem> screen) : screen_(std::move(screen)) {}

std::vector<platform::MonitorEntry> Displays::enumerate_monitors() {
  auto list = screen_->monitors();
  if (!list.ok()) return {};
  return std::move(list).value();
}

std::vector<platform::DisplayPath> Displays::list_monitors() {
  return screen_->display_paths();
}

void Displays::refresh_locked(const std::vector<platform::MonitorEntry>& current) {
  if (table_ && same_monitors(table_->monitors, current)) return;
  Table t;
  t.monitors = current;
  // In clone mode one monitor drives several displays: the last one listed wins.
  std::unordered_map<std::string, std::string> device_paths;
  for (auto& p : screen_->display_paths()) device_paths[p.gdi_name] = p.device_path;
  for (const auto& m : current) {
    auto it = device_paths.find(m.device_name);
    if (it != device_paths.end()) {
      t.numbers[m.device_name] = display_number_of_device_path(it->second);
    }
  }
  table_ = std::move(t);
}

std::optional<std::uint32_t> Displays::number_locked(
    const std::vector<platform::MonitorEntry>& current, std::uint32_t monitor) const {
  for (const auto& m : current) {
    if (m.handle != monitor) continue;
    auto it = table_->numbers.find(m.device_name);
    if (it == table_->numbers.end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Displays::display_number_of_monitor(std::uint32_t monitor) {
  auto current = enumerate_monitors();
  std::lock_guard lock(mu_);
  refresh_locked(current);
  return number_locked(current, monitor);
}

std::optional<std::uint32_t> Displays::monitor_of_display(std::uint32_t number) {
  auto current = enumerate_monitors();
  std::lock_guard lock(mu_);
  refresh_locked(current);
  for (const auto& m : current) {
    auto it = table_->numbers.find(m.device_name);
    if (it != table_->numbers.end() && it->second == number) return m.handle;
  }
  return std::nullopt;
}

std::string Displays::display_id_of_monitor(std::uint32_t monitor) {
  return display_source_id(display_number_of_monitor(monitor).value_or(monitor));
}

std::optional<SourceRect> Displays::display_bounds_of_source(std::string_view id) {
  auto number = parse_display_id(id);
  if (!number) return std::nullopt;
  auto current = enumerate_monitors();
  std::lock_guard lock(mu_);
  refresh_locked(current);
  for (const auto& m : current) {
    auto it = table_->numbers.find(m.device_name);
    if (it == table_->numbers.end() || it->second != *number) continue;
    return SourceRect{static_cast<double>(m.rect.x), static_cast<double>(m.rect.y),
                      static_cast<double>(m.rect.width), static_cast<double>(m.rect.height)};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Displays::window_handle_of_source(std::string_view id) {
  auto number = parse_window_id(id);
  if (!number || *number == 0 || !screen_->window_exists(*number)) return std::nullopt;
  return number;
}

std::optional<WindowGeometry> Displays::window_bounds_of_source(std::string_view id) {
  auto number = parse_window_id(id);
  if (!number || *number == 0) return std::nullopt;
  auto place = screen_->window_place(*number);
  if (!place || place->rect.width <= 0 || place->rect.height <= 0) return std::nullopt;
  WindowGeometry g;
  g.rect = {static_cast<double>(place->rect.x), static_cast<double>(place->rect.y),
            static_cast<double>(place->rect.width), static_cast<double>(place->rect.height)};
  g.process_id = place->process_id;
  g.visible = place->visible;
  return g;
}

std::optional<CaptureTarget> Displays::find_source_by_id(const std::vector<CaptureTarget>& targets,
                                                         std::string_view id) {
  // A display's id needs the numbers; an id of the other form can only match a window.
  std::vector<platform::MonitorEntry> current;
  bool displays_possible = id.substr(0, kDisplayPrefix.size()) == kDisplayPrefix;
  if (displays_possible) current = enumerate_monitors();
  std::lock_guard lock(mu_);
  if (displays_possible) refresh_locked(current);
  for (const auto& t : targets) {
    std::string formed;
    if (t.kind == CaptureTarget::Kind::window) {
      formed = window_source_id(t.id);
    } else if (displays_possible) {
      formed = display_source_id(number_locked(current, t.id).value_or(t.id));
    } else {
      continue;
    }
    if (formed == id) return t;
  }
  return std::nullopt;
}

bool Displays::set_display_position(std::string_view name, std::int32_t x, std::int32_t y) {
  return screen_->set_monitor_position(name, x, y);
}

}  // namespace orvane::screen_capture
