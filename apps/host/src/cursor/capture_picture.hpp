// The pointer of a still capture as a picture to lay over it, drawn the way the operator's
// pointer style asks: the registered picture of the shape the pointer showed (texture
// "captured"), the shape's CSS keyword drawn in a colour texture, a pointer plugin's sprite,
// or the default arrow when none of these gives a picture.
#pragma once

#include <optional>
#include <string>

#include "cursor/drawing.hpp"
#include "cursor/pointer_sprites.hpp"
#include "cursor/registry.hpp"

namespace orvane::cursor {

// A recorded pointer and its style.
struct CapturedPointer {
  std::optional<std::string> shape;   // the registry key
  std::optional<std::string> name;    // the CSS keyword
  std::optional<double> shape_scale;  // the shape's size multiplier
  bool off = false;
  std::string texture = "captured";
  double size = 1.0;     // clamped into [0.5, 4]
  double opacity = 1.0;  // clamped into [0.05, 1]
};

// The picture a still pointer lies over and the pointer's place on it, in its pixels.
struct PictureUnderPointer {
  SpriteBackdrop picture;
  double x = 0;
  double y = 0;
};

// Registered pictures larger than this on a side are not drawn from.
inline constexpr std::uint32_t kMaxCapturePointerSide = 4096;

// The pointer drawn at `picture_scale` pixels per point (at least 0.1), hotspot in the
// sprite's pixels. A pointer plugin that samples what lies behind it is drawn over `under`
// when given. None when the style is switched off, or when even the default arrow is too
// small to draw (below 4 pixels tall).
std::optional<CursorBitmap> capture_cursor_picture(const CursorRegistry& registry,
                                                   const CapturedPointer& pointer,
                                                   double picture_scale,
                                                   const PictureUnderPointer* under = nullptr);

}  // namespace orvane::cursor
