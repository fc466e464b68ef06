// Fonts of the canvas: the CSS font shorthand and the process-wide registry of fonts loaded
// from bytes, consulted before the system's fonts by every thread that draws text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::canvas {

enum class Slant : uint8_t { upright, italic };

struct FontSpec {
  std::vector<std::string> families;  // in order of preference, aliases already mapped
  float size = 10.0f;                 // pixels
  int32_t weight = 400;
  Slant slant = Slant::upright;
  bool operator==(const FontSpec&) const = default;
};

// Reads a CSS font shorthand ("bold 16px Arial, sans-serif"); never fails.
FontSpec parse_css_font(std::string_view text);

// Adds a TrueType, OpenType or WOFF2 font under `family` (replacing any font registered under
// the same family, compared ignoring ASCII case). False when the bytes are not a usable font.
bool register_font(std::span<const uint8_t> bytes, std::string_view family);

}  // namespace orvane::canvas
