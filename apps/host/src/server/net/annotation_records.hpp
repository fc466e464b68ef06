// The "text" and "image" kinds of a capture annotation, as the annotation reader hands them
// over: the annotation's object without its "type" key, or the elements after the tag of its
// array form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::net {

// Typed text placed on a picture.
struct TextAnnotation {
  std::string id;
  std::uint32_t order = 0;       // draw sequence, from 1
  std::array<double, 4> bbox{};  // x, y, w, h of the axis-aligned box it covers
  std::string content;
  std::optional<double> angle;  // degrees, clockwise; none = axis-aligned
  bool operator==(const TextAnnotation&) const = default;
};

// A picture pasted or stamped onto a picture.
struct ImageAnnotation {
  std::string id;
  std::uint32_t order = 0;
  std::array<double, 4> bbox{};
  std::string src;                  // data URL of the picture as drawn
  std::optional<std::string> blob;  // SHA-256 hex of the full picture in the blob store
  std::optional<double> angle;
  bool operator==(const ImageAnnotation&) const = default;
};

// Readers of the two kinds. The array form may leave "angle" (and, for an image, "blob"
// before it) off its end.
Status read_text_annotation(json::Reader& r, TextAnnotation& out);
Status read_image_annotation(json::Reader& r, ImageAnnotation& out);

inline Status read_json(json::Reader& r, TextAnnotation& out) {
  return read_text_annotation(r, out);
}
inline Status read_json(json::Reader& r, ImageAnnotation& out) {
  return read_image_annotation(r, out);
}

}  // namespace orvane::net
