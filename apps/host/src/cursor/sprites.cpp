#include "cursor/sprites.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "native_surfaces/pointer_config.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {

Status read_json(json::Reader& r, Sprite& out) {
  return r.read_record(
      "struct Sprite",
      {json::required("png", out.png), json::required("box", out.box),
       json::required("hotspot", out.hotspot), json::defaulted("captured", out.captured)});
}
Status read_json(json::Reader& r, Texture& out) {
  return r.read_record("struct Texture",
                       {json::required("id", out.id), json::optional("sprite", out.sprite)});
}
Status read_json(json::Reader& r, Catalog& out) {
  return r.read_record("struct Catalog", {json::required("nominalHeight", out.nominal_height),
                                          json::required("textures", out.textures)});
}

namespace {

json::Value pair_value(const std::array<double, 2>& v) {
  return json::Value::array({v[0], v[1]});
}

Sprite sprite_of(std::string png, const CursorBitmap& b, double pixels_per_unit) {
  return Sprite{std::move(png),
                {b.width / pixels_per_unit, b.height / pixels_per_unit},
                {b.hot_x / b.width, b.hot_y / b.height},
                false};
}

bool any_alpha(const std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0) return true;
  }
  return false;
}

std::string data_url(std::string_view png) {
  return "data:image/png;base64," + base::base64_encode(png);
}

}  // namespace

json::Value write_sprite(const Sprite& s) {
  json::Value o = json::Value::object();
  o["png"] = s.png;
  o["box"] = pair_value(s.box);
  o["hotspot"] = pair_value(s.hotspot);
  o["captured"] = s.captured;
  return o;
}

json::Value write_texture(const Texture& t) {
  json::Value o = json::Value::object();
  o["id"] = t.id;
  o["label"] = t.label;
  o["sprite"] = t.sprite ? write_sprite(*t.sprite) : json::Value(nullptr);
  return o;
}

json::Value write_catalog(const Catalog& c) {
  json::Value o = json::Value::object();
  o["nominalHeight"] = c.nominal_height;
  json::Value list = json::Value::array();
  for (const auto& t : c.textures) list.push_back(write_texture(t));
  o["textures"] = std::move(list);
  return o;
}

Result<Sprite> read_sprite(std::string_view text) {
  Sprite out;
  ORVANE_TRY(json::decode_text(text, [&](json::Reader& r) { return read_json(r, out); }));
  return out;
}

Result<Catalog> read_catalog(std::string_view text) {
  Catalog out;
  ORVANE_TRY(json::decode_text(text, [&](json::Reader& r) { return read_json(r, out); }));
  return out;
}

bool is_plain_plugin_name(std::string_view t) {
  if (t.empty() || t.size() > 128 || t == "." || t == "..") return false;
  return t.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::string> png_data_url(const CursorBitmap& b) {
  auto png = pixels::encode_png(b.rgba, b.width, b.height);
  if (!png.ok()) return std::nullopt;
  return data_url(png.value());
}

CursorBitmap crop_to_content(const CursorBitmap& b) {
  std::uint32_t x0 = b.width, y0 = b.height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < b.height; ++y) {
    for (std::uint32_t x = 0; x < b.width; ++x) {
      if (b.rgba[(std::size_t(y) * b.width + x) * 4 + 3] == 0) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  if (x1 == 0) return b;
  const auto hx =
      static_cast<std::uint32_t>(std::clamp(b.hot_x, 0.0, static_cast<double>(b.width)));
  const auto hy =
      static_cast<std::uint32_t>(std::clamp(b.hot_y, 0.0, static_cast<double>(b.height)));
  const std::uint32_t left = std::min(x0, hx), right = std::min(b.width, std::max(x1, hx + 1));
  const std::uint32_t top = std::min(y0, hy), bottom = std::min(b.height, std::max(y1, hy + 1));
  CursorBitmap out;
  out.width = right - left;
  out.height = bottom - top;
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const auto* from = b.rgba.data() + (std::size_t(top + y) * b.width + left) * 4;
    std::copy(from, from + std::size_t(out.width) * 4,
              out.rgba.data() + std::size_t(y) * out.width * 4);
  }
  out.hot_x = b.hot_x - left;
  out.hot_y = b.hot_y - top;
  return out;
}

std::optional<Sprite> procedural_sprite(std::string_view texture, std::string_view keyword) {
  auto bitmap = draw_cursor_sprite(texture, 1.0, keyword, kSpritePixelsPerUnit);
  if (!bitmap) return std::nullopt;
  auto url = png_data_url(*bitmap);
  if (!url) return std::nullopt;
  return sprite_of(std::move(*url), *bitmap, kSpritePixelsPerUnit);
}

Sprite captured_sprite(std::string_view png, const Meta& meta) {
  const Sprite plain{data_url(png),
                     {meta.size_pt[0] / kNominalHeightPt, meta.size_pt[1] / kNominalHeightPt},
                     meta.hotspot,
                     true};
  auto decoded =
      pixels::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!decoded || decoded->width == 0 || decoded->height == 0) return plain;
  const CursorBitmap whole{std::move(decoded->pixels), decoded->width, decoded->height,
                           meta.hotspot[0] * decoded->width, meta.hotspot[1] * decoded->height};
  const CursorBitmap cropped = crop_to_content(whole);
  if (cropped.width == whole.width && cropped.height == whole.height) return plain;
  auto url = png_data_url(cropped);
  if (!url) return plain;
  return Sprite{std::move(*url),
                {meta.size_pt[0] * cropped.width / whole.width / kNominalHeightPt,
                 meta.size_pt[1] * cropped.height / whole.height / kNominalHeightPt},
                {cropped.hot_x / cropped.width, cropped.hot_y / cropped.height},
                true};
}

std::optional<Sprite> system_cursor_sprite(const SystemCursor& cursor) {
  auto normal = normalise_cursor_picture(cursor, {});
  if (!normal) return std::nullopt;
  auto png = pixels::encode_png(normal->pixels, normal->width, normal->height);
  if (!png.ok()) return std::nullopt;
  return captured_sprite(png.value(), Meta{normal->name, normal->size_pt, normal->hotspot});
}

namespace slots {
wiring::Slot<PointerSpriteRenderer> pointer_sprite_renderer{"cursor.pointer_sprite_renderer"};
wiring::Slot<CursorIconLoader> cursor_icon_loader{"cursor.cursor_icon_loader"};
}  // namespace slots

namespace {

struct RenderedPluginSprite {
  std::optional<Sprite> sprite;
  bool visible = false;
};
struct PluginSpriteCaches {
  std::mutex a_mu;
  std::map<std::string, RenderedPluginSprite, std::less<>> a;
  std::mutex b_mu;
  std::map<std::string, std::optional<Sprite>, std::less<>> b;
};
PluginSpriteCaches& plugin_caches() {
  static PluginSpriteCaches* c = new PluginSpriteCaches();  // lives until the process ends
  return *c;
}

std::string plugin_cache_key(std::string_view name) {
  const auto config = native_surfaces::pointer_config();
  std::optional<std::filesystem::path> root;
  if (config.plugins_root) root = config.plugins_root->path;
  return pointer_sprite_key(name, root, config.values_text, config.disabled);
}

RenderedPluginSprite render_plugin_sprite(std::string_view name) {
  const PointerSpriteRenderer render = slots::pointer_sprite_renderer.get();
  if (!render) return {};
  constexpr double kAt = 352;
  auto tile = render(name, kAt, kAt, 4.4, 1.0, 1.0, nullptr);
  if (!tile || tile->side == 0 || tile->rgba.size() < std::size_t(tile->side) * tile->side * 4)
    return {};
  const CursorBitmap whole{std::move(tile->rgba), tile->side, tile->side, kAt - double(tile->x),
                           kAt - double(tile->y)};
  const CursorBitmap cropped = crop_to_content(whole);
  bool visible = false;
  for (std::size_t i = 3; i < cropped.rgba.size() && !visible; i += 4)
    visible = cropped.rgba[i] >= 9;
  auto url = png_data_url(cropped);
  if (!url) return {std::nullopt, visible};
  return {sprite_of(std::move(*url), cropped, kSpritePixelsPerUnit), visible};
}

RenderedPluginSprite cached_plugin_sprite(std::string_view name) {
  PluginSpriteCaches& c = plugin_caches();
  const std::string key = plugin_cache_key(name);
  {
    std::lock_guard lock(c.a_mu);
    if (auto it = c.a.find(key); it != c.a.end()) return it->second;
  }
  RenderedPluginSprite made = render_plugin_sprite(name);
  std::lock_guard lock(c.a_mu);
  c.a[key] = made;
  return made;
}

}  // namespace

std::optional<Sprite> plugin_sprite(std::string_view name) {
  return cached_plugin_sprite(name).sprite;
}

std::optional<Sprite> plugin_icon_sprite(std::string_view name) {
  PluginSpriteCaches& c = plugin_caches();
  const std::string key = plugin_cache_key(name);
  std::optional<std::optional<Sprite>> hit;
  {
    std::lock_guard lock(c.b_mu);
    if (auto it = c.b.find(key); it != c.b.end()) hit = it->second;
  }
  if (!hit) {
    std::optional<Sprite> icon;
    const CursorIconLoader load = slots::cursor_icon_loader.get();
    if (auto loaded = load ? load(name) : std::nullopt) {
      const auto [sw, sh] = loaded->size_pt;
      auto png = pixels::encode_png(loaded->rgba, loaded->width, loaded->height);
      if (sw > 0 && sh > 0 && png.ok()) {
        icon = Sprite{data_url(png.value()),
                      {sw / kNominalHeightPt, sh / kNominalHeightPt},
                      {-loaded->offset_pt[0] / sw, -loaded->offset_pt[1] / sh},
                      false};
      }
    }
    std::lock_guard lock(c.b_mu);
    c.b[key] = icon;
    hit = icon;
  }
  if (*hit) return *hit;
  RenderedPluginSprite drawn = cached_plugin_sprite(name);
  if (drawn.visible) return drawn.sprite;
  return std::nullopt;
}

TextureChoice resolve_cursor_texture(const CursorRegistry& registry,
                                     const std::optional<std::string>& shape,
                                     std::string_view texture) {
  if (texture == "arrowhead") return choice::Plugin{"arrowhead"};
  if (const auto slash = texture.find('/');
      slash != std::string_view::npos && is_plain_plugin_name(texture.substr(0, slash))) {
    return choice::Plugin{std::string(texture)};
  }
  if (shape) {
    if (auto meta = registry.lookup(*shape)) {
      if (meta->name && texture != "captured" && build_cursor_shape(*meta->name)) {
        return choice::Procedural{*meta->name};
      }
      return choice::Captured{*shape, *meta};
    }
  }
  return choice::Default{};
}

std::optional<Sprite> sprite_for_shape(const CursorRegistry& registry,
                                       const std::optional<std::string>& shape,
                                       std::string_view texture) {
  const TextureChoice picked = resolve_cursor_texture(registry, shape, texture);
  std::optional<Sprite> out;
  if (const auto* plugin = std::get_if<choice::Plugin>(&picked)) {
    out = plugin_sprite(plugin->cursor);
  } else if (const auto* captured = std::get_if<choice::Captured>(&picked)) {
    if (auto png = registry.read_shape_file(captured->key))
      out = captured_sprite(*png, captured->meta);
  } else if (const auto* drawn = std::get_if<choice::Procedural>(&picked)) {
    out = procedural_sprite(texture, drawn->keyword);
  } else {
    out = procedural_sprite(texture, "default");
  }
  if (!out) out = procedural_sprite(texture, "default");
  return out;
}

Catalog cursor_texture(CursorRegistry& registry, platform::CursorService* service,
                       const std::optional<std::string>& shape,
                       const std::optional<std::string>& filter) {
  std::optional<SystemCursor> system;
  if (!shape && service != nullptr) system = read_system_cursor(*service);
  const bool offer_captured = shape.has_value() || (system && any_alpha(system->pixels));
  std::vector<TextureRow> rows;
  if (offer_captured) rows.push_back(kCapturedTexture);
  for (const auto& c : kColourTextures) rows.push_back({c.id, c.label});
  rows.push_back(kPluginTexture);

  Catalog out;
  for (const auto& row : rows) {
    if (filter && *filter != row.id) continue;
    Texture t{std::string(row.id), std::string(row.label), std::nullopt};
    if (row.id == kCapturedTexture.id && !shape && system) t.sprite = system_cursor_sprite(*system);
    if (!t.sprite) t.sprite = sprite_for_shape(registry, shape, row.id);
    out.textures.push_back(std::move(t));
  }
  return out;
}

json::Value cursor_icons(const std::vector<std::string>& kinds) {
  json::Value out = json::Value::object();
  for (const auto& kind : kinds) {
    const auto slash = kind.find('/');
    const bool plugin =
        kind == "arrowhead" || (slash != std::string::npos &&
                                is_plain_plugin_name(std::string_view(kind).substr(0, slash)));
    if (!plugin) continue;
    json::Value entry = json::Value::object();
    auto icon = plugin_icon_sprite(kind);
    auto sprite = plugin_sprite(kind);
    entry["icon"] = icon ? write_sprite(*icon) : json::Value(nullptr);
    entry["sprite"] = sprite ? write_sprite(*sprite) : json::Value(nullptr);
    out[kind] = std::move(entry);
  }
  return out;
}

json::Value cursor_sprites(const CursorRegistry& registry, const std::vector<std::string>& shapes,
                           std::string_view texture) {
  json::Value out = json::Value::object();
  const bool plugin = std::holds_alternative<choice::Plugin>(
      resolve_cursor_texture(registry, std::nullopt, texture));
  std::optional<Sprite> shared;
  if (plugin) shared = sprite_for_shape(registry, std::nullopt, texture);
  for (const auto& shape : shapes) {
    auto sprite = plugin ? shared : sprite_for_shape(registry, shape, texture);
    out[shape] = sprite ? write_sprite(*sprite) : json::Value(nullptr);
  }
  return out;
}

}  // namespace orvane::cursor
