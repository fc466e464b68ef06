// The screen as a new canvas sees it: the monitor under the pointer (else the one holding
// the point (0, 0)), display rectangles and scales, from the screen system and the pointer.
#pragma once

#include <memory>

#include "capture_editor/canvas.hpp"

namespace orvane::platform {
class ScreenSystem;
class PointerInput;
}  // namespace orvane::platform

namespace orvane::capture_edit {

// Without a pointer the primary monitor is taken.
CanvasDisplays screen_canvas_displays(std::shared_ptr<platform::ScreenSystem> screen,
                                      std::shared_ptr<platform::PointerInput> pointer);

}  // namespace orvane::capture_edit
