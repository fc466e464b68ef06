// Scrolling captures: an area of a display turned into a picture of the whole document
// behind it. The document is moved one step at a time (through its accessibility scroll
// bar, or with the mouse wheel) or by the operator, frames of the area are grabbed and
// stitched into one tall (or wide) picture, and the document is put back where it was.
//
//   scroll_shot::ScrollSystem sys = scroll_shot::system_scroll_system(hub);
//   auto shot = scroll_shot::run_scroll_shot(sys, hub.area<scroll_shot::Running>(),
//                                            "display:123", area, request);
//   if (!shot.ok()) ...;  // the reason, for the log; save the visible area instead
//
// `Running` holds the progress of the one run that may be active; the front end's stop
// command reaches the run through it and the controls HUD reads its snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "stitch/stitch.hpp"

namespace orvane::json {
class Reader;
}
namespace orvane::platform {
class PointerInput;
class ScrollAccess;
}  // namespace orvane::platform
namespace orvane::hub {
class Hub;
}

namespace orvane::scroll_shot {

// ---- the request ----

enum class Method { Ax, Auto, Manual };
enum class Axis { Vertical, Horizontal };

std::string_view wire_name(Method method);  // "ax", "auto", "manual"
std::string_view log_name(Method method);   // "Ax", "Auto", "Manual"
std::string_view wire_name(Axis axis);      // "vertical", "horizontal"

// The `scroll` argument of the finish-capture command.
struct ScrollRequest {
  Method method = Method::Auto;
  // The picked element: "element:window:<n>:<element path>" (required for Ax).
  std::optional<std::string> area;
  Axis axis = Axis::Vertical;
};
// `method` is required; unknown fields are ignored, repeated ones refused.
Status read_json(json::Reader& r, ScrollRequest& out);
Result<ScrollRequest> parse_scroll_request(const json::Value& value);

// The area of a scrolling capture: a rectangle as fractions of its display.
struct NormArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// ---- progress ----

enum class Hint { Scroll, TooFar, TooFarBack, Moved };
std::string_view wire_name(Hint hint);  // "scroll", "tooFar", "tooFarBack", "moved"

// What the controls HUD shows of a run.
struct Progress {
  Method method = Method::Auto;
  std::optional<std::string> area;  // "Scrollable area" or "Page content" (Ax runs)
  std::uint32_t tiles = 1;
  std::uint32_t max_tiles = 40;
  std::uint32_t rows = 0;
  std::optional<double> position;
  std::optional<float> quality;
  std::uint32_t sticky_top = 0;
  std::uint32_t sticky_bottom = 0;
  Axis axis = Axis::Vertical;
  std::optional<Hint> hint;
  bool stopping = false;
};
// {"method", "area", "tiles", "maxTiles", "rows", "position", "quality", "stickyTop",
//  "stickyBottom", "axis", "hint", "stopping"}
json::Value to_json(const Progress& progress);

// The one scrolling capture that may run at a time. Each operation holds the lock for a
// few field reads or writes only.
class Running {
 public:
  // Starts a run: false when one is already active.
  bool begin(Method method, std::optional<std::string> area, std::uint32_t rows, Axis axis);
  // The stitcher's counts and the latest position and quality (active runs only).
  void update(const stitch::Stitcher& stitcher, std::optional<double> position,
              std::optional<float> quality);
  // Asks the active run to stop; nothing when none is active.
  void request_stop();
  bool is_stopping() const;
  // Stores the hint of an active run; true when it changed (the caller refreshes the HUD).
  bool set_hint(std::optional<Hint> hint);
  // Back to no run.
  void finish();
  bool active() const;
  // The progress of the active run (the hint none while stopping), or none.
  std::optional<Progress> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::optional<Progress> run_;
};

// ---- the guide on the scroll-outline surface ----

enum class Go { Down, Hold, Up };

struct ScrollGuide {
  NormArea region;
  Axis axis = Axis::Vertical;
  std::optional<double> covered;  // percent of the viewport in the picture (manual runs)
  bool covered_from_bottom = false;
  std::uint32_t sticky_top = 0;  // percent of the viewport
  std::uint32_t sticky_bottom = 0;
  std::optional<double> position;
  std::optional<Go> go;
};
// {"region": {"x", "y", "width", "height"}, "axis", "covered", "coveredFrom", "stickyTop",
//  "stickyBottom", "position", "go"}
json::Value to_json(const ScrollGuide& guide);

// ---- how a run ends ----

enum class RunEnd { End, Limit, Lost, Full, Cancelled, Moved };
std::string_view log_name(RunEnd end);

// ---- what a run uses of the program and the system ----

// The surfaces that show a run: the controls HUD and the scroll-outline surface, and the
// overlay whose drawing a run must not scroll redactions through.
class ScrollSurfaces {
 public:
  virtual ~ScrollSurfaces() = default;
  // Rebuilds the controls HUD's state (with Running::snapshot) and shows it.
  virtual void refresh_hud() {}
  // The controls HUD follows the source's display, or stops following it.
  virtual void follow_source(const std::string& /*source*/) {}
  virtual void clear_follow() {}
  // Opens the scroll-outline surface over the source's display with the first guide.
  virtual void show_outline(const std::string& /*source*/, const ScrollGuide& /*guide*/) {}
  // Sends the surface a new guide ("overlay-grid:scroll-guide").
  virtual void emit_guide(const ScrollGuide& /*guide*/) {}
  virtual void close_outline() {}
  // While held, the drawing overlays let the pointer and the wheel through to the document
  // (they would take the wheel the run scrolls with, or the operator's); counted.
  virtual void hold_overlay_input(bool /*held*/) {}
  // Whether the source's drawing overlay is up, and the scene drawn on it (none when it
  // did not answer within `wait`).
  virtual bool overlay_visible(const std::string& /*source*/) { return false; }
  virtual std::optional<json::Value> overlay_scene(const std::string& /*source*/,
                                                   std::chrono::milliseconds /*wait*/) {
    return std::nullopt;
  }
};

// Time as a run sees it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;
  virtual base::SystemTime wall_now() = 0;
};
std::shared_ptr<Clock> system_clock();

// A window that lies behind the area of a run.
struct VisibleWindow {
  std::uint32_t id = 0;
  screen_capture::SourceRect rect;
};

struct ScrollSystem {
  // One frame of the source, with the source's capture options (no pointer); errors are
  // the capture interface's display texts, or "no frame captured".
  std::function<Result<screen_capture::ScreenFrame>(const std::string&)> grab;
  // The rectangle of a "display:" source; none for other ids.
  std::function<std::optional<screen_capture::SourceRect>(std::string_view)> display_bounds;
  // The monitor scale at a screen point; none when unknown.
  std::function<std::optional<double>(double, double)> monitor_scale;
  // The visible windows over the source's display, topmost first; none when the source has
  // no display or no window is on it.
  std::function<std::optional<std::vector<VisibleWindow>>(const std::string&)> display_windows;
  // The title and application of a "window:" source.
  std::function<std::optional<std::pair<std::string, std::optional<std::string>>>(std::string_view)>
      window_label;
  // The input synthesis layer for the wheel.
  std::function<Result<std::shared_ptr<platform::PointerInput>>()> pointer_input;
  std::shared_ptr<platform::ScrollAccess> scroll_access;
  // The UI trees of the windows of the source for a picture of that size; none when they
  // cannot be read.
  std::function<std::optional<json::Value>(const std::string&, std::uint32_t, std::uint32_t)>
      read_viewport;
  std::shared_ptr<ScrollSurfaces> surfaces;
  std::shared_ptr<Clock> clock;
};

// The program's own: frames through the Hub's capture interface, the X11 screen, XTest,
// AT-SPI, and the Hub's page events for the guide.
ScrollSystem system_scroll_system(const std::shared_ptr<hub::Hub>& hub);
// The same over a given capture interface, with the given surfaces (none: nothing shown).
ScrollSystem desktop_scroll_system(std::shared_ptr<screen_capture::CaptureBackend> backend,
                                   std::shared_ptr<ScrollSurfaces> surfaces);

// Surfaces that send the guide to the pages as "overlay-grid:scroll-guide" through the Hub.
std::shared_ptr<ScrollSurfaces> hub_scroll_surfaces(const std::shared_ptr<hub::Hub>& hub);

// ---- a run ----

struct PixelCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelCrop&) const = default;
};

// What a run hands to the capture command.
struct ScrollShot {
  stitch::StitchedImage picture;  // turned back for horizontal runs
  // One entry per viewport read, in walk order (empty for reads that did not happen).
  std::vector<std::optional<json::Value>> viewports;
  // Ax runs: the title and application of the picked element's window.
  std::optional<std::pair<std::string, std::optional<std::string>>> window;
  std::string source;  // the source id the run walked
  base::SystemTime capture_time{};
  double scale = 1.0;         // frame pixels per display unit
  double points_scale = 1.0;  // that times the monitor scale
  PixelCrop crop;             // in frame pixels
  std::uint32_t viewport_px = 0;
  Axis axis = Axis::Vertical;
  RunEnd end = RunEnd::End;
};

// Runs a scrolling capture of `area` of a "display:" source. Blocking: run it on a worker
// thread. Errors are the reasons the run could not start; once started, a run always
// returns what it stitched.
Result<ScrollShot> run_scroll_shot(ScrollSystem& sys, Running& running, const std::string& source,
                                   const NormArea& area, const ScrollRequest& request);

// run_scroll_shot for the finish-capture command: a failure is logged ("scroll shot: ...;
// saving the visible area instead") and gives none, upon which the command saves the
// visible area as an ordinary screenshot; `why`, when given, then takes the text that tells
// the user so ("Not scrolled: " and the reason).
std::optional<ScrollShot> scroll_shot_task(ScrollSystem& sys, Running& running,
                                           const std::string& source, const NormArea& area,
                                           const ScrollRequest& request,
                                           std::string* why = nullptr);

// What the user is told of a run that stopped before the end of its document: the end by
// its name, a colon and why ("Lost: ..."); none for a run that reached the end.
std::optional<std::string> stop_text(const ScrollShot& shot);

// The stop command: asks the active run to stop and refreshes the HUD.
void stop_scrolling_capture(Running& running, ScrollSurfaces& surfaces);

}  // namespace orvane::scroll_shot
