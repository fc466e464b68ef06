// Cursor pictures for the pages, the overlay bundle and the capture editor: a cursor shape
// (a registry key) in a texture ("captured", a colour, or a pointer-plugin cursor) as a PNG
// data URL with a box in units of the nominal cursor height (20 points) and a hotspot as
// fractions of the box. Also the records these pictures travel in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cursor/drawing.hpp"
#include "cursor/pointer_sprites.hpp"
#include "cursor/registry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::cursor {

inline constexpr double kNominalHeightPt = 20.0;
inline constexpr double kSpritePixelsPerUnit = 88.0;

struct Sprite {
  std::string png;  // "data:image/png;base64,..."
  std::array<double, 2> box{};
  std::array<double, 2> hotspot{};
  bool captured = false;
};
struct Texture {
  std::string id;
  std::string label;  // written, never read
  std::optional<Sprite> sprite;
};
struct Catalog {
  double nominal_height = kNominalHeightPt;
  std::vector<Texture> textures;
};

json::Value write_sprite(const Sprite& sprite);
json::Value write_texture(const Texture& texture);
json::Value write_catalog(const Catalog& catalog);
Result<Sprite> read_sprite(std::string_view text);
Result<Catalog> read_catalog(std::string_view text);

struct TextureRow {
  std::string_view id;
  std::string_view label;
};
inline constexpr TextureRow kCapturedTexture{"captured", "As captured"};
inline constexpr TextureRow kPluginTexture{"arrowhead", "Arrowhead"};

namespace choice {
struct Procedural {
  std::string keyword;
};
struct Captured {
  std::string key;
  Meta meta;
};
struct Default {};
struct Plugin {
  std::string cursor;
};
}  // namespace choice
using TextureChoice =
    std::variant<choice::Procedural, choice::Captured, choice::Default, choice::Plugin>;

// 1 to 128 bytes, not "." or "..", without '/', '\', ':' or NUL.
bool is_plain_plugin_name(std::string_view text);

std::optional<std::string> png_data_url(const CursorBitmap& bitmap);
CursorBitmap crop_to_content(const CursorBitmap& bitmap);

std::optional<Sprite> procedural_sprite(std::string_view texture, std::string_view keyword);
Sprite captured_sprite(std::string_view png, const Meta& meta);
std::optional<Sprite> system_cursor_sprite(const SystemCursor& cursor);
// A pointer style drawn as a still picture: a square of straight RGBA pixels whose top-left
// corner lies at (x, y) of the caller's pixel space.
struct PointerSpriteImage {
  std::vector<std::uint8_t> rgba;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t side = 0;
};
// (style, hotspot x, y, pixels per point, size, time, the picture under it or null) -> the
// picture, or none.
using PointerSpriteRenderer = std::function<std::optional<PointerSpriteImage>(
    std::string_view style, double x, double y, double scale, double size, double time,
    const SpriteBackdrop* backdrop)>;
// A plugin cursor's own icon by item reference, or none.
using CursorIconLoader = std::function<std::optional<CursorIcon>(std::string_view reference)>;
namespace slots {
// Filled by the pointer renderer; unfilled, plugin cursors have no picture and callers take
// their fallbacks.
extern wiring::Slot<PointerSpriteRenderer> pointer_sprite_renderer;
// Filled by the plugin runtime; unfilled, no plugin cursor has an icon.
extern wiring::Slot<CursorIconLoader> cursor_icon_loader;
}  // namespace slots

// Pointer-plugin cursors, rendered once per sprite key and kept for the process.
std::optional<Sprite> plugin_sprite(std::string_view cursor_name);
std::optional<Sprite> plugin_icon_sprite(std::string_view cursor_name);

TextureChoice resolve_cursor_texture(const CursorRegistry& registry,
                                     const std::optional<std::string>& shape,
                                     std::string_view texture);
std::optional<Sprite> sprite_for_shape(const CursorRegistry& registry,
                                       const std::optional<std::string>& shape,
                                       std::string_view texture);
// The texture picker: "captured" (when there is a shape, or the system cursor shows), the
// six colours, "arrowhead"; with a filter only the entry of that id.
Catalog cursor_texture(CursorRegistry& registry, platform::CursorService* service,
                       const std::optional<std::string>& shape,
                       const std::optional<std::string>& filter);

// The `cursor_icons` entries of the kinds that name plugin cursors: {kind: {icon, sprite}}.
json::Value cursor_icons(const std::vector<std::string>& kinds);
// The `cursor_sprites` answer: {shape: sprite or null}.
json::Value cursor_sprites(const CursorRegistry& registry, const std::vector<std::string>& shapes,
                           std::string_view texture);

}  // namespace orvane::cursor
