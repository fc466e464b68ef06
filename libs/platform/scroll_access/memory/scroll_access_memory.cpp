#include <algorithm>

#include "platform/scroll_access/scroll_access.hpp"

namespace orvane::platform {

namespace {
std::optional<double>& along(MemoryScrollAccess::Element& e, ScrollAxis axis) {
  return axis == ScrollAxis::vertical ? e.vertical : e.horizontal;
}
}  // namespace

std::optional<std::vector<std::uint32_t>> parse_element_path(std::string_view path) {
  std::vector<std::uint32_t> out;
  if (path.empty()) return out;  // the window itself
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = path.find('/', at);
    const std::string_view part =
        path.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (part.empty() || part.size() > 9) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out.push_back(v);
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

void MemoryScrollAccess::set_elements(std::vector<Element> elements) {
  std::lock_guard lock(mu_);
  elements_ = std::move(elements);
}

void MemoryScrollAccess::set_handler(SetHandler handler) {
  std::lock_guard lock(mu_);
  on_set_ = std::move(handler);
}

void MemoryScrollAccess::move(std::uint32_t window, std::string_view path, ScrollAxis axis,
                              std::optional<double> position) {
  std::lock_guard lock(mu_);
  if (Element* e = find(window, path)) along(*e, axis) = position;
}

void MemoryScrollAccess::refuse_sets(bool on) {
  std::lock_guard lock(mu_);
  refuse_ = on;
}

std::vector<double> MemoryScrollAccess::sets() const {
  std::lock_guard lock(mu_);
  return sets_;
}

MemoryScrollAccess::Element* MemoryScrollAccess::find(std::uint32_t window, std::string_view path) {
  for (auto& e : elements_) {
    if (e.window == window && e.path == path) return &e;
  }
  return nullptr;
}

std::optional<ScrollElement> MemoryScrollAccess::resolve(std::uint32_t window,
                                                         std::string_view path, ScrollAxis axis) {
  std::lock_guard lock(mu_);
  Element* e = find(window, path);
  if (e == nullptr || e->rect.width <= 0 || e->rect.height <= 0) return std::nullopt;
  return ScrollElement{e->role, e->rect, along(*e, axis)};
}

bool MemoryScrollAccess::set_position(std::uint32_t window, std::string_view path, double fraction,
                                      ScrollAxis axis) {
  SetHandler handler;
  Element copy;
  const double value = std::clamp(fraction, 0.0, 1.0);
  {
    std::lock_guard lock(mu_);
    Element* e = find(window, path);
    if (e == nullptr || refuse_ || !along(*e, axis)) return false;
    along(*e, axis) = value;
    sets_.push_back(value);
    handler = on_set_;
    copy = *e;
  }
  if (handler) handler(copy, axis, value);
  return true;
}

std::optional<double> MemoryScrollAccess::position_at(double x, double y, ScrollAxis axis) {
  std::lock_guard lock(mu_);
  for (auto& e : elements_) {
    const bool inside = x >= e.rect.x && y >= e.rect.y && x < e.rect.x + e.rect.width &&
                        y < e.rect.y + e.rect.height;
    if (inside && along(e, axis)) return along(e, axis);
  }
  return std::nullopt;
}

}  // namespace orvane::platform
