// The parts of a scrolling capture run: the window behind the area, the ways the document
// is moved, the grab of one frame of the area, the automatic and manual stepping loops and
// the restores that put the document back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/pixels/png.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "scroll_shot/scroll_shot.hpp"

namespace orvane::scroll_shot {

using Tile = pixels::RgbaPicture;

inline stitch::RgbaView view_of(const Tile& t) {
  return {t.pixels, t.width, t.height};
}

// Commits a tile the caller is done with: its buffer becomes the stitcher's previous
// frame without a copy when it has the stitcher's size.
inline stitch::PushOutcome push_tile(stitch::Stitcher& stitcher, Tile&& t) {
  if (t.width == stitcher.width() && t.height == stitcher.height()) {
    return stitcher.push(std::move(t.pixels));
  }
  return stitcher.push(view_of(t));
}

// ---- the window behind the area ----

struct WindowBehind {
  bool found = false;
  std::uint32_t window = 0;
  screen_capture::SourceRect rect;
  double uncovered = 1.0;  // the share of the area no window above it covers
};

// The first window (topmost first) that covers at least 90 % of the area, with the share
// of the area that the windows above it leave uncovered; not found: share 1.
WindowBehind window_behind_area(const screen_capture::SourceRect& area,
                                const std::vector<VisibleWindow>& windows);
// The same for the windows over the source's display; none when they cannot be listed.
std::optional<WindowBehind> find_window_behind(ScrollSystem& sys, const std::string& source,
                                               const screen_capture::SourceRect& area);
// Whether the window behind the area moved, changed, or was covered since the start.
bool window_moved(const WindowBehind& start, const std::optional<WindowBehind>& now);

// ---- reading positions ----

struct PositionReader {
  std::uint8_t phase = 0;  // 0 nothing worked yet, 1 a read worked, 2 given up
  std::uint8_t tries = 3;
};
std::optional<double> read_position(ScrollSystem& sys, platform::PointerPoint centre, Axis axis,
                                    PositionReader& reader);

// ---- moving the document ----

class ScrollWheel {
 public:
  // None (with a warning) when the input synthesis layer cannot start.
  static std::shared_ptr<ScrollWheel> create(ScrollSystem& sys);
  explicit ScrollWheel(std::shared_ptr<platform::PointerInput> input) : input_(std::move(input)) {}
  // Moves the pointer to (x, y) and turns the wheel; positive notches move forward.
  bool scroll_at(std::int32_t x, std::int32_t y, std::int32_t notches, bool horizontal);
  void move_back(std::int32_t x, std::int32_t y);
  platform::PointerInput& input() { return *input_; }

 private:
  std::shared_ptr<platform::PointerInput> input_;
};

struct AxDriver {
  std::optional<double> px_per_unit;
  double step = 0.02;
  double min_step = 0.0005;
  double max_step = 0.5;
  std::uint32_t window = 0;
  std::string path;
  double position = 0;
  double start_position = 0;
  Axis axis = Axis::Vertical;
};

struct WheelDriver {
  std::optional<double> px_per_notch;
  double step = 3.0;
  double min_step = 1.0;
  double max_step = 40.0;
  std::shared_ptr<ScrollWheel> wheel;
  platform::PointerPoint centre;
  std::optional<platform::PointerPoint> pointer;
  std::int32_t net_notches = 0;
  PositionReader reader;
  Axis axis = Axis::Vertical;
};

struct ManualDriver {};

using ScrollDriver = std::variant<AxDriver, WheelDriver, ManualDriver>;

// "no way to post a scroll wheel on this machine" when the wheel cannot be had.
Result<WheelDriver> make_wheel_driver(ScrollSystem& sys, const screen_capture::SourceRect& display,
                                      const NormArea& area, Axis axis);

// ---- the loops ----

struct StepContext {
  NormArea area;                         // normalised to the display
  screen_capture::SourceRect area_rect;  // on the screen
  PixelCrop crop;                        // in frame pixels
  std::uint32_t viewport = 0;            // the crop's length along the axis
  std::optional<WindowBehind> behind;    // at the start; none when not computed
  Axis axis = Axis::Vertical;
};

// The UI trees of the viewports a run walks through, read within a budget of 20 seconds.
class ViewportReader {
 public:
  ViewportReader(std::string source, std::uint32_t width, std::uint32_t height)
      : source_(std::move(source)), width_(width), height_(height) {}
  void read_next(ScrollSystem& sys);
  std::chrono::nanoseconds spent() const { return spent_; }
  std::vector<std::optional<json::Value>> take() && { return std::move(reads_); }
  const std::vector<std::optional<json::Value>>& reads() const { return reads_; }

 private:
  std::string source_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::optional<json::Value>> reads_;
  std::chrono::nanoseconds spent_{0};
};

// One frame of the area as RGBA, turned for horizontal runs. Errors: the capture error's
// text, or "the grab was not BGRA".
Result<Tile> grab_tile(ScrollSystem& sys, const std::string& source, const PixelCrop& crop,
                       bool horizontal);

RunEnd run_auto_steps(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                      stitch::Stitcher& stitcher, Running& running, ScrollDriver& driver,
                      ViewportReader& reader);
RunEnd run_manual_steps(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                        stitch::Stitcher& stitcher, Running& running);

// Puts the document back: the scroll bar to where it started, or the wheel turned back by
// the notches scrolled forward (then the pointer back where it was).
void restore_driver(ScrollSystem& sys, ScrollDriver& driver);
// Wheel runs: corrects what the wheel restore left, by comparing the area with its first
// frame (at most three passes).
void restore_first_screen(ScrollSystem& sys, const std::string& source, const StepContext& ctx,
                          const Tile& first, ScrollDriver& driver);

// The guide's sticky values: a band in percent of the viewport, 0..100.
std::uint32_t percent_of(std::uint32_t rows, std::uint32_t viewport);

}  // namespace orvane::scroll_shot
