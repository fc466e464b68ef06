// Where the capture window was last left: "capture-window.json" in the data folder, read
// once at start-up into the shared `CaptureWindowState`.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/json/value.hpp"

namespace orvane::app {

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowRect&) const = default;
};

inline constexpr std::string_view kCaptureWindowFile = "capture-window.json";

// The capture window's shared state. The three tables belong to the capture window itself.
struct CaptureWindowState {
  std::filesystem::path path;  // the file, kept for later writes
  std::mutex mu;
  std::optional<WindowRect> rect;
  std::map<std::string, json::Value> windows;
  std::map<std::string, json::Value> pending;
  std::map<std::string, json::Value> extra;
};

// Reads {"rect": null | {"x","y","width","height"}} (other keys ignored). Never fails: a
// missing, unreadable or malformed file, or a rect that lacks one of its numbers, leaves
// no remembered rectangle. The file is never written here.
std::optional<WindowRect> read_capture_window_rect(std::string_view text);
std::shared_ptr<CaptureWindowState> load_capture_window_state(
    const std::filesystem::path& data_dir);

}  // namespace orvane::app
