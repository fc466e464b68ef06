// Pointer-plugin cursors outside the live pointer surface: the key that changes whenever a
// style's picture would change (with the hash of the plugins folder tree), and a plugin's
// own icon file, read only from inside that plugin's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/fnv.hpp"
#include "orvane/base/result.hpp"

namespace orvane::cursor {

// Folds a folder tree (names, sizes, modification times; four levels below `folder`) into
// an FNV-1a 64-bit hash. Unreadable folders and entries are skipped.
void list_files_recursive(const std::filesystem::path& folder, unsigned depth,
                          base::Fnv1a64& hash);

// "" for an empty style, the style for a built-in one; for a plugin item reference
// "<style>|<tree hash>|<values>|<disabled>".
std::string pointer_sprite_key(std::string_view style,
                               const std::optional<std::filesystem::path>& plugins_root,
                               std::string_view values_text,
                               const std::vector<std::string>& disabled);

struct CursorIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::array<double, 2> size_pt{};    // the icon's size in points
  std::array<double, 2> offset_pt{};  // of its top-left corner from the hotspot
};

// The icon file a plugin's manifest names, resolved against the plugin's folder; a path
// that is absolute, or that leads (by "..", or through a link) out of the folder, is refused.
Result<std::filesystem::path> resolve_plugin_icon(const std::filesystem::path& plugin_dir,
                                                  std::string_view icon);
// Reads and decodes that icon; a failure is logged with the cursor's reference and gives none.
std::optional<CursorIcon> load_cursor_icon_file(std::string_view reference,
                                                const std::filesystem::path& plugin_dir,
                                                std::string_view icon,
                                                std::array<double, 2> size_pt,
                                                std::array<double, 2> offset_pt);

// The picture a still pointer lies over, in the caller's pixel space: straight RGBA rows
// without padding, width x height x 4 bytes.
struct SpriteBackdrop {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A pointer style as a still picture (straight RGBA square, top-left corner at (x, y) of the
// caller's pixel space), drawn by the pointer plugins' renderer with the process-wide pointer
// configuration; plugins are looked for only for a plugin item reference. A plugin cursor
// that samples what lies behind it sees the part of `backdrop` around (x, y), once a GPU
// device can draw it. None while no renderer is there.
struct RenderedPointerSprite {
  std::vector<std::uint8_t> rgba;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t side = 0;
};
std::optional<RenderedPointerSprite> render_pointer_sprite(std::string_view style, double x,
                                                           double y, double scale, double size,
                                                           double time,
                                                           const SpriteBackdrop* backdrop = nullptr);
// The part of `picture` a sampling cursor at (x, y) may reach: 576 x scale x max(size, 1)
// pixels on every side, cut to the picture; {left, top, right, bottom}, or none when empty.
std::optional<std::array<std::int64_t, 4>> sprite_backdrop_crop(const SpriteBackdrop& picture,
                                                                double x, double y, double scale,
                                                                double size);
// The icon a plugin cursor's manifest names, found among the enabled plugins of the plugins
// folder; none without a folder, a renderer, such a cursor or an icon, or when it did not load
// (logged).
std::optional<CursorIcon> load_cursor_icon(std::string_view reference);

}  // namespace orvane::cursor
