// PNG files of 8-bit pictures. The encoder writes every picture as RGBA (colour type 6),
// opaque ones too, takes RGBA or BGRA rows as they lie in memory (a stride allowed, so
// a rectangle of a larger picture needs no copy), filters each row with the one of PNG's
// five filters whose bytes cost the least (previews take Sub for every row) and deflates the
// scanlines with the library's own encoder (repeats of six bytes or more, as zlib takes for
// filtered data). Where the calling thread may run on several cores a large picture is
// filtered there row by row and deflated in horizontal bands, each starting from the bytes
// before it as its dictionary, the bands' streams one zlib stream (their Adler-32 sums
// combined). The files are standard PNGs, 8 bits per channel, not interlaced, no larger than
// libpng's at its default level.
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

enum class ChannelOrder { rgba, bgra };

// Pixels to encode: `height` rows of `width` four-byte pixels, each row `stride` bytes
// after the one before (0: width × 4).
struct PixelRows {
  std::span<const std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  ChannelOrder order = ChannelOrder::rgba;
};

// How many threads a width × height picture is encoded on with `cores` cores: 1 (the
// one-core form) for small pictures, else up to one a core, at most 8, each taking the
// picture's bands one after another.
unsigned png_encode_bands(std::uint32_t width, std::uint32_t height, unsigned cores);

// Encodes the pixels as an RGBA PNG (colour type 6). Fails when the buffer is too short or a
// side is 0.
Result<std::string> encode_png(const PixelRows& picture,
                               EncodeEffort effort = EncodeEffort::normal);
// The same for width × height RGBA pixels, rows packed.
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
