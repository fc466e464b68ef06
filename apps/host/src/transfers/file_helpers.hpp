// Small file services of the transfers: pictures for offer previews (thumbnails and pixel
// sizes) and the folder swap that puts a received folder in place of an installed one.
// None of them keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::transfers {

struct Thumbnail {
  std::string bytes;  // a JPEG file's content
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Each file's pixel size, or none for a file that does not read as a picture; in order.
std::vector<std::optional<platform::image_file::PixelSize>> image_dimensions_of_files(
    const std::vector<std::filesystem::path>& paths);
// A JPEG of the picture whose longer side is at most `edge` (never enlarged), made in a
// temporary folder that is removed afterwards; none when it cannot be made.
std::optional<Thumbnail> make_thumbnail(const std::filesystem::path& path, std::uint32_t edge);
// The preview picture of an offered file: a thumbnail of at most 256 pixels a side of an
// image (not an SVG) when it comes to at most 65,536 bytes; none otherwise.
std::optional<Thumbnail> offer_image_preview(const std::filesystem::path& path);

// Puts `from` in the place of `target` (its parents made as needed): the old target is
// renamed aside to ".replaced-<name>" first and removed on success, or renamed back when
// `from` cannot be moved in, whose error is then the answer.
Status replace_folder(const std::filesystem::path& from, const std::filesystem::path& target);

}  // namespace orvane::transfers
