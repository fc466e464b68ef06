// Picture files on disk: the pixel size of a picture without decoding its pixels, and any
// picture the system can decode turned into a JPEG no larger than a given edge, upright by
// its EXIF orientation and in sRGB colours.
//
// The linux implementation decodes with gdk-pixbuf, converts colours with Little CMS and
// encodes with libjpeg-turbo. Link orvane_platform_image_file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform::image_file {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The stored size of the picture's first frame, before any EXIF orientation.
Result<PixelSize> image_file_dimensions(const std::filesystem::path& path);

// The size a picture of `size` takes when its longer side is brought down to `edge`: never
// enlarged, each side rounded half away from zero and at least 1.
PixelSize fitted_size(PixelSize size, std::uint32_t edge);

// Decodes `source`, turns it upright, scales it to fit `edge`, converts it to sRGB and
// writes it to `target` as a JPEG (written whole, then renamed into place). Transparent
// pixels come out black: the alpha is multiplied in and dropped. Fails with "<source> could
// not be converted (<reason>)" and writes nothing, or with "writing <target>: <reason>".
Status transcode_image_file(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::uint32_t edge);

// Tightly packed 8-bit RGB rows (width × height × 3 bytes) as a baseline JPEG of `quality`
// (1 … 100) with 4:2:0 chroma. Fails when the bytes are too few or the encoder refuses.
Result<std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                    std::uint32_t height, int quality);

// A picture decoded to 8-bit straight RGBA rows.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes the picture in `bytes` by the format its content shows. A picture wider or taller
// than `max_side` is refused from its header, before its pixels are decoded ("the picture is
// WxH, larger than N a side"); other failures carry the decoder's text.
Result<DecodedPicture> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                            std::uint32_t max_side);

}  // namespace orvane::platform::image_file
