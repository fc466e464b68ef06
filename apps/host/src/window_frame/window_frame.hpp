// Two small services for the program's own windows: frame colours that follow the front
// end's theme (where the system draws frame colours of the program's; X11 window managers
// do not, so here the frame keeps the system's look), and the camera grant, with which a
// page of the program's own origin gets the camera without a prompt.
//
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"
#include "platform/window_frame/window_frame.hpp"
#include "wiring/slots.hpp"

namespace orvane::window_frame {

using platform::window_frame::Rgb;

// The theme's frame colours; computed by the theme's owner once per process.
struct FramePalette {
  bool available = false;
  Rgb caption;     // the title bar: "--background"
  Rgb text;        // the title text with the focus: "--foreground"
  Rgb muted_text;  // the title text without it: "--muted-foreground"
  Rgb border;      // "--border" composited over "--background"
};

// The theme's owner provides its palette; until then the palette is not available and no
// colour is applied.
namespace slots {
extern wiring::Slot<std::function<FramePalette()>> frame_palette;
}  // namespace slots
FramePalette window_frame_palette();

// Caption (unless skipped), border and text colour of one native window; each refusal is
// logged at debug level and the other calls still run. Answers whether any was taken.
bool apply_frame_colours(platform::window_frame::FrameColours& colours, std::uint32_t native_window,
                         const FramePalette& palette, bool skip_caption);

// Colours one window of the shell with the palette; with the colours taken, the title text
// then follows the window's focus. Does nothing without a native window or a palette.
void apply_window_frame_colour(platform::shell::Window& window, bool skip_caption);
void apply_window_frame_colour(
    platform::shell::Window& window, bool skip_caption,
    const std::shared_ptr<platform::window_frame::FrameColours>& colours);

// Allow for a camera request of a page of `own_origin`; every other request is left to the
// web view's own handling.
platform::shell::PermissionAnswer camera_grant_answer(
    const platform::shell::PermissionRequest& request, std::string_view own_origin);
// Installs that answer on the window's web view; a window whose web view cannot be reached
// is logged ("could not reach the webview to grant it a camera: ...").
void grant_webview_camera(platform::shell::Window& window, std::string own_origin);

}  // namespace orvane::window_frame
