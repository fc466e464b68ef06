// The crop windows: one web window (page "crop.html", label "crop:<source>") per source a
// capture offers, on which the user picks a source and a region while a crop episode is
// open. A crop window is made hidden the first time its source is offered and kept: later
// episodes reuse it. It is shown through the surface readiness after "crop:open" and hidden
// (never closed) when capture mode is left.
//
// The crop-surface generation retires stale senders: area and element lists computed for
// an older generation are dropped.
//
// Threads: create, open, clear and the stale sweep run on the main thread (posted jobs);
// the senders run anywhere and only read the generation and emit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hud/pending_capture.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::platform::shell {
class Shell;
class Window;
}  // namespace orvane::platform::shell
namespace orvane::surface {
class SurfaceHost;
}

namespace orvane::hud {

inline constexpr std::string_view kCropPage = "crop.html";
inline constexpr std::string_view kCropTitle = "Select capture";
// The crop windows' place in the surface stacking.
inline constexpr std::int64_t kCropStackingKey = 27;

// "crop:" + the source id.
std::string crop_label(std::string_view source);

// The crop-surface generation of the process (starts at 0).
std::uint64_t current_crop_generation();
// Moves the generation on and answers the new value: a surface brought up for an episode
// keeps it; leaving capture mode retires it so.
std::uint64_t advance_crop_generation();

struct CropOpenEntry {
  std::string source;
  std::optional<base::RealRect> rect;  // a display's bounds in physical pixels
};
struct CropOpenJob {
  std::vector<CropOpenEntry> entries;
  std::uint64_t episode = 0;
  bool recording = false;
  CaptureMode mode = CaptureMode::quick;
};

// The source's crop window, made (hidden) when it does not exist yet, with the capture
// policy, stacking and placement applied; null when it could not be made. Main thread.
std::shared_ptr<platform::shell::Window> create_crop_window(surface::SurfaceHost& host,
                                                            const std::string& source,
                                                            const std::optional<base::RealRect>& rect);
// Opens the job's crop windows while its episode stays open; each gets "crop:open" with
// its view and is shown once its page is ready. Main thread.
void open_crop_window(surface::SurfaceHost& host, const std::shared_ptr<PendingCapture>& pending,
                      const CropOpenJob& job);
// Posts open_crop_window to the main thread; false when it could not be posted.
bool post_open_crop_windows(commands::SharedState& app, CropOpenJob job);

// "crop:areas" with the list to the source's window, when the list is not empty and the
// generation is current.
void send_crop_areas(platform::shell::Shell& shell, std::string_view source,
                     std::uint64_t generation, const json::Value& areas);
// The same with "crop:text" (text true) or "crop:ui".
void send_crop_elements(platform::shell::Shell& shell, std::string_view source,
                        std::uint64_t generation, bool text, const json::Value& elements);
// "crop:frame" with each source's view to its window, in order, stopping at the first
// source without a view (no episode open).
void push_crop_frames(platform::shell::Shell& shell, const PendingCapture& pending,
                      const std::vector<std::string>& sources, bool recording);
// "crop:mode" {"mode"} to every crop window.
void signal_crop_mode(platform::shell::Shell& shell, CaptureMode mode);
// Sends one event to every crop window; from any thread (from the main one at once).
void emit_to_crop_windows(platform::shell::Shell& shell, std::string_view event,
                          const json::Value& payload);
// The labels of the crop windows that exist.
std::vector<std::string> crop_window_labels(const platform::shell::Shell& shell);

// Clears and hides every crop window; with `hand_back`, then gives activation back. Main
// thread.
void clear_crop_windows(surface::SurfaceHost& host, bool hand_back);
// Hides crop windows left up with no episode open (warning per window), then posts one
// hand-back when any was hidden. Main thread.
void clear_stale_crop_windows(surface::SurfaceHost& host, const PendingCapture* pending);

// The monitor a window is on (or the first monitor): position and size in physical pixels
// and its scale factor.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0, scale = 1.0;
  bool operator==(const MonitorRect&) const = default;
};
std::optional<MonitorRect> window_monitor_rect(const platform::shell::Shell& shell,
                                               const platform::shell::Window& window);

// The crop page's own commands' bodies.
// Records the selected source and has every other crop window drop its selection.
void apply_crop_selection(commands::SharedState& app, PendingCapture& pending,
                          const std::string& source);
// Ends the open episode without a capture: its frames' files are deleted, capture mode is
// left and activation handed back.
void cancel_pending_capture(commands::SharedState& app, PendingCapture& pending);

// Deletes the files of frames nobody will use (the image and its ink layer).
void delete_frame_files(const SourceFrames& frames);

namespace slots {
// Leaves capture mode (the capture area's): retires the crop generation, re-registers the
// global shortcuts and posts the job that clears the crop windows, handing activation back
// when asked. Until filled, the generation is retired and the crop windows are cleared.
extern wiring::Slot<std::function<void(commands::SharedState&, bool hand_back)>>
    leave_capture_mode;
// Deletes the temporary files of frames nobody will use (the capture area's). Until filled,
// the frames' image and ink files are deleted.
extern wiring::Slot<std::function<void(SourceFrames)>> discard_capture_frames;
}  // namespace slots

}  // namespace orvane::hud
