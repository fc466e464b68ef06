// What the long-lived framing painters (the editor's clip painter, the preview thread) keep
// between jobs: decoded pictures by file and size, and a fingerprint of the plugins folder
// that tells when the plugin workspace must be made again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::framing {

inline constexpr std::size_t kPictureCacheEntries = 8;

struct PictureCache {
  struct Entry {
    std::optional<canvas::Image> picture;  // none: the file did not decode
    std::optional<std::filesystem::file_time_type> modified;
  };
  std::map<std::pair<std::string, double>, Entry> entries;
};

// A decoded picture from the cache, decoded again when the file's modification time changed;
// a failed decode is remembered too. A ninth picture empties the cache first.
std::optional<canvas::Image> cached_ground_picture(PictureCache& cache,
                                                   const std::filesystem::path& path, double side);

// Changes when a file in the plugins folder is added, removed, renamed, resized or touched:
// the FNV-1a hash of the folder's listing in lowercase hexadecimal; empty when the framing
// folders were never set.
std::string plugins_fingerprint();

}  // namespace orvane::framing
