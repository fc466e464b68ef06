// The capture session: the main road of a screenshot. Beginning opens a crop episode and
// starts one task that brings the crop surface up, grabs every display with what is drawn
// on it, writes each display's frozen picture (and ink) into the library's ".pending"
// folder and hands the material to the episode; finishing takes the material out and
// saves the chosen area as a capture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture_editor/grab.hpp"
#include "capture_shot/regions.hpp"
#include "capture_shot/visible_windows.hpp"
#include "captures/store.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::hub {
class Hub;
}
namespace orvane::platform::shell {
class Shell;
}

namespace orvane::capture_take {

// What a session uses of the desktop; start-up sets it.
struct SessionSystem {
  capture_edit::GrabSystem grab;
  // This machine's displays ("display:N"), in the display list's order.
  std::function<std::vector<std::string>()> display_sources;
  // The display under the pointer ("display:N"), none when the pointer is on no display.
  std::function<std::optional<std::string>()> display_under_pointer;
  // The text selected in the application in front; none when nothing is selected, when
  // this program is in front, or when it cannot be read. May be empty.
  std::function<std::optional<hud::SelectedText>()> front_selection;
  // The whole text of an element ("window:N" and its path in that window's tree); none for
  // a password field, no text, or an element that is gone.
  std::function<std::optional<std::string>(const std::string& window, const std::string& path)>
      node_text;
  // The other programs' windows on a display ("display:N") that a crop may take, as areas of
  // kind "window", topmost first; empty for another source or a desktop without windows.
  std::function<std::vector<capture_shot::AreaEntry>(const std::string& source)> window_areas;
  // What the members above use by reference.
  std::shared_ptr<void> keep_alive;
};

// The pointer style the capture settings ask for at the moment it is called (the default
// style once the Hub is gone): a grab's `cursor_style`, for the user's captures and the
// agents' screenshots alike.
std::function<capture_edit::CursorMark()> settings_pointer_style(
    const std::shared_ptr<hub::Hub>& hub);

// The sources of `displays` ("display:N"), asked anew at each call, in the display list's
// order: a session system's `display_sources`.
std::function<std::vector<std::string>()> display_sources_of(
    std::shared_ptr<screen_capture::Displays> displays);

// The program's one session system, kept by the Hub.
class CaptureSessions {
 public:
  void configure(SessionSystem system);
  std::shared_ptr<const SessionSystem> system() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const SessionSystem> system_;
};

// Everything one session works with.
struct SessionContext {
  commands::SharedState* app = nullptr;  // none: no crop surface is brought up
  std::shared_ptr<hud::PendingCapture> pending;
  std::optional<captures::CaptureStore> store;
  std::shared_ptr<const SessionSystem> system;
  std::shared_ptr<hub::Hub> hub;                   // may be none
  std::shared_ptr<platform::shell::Shell> shell;  // may be none
};

// Opens an episode in `mode` ("record" becomes "quick" unless screen recording is on) and
// starts its session on the runtime; with an episode open it only changes the mode.
void begin_capture(commands::SharedState& app, hud::CaptureMode mode);

// The session's work, start to end. An error ends the episode (and leaves capture mode when
// it was still the open one); backdrops it wrote are deleted then.
Status run_capture_session(const SessionContext& context, std::uint64_t episode,
                           hud::CaptureMode mode);

// Deletes every frame's backdrop and ink files; failures are ignored.
void discard_capture_frames(hud::SourceFrames frames);

// The areas offered on one display: its saved areas, its remembered last region
// ("recent"), then the windows on it (`window_areas`, when given).
std::vector<capture_shot::AreaEntry> display_area_entries(
    hub::Hub* hub, const std::string& source,
    const std::function<std::vector<capture_shot::AreaEntry>(const std::string&)>& window_areas =
        nullptr);
// The window areas of a display for the crop window: the visible windows at least half on
// it (window_track's rules), as areas of kind "window" in fractions of the display.
std::vector<capture_shot::AreaEntry> window_area_entries(
    const base::RealRect& display, const std::vector<capture_shot::VisibleWindow>& windows);

}  // namespace orvane::capture_take
