#include "capture_shot/visible_windows.hpp"

#include <unistd.h>

#include <charconv>

namespace orvane::capture_shot {

std::vector<VisibleWindow> visible_window_list(platform::ScreenSystem& screen) {
  auto listed = screen.windows(kVisibleWindowLimit);
  if (!listed.ok()) return {};
  const auto self = static_cast<std::uint32_t>(::getpid());
  std::vector<VisibleWindow> out;
  for (const auto& w : *listed) {
    if (w.process_id != 0 && w.process_id == self) continue;
    if (w.rect.width <= 0 || w.rect.height <= 0) continue;
    if (!w.viewable || w.minimised || w.shell || !(w.opacity > 0.01)) continue;
    VisibleWindow v;
    if (!w.title.empty()) v.title = w.title;
    v.app = w.app;
    v.x = w.rect.x;
    v.y = w.rect.y;
    v.width = w.rect.width;
    v.height = w.rect.height;
    v.id = w.id;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::uint32_t> parse_window_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<std::pair<std::string, std::optional<std::string>>> window_source_label(
    platform::ScreenSystem& screen, std::string_view source_id) {
  constexpr std::string_view kPrefix = "window:";
  if (source_id.size() <= kPrefix.size() || !source_id.starts_with(kPrefix)) return std::nullopt;
  auto number = parse_window_number(source_id.substr(kPrefix.size()));
  if (!number) return std::nullopt;
  for (const auto& w : visible_window_list(screen)) {
    if (w.id != *number) continue;
    std::string label = w.title ? *w.title : w.app ? *w.app : "Window";
    std::optional<std::string> second = w.app;
    if (second && *second == label) second.reset();
    return std::pair{std::move(label), std::move(second)};
  }
  return std::nullopt;
}

std::vector<VisibleWindow> windows_in_rect(const screen_capture::SourceRect& r,
                                           const std::vector<VisibleWindow>& windows) {
  std::vector<VisibleWindow> out;
  for (const auto& w : windows) {
    if (w.x < r.x + r.width && r.x < w.x + w.width && w.y < r.y + r.height &&
        r.y < w.y + w.height) {
      VisibleWindow v = w;
      if (!v.title) v.title = v.app ? *v.app : "Window";
      out.push_back(std::move(v));
    }
  }
  return out;
}

}  // namespace orvane::capture_shot
