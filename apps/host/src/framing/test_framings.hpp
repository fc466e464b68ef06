// Framings the painters' tests share.
#pragma once

#include <string_view>

#include "orvane/json/value.hpp"

namespace orvane::framing::testing {

// A mat of solid ground with a margin of 0.05 around a macos window frame: a 400 x 300
// picture at scale 1 sits at (15, 51) of a 430 x 366 artifact.
inline constexpr std::string_view kFramed = R"({"root": {"kind": "mat", "margin": 0.05,
    "fill": {"kind": "solid", "color": "#2040c0"},
    "children": [{"kind": "frame", "id": "macos", "children": [{"kind": "image"}]}]}})";

inline json::Value spec_of(std::string_view text) {
  return json::parse(text).value();
}

}  // namespace orvane::framing::testing
