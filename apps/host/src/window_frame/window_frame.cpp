#include "window_frame/window_frame.hpp"

#include <mutex>

#include "orvane/base/log.hpp"
#include "platform/window_frame/memory/memory_frame_colours.hpp"

namespace orvane::window_frame {

namespace {

constexpr std::string_view kFrameTarget = "orvane::window_frame::imp";
constexpr std::string_view kPlatformTarget = "orvane::app_platform::imp";

using platform::window_frame::FrameAttribute;
using platform::window_frame::FrameColours;


bool set(FrameColours& colours, std::uint32_t native, FrameAttribute attribute, Rgb colour) {
  Status st = colours.set_attribute(native, attribute, colour);
  if (!st.ok()) {
    log::emit(log::Level::debug, kFrameTarget, "window-frame: colour refused; system frame stays",
              {{"error", st.error_text()}});
  }
  return st.ok();
}

}  // namespace

namespace slots {
wiring::Slot<std::function<FramePalette()>> frame_palette{"window_frame.frame_palette"};
}  // namespace slots

FramePalette window_frame_palette() {
  const auto f = slots::frame_palette.get();
  return f ? f() : FramePalette{};
}

bool apply_frame_colours(FrameColours& colours, std::uint32_t native, const FramePalette& palette,
                         bool skip_caption) {
  bool any = false;
  if (!skip_caption) any |= set(colours, native, FrameAttribute::caption, palette.caption);
  any |= set(colours, native, FrameAttribute::border, palette.border);
  any |= set(colours, native, FrameAttribute::text, palette.text);
  return any;
}

void apply_window_frame_colour(platform::shell::Window& window, bool skip_caption) {
  apply_window_frame_colour(window, skip_caption, platform::window_frame::system_frame_colours());
}

void apply_window_frame_colour(platform::shell::Window& window, bool skip_caption,
                               const std::shared_ptr<FrameColours>& colours) {
  const FramePalette palette = window_frame_palette();
  const std::uint32_t native = window.native_id();
  if (native == 0 || !palette.available) return;
  if (!apply_frame_colours(*colours, native, palette, skip_caption)) return;
  // Where the system takes the colours, the title text follows the focus.
  window.on_focus_changed([colours, native, palette](bool focused) {
    set(*colours, native, FrameAttribute::text, focused ? palette.text : palette.muted_text);
  });
}

platform::shell::PermissionAnswer camera_grant_answer(
    const platform::shell::PermissionRequest& request, std::string_view own_origin) {
  if (request.kind == platform::shell::PermissionKind::camera && request.origin == own_origin) {
    return platform::shell::PermissionAnswer::allow;
  }
  return platform::shell::PermissionAnswer::default_handling;
}

void grant_webview_camera(platform::shell::Window& window, std::string own_origin) {
  Status st = window.add_permission_handler(
      [origin = std::move(own_origin)](const platform::shell::PermissionRequest& r) {
        return camera_grant_answer(r, origin);
      });
  if (!st.ok()) {
    log::warn(kPlatformTarget, "could not reach the webview to grant it a camera: {}",
              st.error_text());
  }
}

}  // namespace orvane::window_frame
