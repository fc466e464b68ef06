// Test helper: straight-alpha RGBA pictures read from and written to PNG files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::draw::testing {

struct RgbaPicture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

std::optional<RgbaPicture> read_png(const std::string& path);
bool write_png(const std::string& path, const RgbaPicture& picture);

}  // namespace orvane::draw::testing
