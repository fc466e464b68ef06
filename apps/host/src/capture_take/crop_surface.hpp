// The crop surface of a capture: one crop window ("crop:" + display id) over every display,
// brought up when a capture session starts and taken down when capture mode ends. The
// process's crop generation (advanced at every bring-up and every leave) ties late work to
// the surface it was meant for: work that carries an older generation is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_shot/regions.hpp"
#include "hud/crop_window.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/json/value.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::platform::shell {
class Shell;
}
namespace orvane::local_input {
class CropWindows;
}
namespace orvane::screen_capture {
class Displays;
}

namespace orvane::capture_take {

inline constexpr std::string_view kCropLabelPrefix = "crop:";


// The shell the crop windows live in (through the surface host); none while it is not up.
std::shared_ptr<platform::shell::Shell> crop_shell(commands::SharedState& app);

// The current crop generation.
std::uint64_t crop_generation();

// The crop windows of `shell` as the pointer follower sees them, the displays found through
// `displays`; every look at a window is posted to the main thread.
std::shared_ptr<local_input::CropWindows> shell_crop_windows(
    std::weak_ptr<platform::shell::Shell> shell,
    std::shared_ptr<screen_capture::Displays> displays);
// Ends the pointer follower of the crop surface now, if one runs (at exit).
void stop_crop_pointer_follow();

// Brings the crop surface up for the open episode `episode` and answers its generation; for
// an episode that is no longer open, nothing happens and the current generation comes back.
std::uint64_t show_crop_surface(commands::SharedState& app, hud::PendingCapture& pending,
                                std::uint64_t episode, const std::vector<std::string>& sources,
                                hud::CaptureMode mode);
// "crop:frame" with each source's description, in order, stopping at the first source that
// has none.
void emit_crop_frames(platform::shell::Shell& shell, const hud::PendingCapture& pending,
                      const std::vector<std::string>& sources, bool recording);
// `event` (null payload) to the crop window of the episode's source, else of `source`.
void signal_crop_window(platform::shell::Shell& shell, const hud::PendingCapture& pending,
                        const std::optional<std::string>& source, std::string_view event);
// Advances the generation, registers the shortcuts again and, on the main thread, clears
// and hides every crop window (then hands activation back when asked).
void leave_capture_mode(commands::SharedState& app, bool hand_back);
// Every crop window gets "crop:clear" and is hidden (main thread).
void clear_crop_windows(platform::shell::Shell& shell);

// "crop:areas" with the areas, only when the list is not empty and `generation` is current.
bool emit_crop_areas(platform::shell::Shell& shell, const std::string& source,
                     std::uint64_t generation, const std::vector<capture_shot::AreaEntry>& areas);
// "crop:ui" (ui true) or "crop:text" with the boxes, under the same rules, and only to a
// crop window that exists.
bool emit_crop_boxes(platform::shell::Shell& shell, const std::string& source,
                     std::uint64_t generation, bool ui, const json::Value& boxes);

}  // namespace orvane::capture_take
