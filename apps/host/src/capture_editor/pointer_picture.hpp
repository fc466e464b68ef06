// The pointer of a still capture as a picture to lay over it, drawn the way the operator's
// pointer style asks (size 0.5 to 4, opacity 0.05 to 1), at the picture's scale. This build
// holds no pictures of the system's pointer shapes, so every shape is drawn as the default
// arrow; its hotspot is the arrow's tip.
#pragma once

#include <array>
#include <optional>

#include "capture_editor/preview.hpp"

namespace orvane::capture_edit {

// None when the style is switched off. `scale` below 0.1 counts as 0.1.
std::optional<PointerPicture> capture_cursor_picture(const CursorMark& mark,
                                                     std::array<double, 2> at, double scale,
                                                     const RgbaImage& under);

}  // namespace orvane::capture_edit
