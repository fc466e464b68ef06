// Test helper: PNG files in and out (straight-alpha RGBA).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::canvas::testing {

struct RgbaImage {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

std::optional<RgbaImage> decode_png(const std::vector<uint8_t>& bytes);
bool write_png(const std::string& path, const RgbaImage& img);

}  // namespace orvane::canvas::testing
