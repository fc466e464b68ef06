// Grabbing a still capture: the clean frame of a source and everything that describes that
// moment (the pointer, the drawing on the source's overlay, the scales, the time, the
// application, title and web address shown, and a background reading of the windows),
// gathered at once before the crop window opens. Only the frame is required; everything
// else is best effort and left out when it cannot be had.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture_editor/finish.hpp"
#include "capture_shot/capture_begin.hpp"
#include "capture_shot/text_reading.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "wiring/slots.hpp"

namespace orvane::capture_edit {

// The pointer's current shape: its key in the cursor shapes, its CSS name and its size
// multiplier.
struct PointerShape {
  std::string id;
  std::optional<std::string> name;
  double scale = 1.0;
};

// What a grab needs of the system; an empty member is a fact that cannot be had.
struct GrabSystem {
  std::function<Result<capture_shot::ScreenFrame>(const std::string& source)> frame;
  // The source's rectangle in screen pixels.
  std::function<std::optional<base::RealRect>(std::string_view source)> rect;
  std::function<std::optional<double>(double x, double y)> monitor_scale;
  std::function<std::optional<std::array<double, 2>>()> pointer;  // screen pixels
  std::function<std::optional<PointerShape>()> cursor_shape;
  std::function<CursorMark()> cursor_style;
  // The overlay's scene ({annotations, mosaics, next, doc, inkScene}), asked with the ink
  // size and the content width; waits at most a second.
  std::function<std::optional<Value>(std::string_view source, std::uint32_t width,
                                     std::uint32_t height, std::optional<double> content_width)>
      overlay_scene;
  // The folder of the drawing's pictures, for image shapes of the ink.
  std::filesystem::path pictures;
  // The capture backend's windows (id, title, app) and the desktop's top-level windows
  // front to back.
  std::function<std::vector<screen_capture::MediaSource>()> source_windows;
  std::function<std::vector<platform::TopLevelWindow>()> top_level_windows;
  std::function<std::optional<std::string>(std::string_view source)> page_url;
  std::function<std::shared_ptr<captures::WindowReaderHandle>(
      const std::string& source, std::uint32_t width, std::uint32_t height)>
      ui_reader;
};

// The pointer's current shape; the owner of the cursor shapes provides it. Without it no
// pointer is recorded.
using CurrentPointerShape = std::function<std::optional<PointerShape>()>;
namespace slots {
extern wiring::Slot<CurrentPointerShape> current_cursor_shape;
}  // namespace slots

// The grab's facts from the desktop: frames from the capture backend, rectangles and
// scales from the displays, the pointer from the pointer input, the overlay's scene through
// the scene requests (a second at most), the page address through the accessibility tree,
// the window reading on its own thread, and the pointer's style from `cursor_style` (the
// capture settings; the default style without it).
GrabSystem desktop_grab_system(std::shared_ptr<screen_capture::CaptureBackend> backend,
                               std::shared_ptr<screen_capture::Displays> displays,
                               std::shared_ptr<platform::PointerInput> pointer,
                               capture_shot::OverlayAccess overlay,
                               capture_shot::WindowReading reading,
                               std::shared_ptr<platform::ax::AxSystem> ax,
                               std::filesystem::path pictures,
                               std::function<CursorMark()> cursor_style = {});

// The grab of `source_id`. Errors: the frame grab's.
Result<CaptureGrab> grab_capture_scene(const GrabSystem& system, const std::string& source_id);

// The application and then the title a capture of the source shows: a window's own, or for a
// display the front-most visible window overlapping it.
std::pair<std::optional<std::string>, std::optional<std::string>> source_title_and_app(
    const GrabSystem& system, std::string_view source_id);

}  // namespace orvane::capture_edit
