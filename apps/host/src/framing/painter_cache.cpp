#include "framing/painter_cache.hpp"

#include <cinttypes>
#include <cstdio>
#include <system_error>

#include "cursor/pointer_sprites.hpp"
#include "framing/still_painter.hpp"

namespace orvane::framing {

std::optional<canvas::Image> cached_ground_picture(PictureCache& cache,
                                                   const std::filesystem::path& path, double side) {
  std::error_code ec;
  std::optional<std::filesystem::file_time_type> modified;
  if (auto t = std::filesystem::last_write_time(path, ec); !ec) modified = t;
  const auto key = std::pair{path.lexically_normal().string(), side};
  if (auto it = cache.entries.find(key);
      it != cache.entries.end() && it->second.modified == modified) {
    return it->second.picture;
  }
  std::optional<canvas::Image> picture = decode_ground_picture(path, side);
  if (cache.entries.size() >= kPictureCacheEntries) cache.entries.clear();
  cache.entries.insert_or_assign(key, PictureCache::Entry{picture, modified});
  return picture;
}

std::string plugins_fingerprint() {
  const FramingFolders* folders = framing_folders();
  if (!folders) return {};
  base::Fnv1a64 hash;
  cursor::list_files_recursive(folders->plugins, 0, hash);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%" PRIx64, hash.value());
  return buf;
}

}  // namespace orvane::framing
