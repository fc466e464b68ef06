// Picture files of the formats people paste and drop: PNG, JPEG, WebP and GIF, decoded to
// 8-bit straight RGBA by the format their first bytes show. An animated WebP or GIF gives
// its first frame. A picture whose header states a size above the limit is refused before
// any pixel memory is taken; damaged or cut-off files are refused, never half read.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::pixels {

enum class ImageFormat { png, jpeg, webp, gif };

// The format the bytes begin with, or none.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);
std::string_view image_format_name(ImageFormat format);  // "PNG", "JPEG", "WebP", "GIF"

// Decodes the picture. Refusals: "not a PNG, JPEG, WebP or GIF picture", "the <format>
// picture is WxH, larger than allowed" (its RGBA pixels would exceed `max_bytes`), or
// "decoding <format>: <reason>".
Result<RgbaPicture> decode_image(std::span<const std::uint8_t> bytes,
                                 std::size_t max_bytes = std::size_t(64) << 20);

}  // namespace orvane::pixels
