// The capture engine beneath the capture interface: the capture targets, the capturer
// that turns one target into a run of engine frames, the single picture and the
// support check, over one screen service.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/frame.hpp"
#include "platform/screen/screen.hpp"

namespace orvane::screen_capture {

// What a capturer is built from.
struct CapturerOptions {
  CaptureTarget target;
  bool cursor = false;  // draw the pointer (displays only)
  // Handed on from CaptureOptions. The capturer reads frames at `fps` and acts on
  // nothing else here.
  std::uint32_t fps = 0;
  bool nv12 = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> output_size;
  std::vector<std::uint32_t> exclude_windows;
  bool compose = false;       // single pictures: see CaptureOptions::compose
  bool padded = false;        // streams: see CaptureOptions::padded
  bool changes_only = false;  // streams: see CaptureOptions::changes_only
};

// The target a top-level window makes, or none when it is not capturable: hidden, a
// tool window (menus, tooltips, utility palettes and the like) or one of this process.
std::optional<CaptureTarget> window_capture_target(const platform::TopLevelWindow& window);

// The options of a capture of `target`: the pointer only when asked for and the target
// is a display; the rest handed on.
CapturerOptions capturer_options(const CaptureTarget& target, const CaptureOptions& options);

// The engine's answer when it gives no single picture.
class EngineError {
 public:
  enum class Kind {
    NotSupported,  // "Screen capturing is not supported"
    Unavailable,   // "one-shot screenshot is unavailable on this OS"
    Failed,        // the reading failed; its text
  };
  explicit EngineError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string text() const;

 private:
  Kind kind_;
  std::string detail_;
};

// This program's own windows that single pictures of a display leave out. X11 cannot
// keep a window out of a picture, so a single picture hides them for the moment it reads
// the screen and shows them again; streams show them.
class ExcludedSurfaces {
 public:
  // Hides windows for a picture and shows them again. The program installs one that
  // works on its UI thread; without one the screen service hides them itself.
  class Withdrawer {
   public:
    virtual ~Withdrawer() = default;
    // Answers the windows it hid.
    virtual std::vector<std::uint32_t> withdraw(const std::vector<std::uint32_t>& windows) = 0;
    virtual void restore(const std::vector<std::uint32_t>& windows) = 0;
  };

  void add(std::uint32_t window);
  void remove(std::uint32_t window);
  std::vector<std::uint32_t> windows() const;
  void set_withdrawer(std::shared_ptr<Withdrawer> withdrawer);
  std::shared_ptr<Withdrawer> withdrawer() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::uint32_t> windows_;
  std::shared_ptr<Withdrawer> withdrawer_;
};

class CaptureEngine;

// One target turned into engine frames: built, started (a thread reads the target at
// the asked rate into a queue, or, for changes only, as it is drawn on, at most at that
// rate), then stopped. Serves one stream.
class Capturer {
 public:
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Opens the target and starts the frames; fails when the target cannot be read.
  Status start();

  enum class Wait { frame, timed_out, closed };
  struct Next {
    Wait wait = Wait::timed_out;
    std::optional<EngineFrame> frame;
  };
  // The next frame in arrival order, waiting at most `timeout`; `closed` once no frame
  // can come any more (stopped, or the window is gone).
  Next next_frame(std::chrono::milliseconds timeout);

  // Ends the reading thread and waits for it.
  void stop();

  const CapturerOptions& options() const;
  // The area read: a display's rectangle on the screen, or (0, 0, width, height) of a
  // window's outer rectangle, fixed when the capturer was built.
  platform::ScreenRect area() const;

 private:
  friend class CaptureEngine;
  struct State;
  explicit Capturer(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

class CaptureEngine {
 public:
  explicit CaptureEngine(std::shared_ptr<platform::ScreenSystem> screen);

  platform::ScreenSystem& screen() const { return *screen_; }
  Displays& displays() { return displays_; }
  ExcludedSurfaces& excluded_surfaces() { return excluded_; }

  // Whether the screen can be captured; asked afresh on every call.
  bool is_capture_supported();

  // Every display, then every capturable window: visible top-level windows of other
  // programs that are not tool windows (menus, tooltips, utility palettes and the like).
  // Built anew on every call. Fails with "Failed to enumerate monitors" or "Failed to
  // enumerate windows".
  Result<std::vector<CaptureTarget>> list_capture_targets();
  Result<std::vector<CaptureTarget>> list_display_targets();
  Result<std::vector<CaptureTarget>> list_window_targets();
  // The targets among which `id` can be found: the displays for a "display:" id, the one
  // window for a "window:" id.
  std::vector<CaptureTarget> targets_for_id(std::string_view id);
  // The size of a target in pixels (a window's outer rectangle; 0 x 0 for a window that
  // is gone), or none when a display cannot be measured.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size(const CaptureTarget& target);

  // Fails with "Screen capturing is not supported".
  Result<std::unique_ptr<Capturer>> build_capturer(CapturerOptions options);

  // One picture of the target, read at once. For a display, this program's excluded
  // surfaces are hidden while it is read.
  std::variant<EngineFrame, EngineError> one_shot_screenshot(CapturerOptions options);

 private:
  std::optional<platform::ScreenRect> measure(const CaptureTarget& target);

  std::shared_ptr<platform::ScreenSystem> screen_;
  Displays displays_;
  ExcludedSurfaces excluded_;
};

// The engine of this computer's screen (X11), shared by the whole process.
std::shared_ptr<CaptureEngine> system_capture_engine();

// The capture stream: resolves the id again, builds and starts a capturer and hands its
// frames to the sink until the sink declines, the stop flag is set or no frame can come.
// Runs on the calling thread (the backend's "orvane-capture-raw").
void start_capture_stream(CaptureEngine& engine, std::string source_id, CaptureOptions options,
                          FrameSink sink, StopFlag stop);

// The displays as source records, laid out in logical units from how they touch.
std::vector<MediaSource> display_sources(CaptureEngine& engine);
// The windows a user would pick as source records.
std::vector<MediaSource> window_sources(CaptureEngine& engine);

}  // namespace orvane::screen_capture
