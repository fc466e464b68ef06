// The framing picture library: pictures the operator added, copies of the system's
// wallpapers and a copy of the desktop picture, kept in the "framing" folder of the data
// folder with small JPEG previews in its ".previews" folder. Image grounds show them.
//
// Every picture read here is read only as a regular file of at most 64 MiB whose header
// states at most 2^28 pixels (65535 a side); anything else is not decoded. Failures are
// texts for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::platform {
class DesktopPicture;
}

namespace orvane::framing {

inline constexpr std::uint64_t kPictureFileLimit = std::uint64_t(64) << 20;
inline constexpr std::uint64_t kPicturePixelLimit = std::uint64_t(1) << 28;
inline constexpr std::uint32_t kPictureSideLimit = 65535;
inline constexpr std::uint64_t kStorableLimit = 8388608;  // copied as they are below this
inline constexpr std::uint32_t kPreviewEdge = 320;
inline constexpr std::uint32_t kConvertedEdge = 3840;
inline constexpr std::uint32_t kWallpaperMinSide = 1024;

// A stored picture as the page sees it.
struct LibraryPicture {
  std::string id;                    // file name in the folder
  std::string path;                  // full path
  std::string label;                 // file name without extension
  std::optional<std::string> thumb;  // preview path
  std::string version;               // "{size}-{seconds}", or "0"
};
// {"id", "path", "label", "thumb", "version"}.
json::Value library_picture_json(const LibraryPicture& p);

// A system wallpaper on offer.
struct WallpaperEntry {
  std::string id;  // full path
  std::string label;
  std::string thumb;
};
// {"id", "label", "thumb"}.
json::Value wallpaper_entry_json(const WallpaperEntry& w);
// The same, as compact JSON text.
std::string write_wallpaper_entry(const WallpaperEntry& w);

// "png", "jpg" (for jpg and jpeg), "webp" or "gif" for a name with that extension in any
// case; none otherwise.
std::optional<std::string> picture_extension(std::string_view name);
// The picture extension of a file smaller than 8 MiB; none when it must be converted.
std::optional<std::string> storable_extension(const std::filesystem::path& file);
// The stem of a stored picture's name: Unicode letters, digits and "_" kept, anything else
// "-", "-" trimmed at both ends; "picture" when nothing is left.
std::string picture_slug(std::string_view stem);
// The preview's file name: the picture's file name with every character that is not a
// Unicode letter or digit made "-", then "-", the 64-bit FNV-1a of the full path in at least
// 8 lower-case hex digits, and ".jpg".
std::string preview_name(const std::filesystem::path& picture);

// The picture's preview in "<folder>/.previews", made (or remade when older than the
// picture) at most 320 pixels on its longer side; none when it cannot be made.
std::optional<std::filesystem::path> make_library_preview(const std::filesystem::path& folder,
                                                          const std::filesystem::path& picture);
// The record of a file of the folder; none when its name is not valid text.
std::optional<LibraryPicture> framing_picture_record(const std::filesystem::path& folder,
                                                     const std::filesystem::path& file);

// The regular files of the folder, newest first; a missing folder gives none.
std::vector<LibraryPicture> list_framing_pictures(const std::filesystem::path& folder);
// Stores `bytes` (not decoded) under a free name made from `name`.
Result<LibraryPicture> add_framing_picture(const std::filesystem::path& folder,
                                           std::string_view name, std::string_view bytes);
// Deletes the picture named `id`; a name that is not there succeeds. The preview stays.
Status remove_framing_picture(const std::filesystem::path& folder, std::string_view id);

// The wallpapers the system ships: pictures in the "backgrounds" folder (and its sub-folders)
// of each folder of XDG_DATA_DIRS, in that order.
std::vector<std::filesystem::path> system_wallpapers();
// Those at least 1024 pixels a side with a preview, by label.
std::vector<WallpaperEntry> list_framing_wallpapers(const std::filesystem::path& folder);
// Copies one of `system_wallpapers` into the library.
Result<LibraryPicture> add_framing_wallpaper(const std::filesystem::path& folder,
                                             std::string_view id);

// Copies the desktop picture into the library as "desktop.<extension>": the file the
// desktop settings name when it is a regular file, else the root window's picture as
// "desktop.png". Rewritten only when the source changed. None when the desktop has no
// picture.
Result<std::optional<LibraryPicture>> read_desktop_picture(const std::filesystem::path& folder,
                                                           platform::DesktopPicture& desktop);

}  // namespace orvane::framing
