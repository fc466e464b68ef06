// The top-level windows of other programs that a person can see, topmost first, and the
// lookups built on them: the label of a "window:" source and the windows over a display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/screen_capture/displays.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::capture_shot {

struct VisibleWindow {
  std::optional<std::string> title;
  std::optional<std::string> app;
  double x = 0, y = 0, width = 0, height = 0;  // screen pixels
  std::uint32_t id = 0;
  bool operator==(const VisibleWindow&) const = default;
};

// How many windows of the window list are looked at, before filtering.
inline constexpr std::size_t kVisibleWindowLimit = 60;

// Shown (mapped, not minimised), not the desktop or a panel, opacity above 0.01, not of this
// process; topmost first.
std::vector<VisibleWindow> visible_window_list(platform::ScreenSystem& screen);

// A number after "window:" (an optional leading "+"), or none.
std::optional<std::uint32_t> parse_window_number(std::string_view text);

// The label of a "window:" source: its title, else its application, else "Window"; and
// the application name when it differs from the label.
std::optional<std::pair<std::string, std::optional<std::string>>> window_source_label(
    platform::ScreenSystem& screen, std::string_view source_id);

// The visible windows that meet a rectangle, each titled (title, application or "Window").
std::vector<VisibleWindow> windows_in_rect(const screen_capture::SourceRect& rect,
                                           const std::vector<VisibleWindow>& windows);

// The windows over the display of a "display:" source handed to `pick` with the area about
// to be scrolled; none when the source is no display or no window is on it.
template <class Answer>
using WindowPick = std::function<std::optional<Answer>(const screen_capture::SourceRect& area,
                                                       const std::vector<VisibleWindow>& windows)>;
template <class Answer>
std::optional<Answer> display_window_pick(screen_capture::Displays& displays,
                                          std::string_view source_id,
                                          const screen_capture::SourceRect& area,
                                          const WindowPick<Answer>& pick) {
  auto bounds = displays.display_bounds_of_source(source_id);
  if (!bounds) return std::nullopt;
  auto windows = windows_in_rect(*bounds, visible_window_list(displays.screen()));
  if (windows.empty()) return std::nullopt;
  return pick(area, windows);
}

}  // namespace orvane::capture_shot
