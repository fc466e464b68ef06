// The one rectangle family of the program: a position and a size in one coordinate type.
// Integer rectangles are in device pixels (screens, windows, pictures), real ones in
// pixels that may be fractional (accessibility bounds, scaled sources, window places).
// Areas name their rectangles with aliases of these; records on the wire keep their own
// field names and convert at the boundary.
#pragma once

#include <cstdint>

namespace orvane::base {

template <class T>
struct Rect {
  T x{};
  T y{};
  T width{};
  T height{};
  bool operator==(const Rect&) const = default;
};

using IntRect = Rect<std::int32_t>;     // screen and window pixels, may be negative
using PixelRect = Rect<std::uint32_t>;  // pixels of a picture
using RealRect = Rect<double>;          // fractional pixels

}  // namespace orvane::base
