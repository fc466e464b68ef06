// Text of the canvas: fonts resolved from a FontSpec (registered fonts first, then the
// system's through fontconfig), shaping with HarfBuzz (ICU for bidirectional runs) and glyph
// outlines from FreeType. One engine per thread; fonts registered from any thread become
// visible at that thread's next text operation.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "orvane/canvas/font.hpp"
#include "path.hpp"

namespace orvane::canvas::detail {

struct Face;  // one FreeType face of the calling thread's engine

struct GlyphRun {
  std::shared_ptr<Face> face;
  float scale = 1;  // pixels per font unit
  std::vector<uint32_t> glyphs;
  std::vector<Pt> positions;  // relative to the text origin, pixels
};

struct ShapedText {
  std::vector<GlyphRun> runs;
  float width = 0;
  bool has_font = false;  // false when not even a default face could be found
  float ascent = 0;       // of the resolved font: negative, above the baseline
  float descent = 0;      // positive
};

ShapedText shape_text(std::string_view text, const FontSpec& spec);
// Appends the outline of every glyph, placed at (ox, oy) in user space and mapped through `t`.
void append_outlines(const ShapedText& text, float ox, float oy, const Transform& t, Path& out);
// Union of the glyphs' ink boxes relative to the origin: left, top, right, bottom.
std::optional<std::array<float, 4>> ink_bounds(const ShapedText& text);
// Whether a face can be made from these bytes (TrueType, OpenType, WOFF2).
bool font_bytes_usable(const std::vector<uint8_t>& bytes);

}  // namespace orvane::canvas::detail

namespace orvane::canvas::detail {

// The process-wide registry of fonts given as bytes.
uint64_t registry_generation();
// Bytes of the font registered under `family` (ASCII case ignored), or null.
std::shared_ptr<const std::vector<uint8_t>> find_registered(std::string_view family);

}  // namespace orvane::canvas::detail
