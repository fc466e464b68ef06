// Where the capture window was last left: "capture-window.json" in the data folder, read
// once at start-up and written again whenever a capture window is put away.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::capture_window {

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowRect&) const = default;
};

inline constexpr std::string_view kCaptureWindowFile = "capture-window.json";

// The remembered geometry of the capture windows. The capture windows' own tables live
// beside it (capture_windows.hpp).
struct CaptureWindowState {
  std::filesystem::path path;  // the file, kept for later writes
  std::mutex mu;               // guards `rect`, and the file while it is written
  std::optional<WindowRect> rect;
};

// Reads {"rect": null | {"x","y","width","height"}} (other keys ignored; the rectangle may
// also be an array of its four numbers, and the whole file an array holding the rect as its
// one element). Never fails: a malformed text, a key given twice or a rect that lacks one
// of its numbers leaves no remembered rectangle.
std::optional<WindowRect> read_capture_window_rect(std::string_view text);
// The file's text for a rectangle: {"rect": {"x": 1.0, ...}}, two-space indentation.
std::string capture_window_file_text(const WindowRect& rect);
// Never fails and never writes: a missing or unreadable file gives no rectangle.
std::shared_ptr<CaptureWindowState> load_capture_window_state(
    const std::filesystem::path& data_dir);

}  // namespace orvane::capture_window
