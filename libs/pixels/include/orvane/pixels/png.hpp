// PNG files of 8-bit RGBA pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::pixels {

// `fast` trades file size for speed (previews); everything else uses `normal`.
enum class EncodeEffort { fast, normal };

// Encodes width × height RGBA pixels (rows packed, four bytes per pixel) as a PNG of colour
// type RGBA, 8 bits per channel. Fails when the buffer is too short or a side is 0.
Result<std::string> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, EncodeEffort effort = EncodeEffort::normal);

struct RgbaPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes a PNG into 8-bit RGBA (any colour type is converted). None when the bytes are not
// a PNG, or when the decoded picture would exceed `max_bytes`.
std::optional<RgbaPicture> decode_png(std::span<const std::uint8_t> bytes,
                                      std::size_t max_bytes = std::size_t(64) << 20);

}  // namespace orvane::pixels
