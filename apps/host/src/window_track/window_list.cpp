#include "window_track/window_list.hpp"

#include <cctype>

#include "platform/screen/screen.hpp"

namespace orvane::window_track {
namespace {

bool blank(const std::string& s) {
  for (unsigned char c : s) {
    if (!std::isspace(c)) return false;
  }
  return true;
}

}  // namespace

std::vector<TopLevelWindow> list_top_level_windows(platform::ScreenSystem& screen, std::size_t max,
                                                   std::uint32_t own_pid,
                                                   const WorkspaceProbe& workspaces) {
  std::vector<TopLevelWindow> out;
  if (max == 0) return out;
  // Read a few more than asked: own windows are dropped after the read.
  auto listed = screen.windows(max + 16);
  if (!listed.ok()) return out;
  for (const auto& w : *listed) {
    if (out.size() >= max) break;
    if (own_pid != 0 && w.process_id == own_pid) continue;
    if (w.rect.width <= 0 || w.rect.height <= 0) continue;
    TopLevelWindow t;
    t.app = w.app && !w.app->empty() ? w.app : std::nullopt;
    if (!blank(w.title)) t.title = w.title;
    t.x = w.rect.x;
    t.y = w.rect.y;
    t.w = w.rect.width;
    t.h = w.rect.height;
    t.opacity = w.opacity;
    t.window = w.id;
    t.visible = w.viewable && !w.minimised;
    t.shell = w.shell;
    out.push_back(std::move(t));
  }
  if (workspaces) {
    std::vector<std::uint32_t> ids;
    for (const auto& t : out) {
      if (t.visible) ids.push_back(t.window);
    }
    const auto other = workspaces(ids);
    std::size_t k = 0;
    for (auto& t : out) {
      if (!t.visible) continue;
      if (k < other.size() && other[k]) t.visible = false;
      ++k;
    }
  }
  return out;
}

std::vector<AttachWindowRect> window_rects_for_attach(const std::vector<TopLevelWindow>& windows) {
  std::vector<AttachWindowRect> out;
  out.reserve(windows.size());
  for (const auto& w : windows) {
    out.push_back({w.rect(), w.window, w.visible && !w.shell && w.opacity > 0.01});
  }
  return out;
}

std::vector<ShownWindow> shown_windows(const std::vector<TopLevelWindow>& windows) {
  std::vector<ShownWindow> out;
  for (const auto& w : windows) {
    if (!w.visible || w.shell || !(w.opacity > 0.01)) continue;
    out.push_back({w.app, w.title, w.rect(), w.window});
  }
  return out;
}

}  // namespace orvane::window_track
