// The content of the scroll test window (scroll_test_window.cpp): a document whose every
// row is distinct, so that a test knows each pixel it should see. For tests only.
#pragma once

#include <array>
#include <cstdint>

namespace orvane::platform::testing {

inline std::uint64_t scroll_content_mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Red, green and blue of the document's pixel at (column, line) along the walk: blocks
// of 8 pixels across each line, every line and block of its own colour. A vertical
// document is drawn with lines as rows; a horizontal one with lines as columns.
inline std::array<std::uint8_t, 3> scroll_content_rgb(std::uint32_t line, std::uint32_t across) {
  const std::uint64_t h = scroll_content_mix(static_cast<std::uint64_t>(line) * 4099 + across / 8);
  return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h >> 16)};
}

}  // namespace orvane::platform::testing
