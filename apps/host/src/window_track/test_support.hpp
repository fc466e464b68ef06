// Helpers of the window-tracking tests: a shown window, and a made-up desktop whose windows
// the tracking services list and measure.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window_track/services.hpp"

namespace orvane::window_track::testing {

// A shown window `id` with the outer rectangle `r`, of the program `app` when given.
inline TopLevelWindow shown_window(std::uint32_t id, Rect r,
                                   std::optional<std::string> app = std::nullopt) {
  TopLevelWindow w;
  w.window = id;
  w.app = std::move(app);
  w.x = r.x;
  w.y = r.y;
  w.w = r.width;
  w.h = r.height;
  w.visible = true;
  return w;
}

// A desktop's top-level windows, topmost first, under `mu` (which a test's own records may
// share). Window N belongs to process 100 + N.
struct DeskWindows {
  std::mutex mu;
  std::vector<TopLevelWindow> windows;

  void set(std::vector<TopLevelWindow> ws) {
    std::lock_guard lock(mu);
    windows = std::move(ws);
  }
  // Fills the window list and the windows' bounds ("window:N") of `s` from this desktop.
  void serve_windows(TrackServices& s) {
    s.list_windows = [this](std::size_t) {
      std::lock_guard lock(mu);
      return windows;
    };
    s.window_bounds = [this](std::string_view source) -> std::optional<WindowBounds> {
      auto id = parse_window_source(source);
      std::lock_guard lock(mu);
      for (const auto& w : windows) {
        if (id && w.window == *id) return WindowBounds{w.rect(), 100 + w.window, w.visible};
      }
      return std::nullopt;
    };
  }
};

}  // namespace orvane::window_track::testing
