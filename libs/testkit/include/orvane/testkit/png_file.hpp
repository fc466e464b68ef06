// PNG files of 8-bit RGBA pictures (rows packed, straight alpha) in tests: reference pictures
// and pictures written for a person to look at. A test that includes this links orvane_pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::testkit {

inline bool write_png_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                           std::uint32_t width, std::uint32_t height) {
  auto png = pixels::encode_png(rgba, width, height);
  return png.ok() && base::write_file_atomic(path, *png).ok();
}

// None when the file cannot be read or is not a PNG.
inline std::optional<pixels::RgbaPicture> read_png_file(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  return pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace orvane::testkit
