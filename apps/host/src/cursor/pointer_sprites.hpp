// Pointer-plugin cursors outside the live pointer surface: the key that changes whenever a
// style's picture would change (with the hash of the plugins folder tree), and a plugin's
// own icon file, read only from inside that plugin's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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

// A pointer style as a still picture (straight RGBA square, top-left corner at (x, y) of the
// caller's pixel space), drawn by the pointer plugins' renderer with the process-wide pointer
// configuration; plugins are looked for only for a plugin item reference. This machine has
// no GPU, so no cursor sees a backdrop. None while no renderer is there.
struct RenderedPointerSprite {
  std::vector<std::uint8_t> rgba;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t side = 0;
};
std::optional<RenderedPointerSprite> render_pointer_sprite(std::string_view style, double x,
                                                           double y, double scale, double size,
                                                           double time);
// The icon a plugin cursor's manifest names, found among the enabled plugins of the plugins
// folder; none without a folder, a renderer, such a cursor or an icon, or when it did not load
// (logged).
std::optional<CursorIcon> load_cursor_icon(std::string_view reference);

}  // namespace orvane::cursor
