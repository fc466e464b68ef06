#include "cursor/pointer_sprites.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <cinttypes>
#include <cstdio>

#include "native_surfaces/pointer_config.hpp"
#include "native_surfaces/pointer_plugins.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::cursor {
namespace {

constexpr std::string_view kPointerSpriteLog = "orvane::pointer_surface";

bool inside(const std::filesystem::path& base, const std::filesystem::path& p) {
  auto b = base.begin(), q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (q == p.end() || *b != *q) return false;
  }
  return true;
}

}  // namespace

void list_files_recursive(const std::filesystem::path& folder, unsigned depth,
                          base::Fnv1a64& hash) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::filesystem::path entry = folder / name;
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0) continue;
    hash.feed(name);
    hash.feed_number(static_cast<std::uint64_t>(st.st_size));
    const std::int64_t ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    hash.feed_number(static_cast<std::uint64_t>(ns > 0 ? ns : 0));
    struct stat lst {};
    const bool link = ::lstat(entry.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    if (depth <= 3 && S_ISDIR(st.st_mode) && !link) list_files_recursive(entry, depth + 1, hash);
  }
}

std::string pointer_sprite_key(std::string_view style,
                               const std::optional<std::filesystem::path>& plugins_root,
                               std::string_view values_text,
                               const std::vector<std::string>& disabled) {
  if (style.empty()) return {};
  const auto slash = style.find('/');
  if (slash == std::string_view::npos) return std::string(style);
  std::string hash_text;
  if (plugins_root) {
    base::Fnv1a64 hash;
    list_files_recursive(*plugins_root, 0, hash);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, hash.value());
    hash_text = buf;
  }
  std::string values;
  const auto parsed = native_surfaces::parse_plugin_values(values_text);
  if (auto it = parsed.find(std::string(style)); it != parsed.end())
    values = json::write(it->second);
  const std::string_view id = style.substr(0, slash);
  const bool off = std::find(disabled.begin(), disabled.end(), id) != disabled.end();
  return std::string(style) + "|" + hash_text + "|" + values + "|" + (off ? "true" : "false");
}

Result<std::filesystem::path> resolve_plugin_icon(const std::filesystem::path& plugin_dir,
                                                  std::string_view icon) {
  const std::filesystem::path relative(icon);
  if (icon.empty() || relative.is_absolute() || icon.find('\0') != std::string_view::npos) {
    return fail(ErrorKind::invalid_input,
                "the icon path must be a file inside the plugin's folder");
  }
  std::error_code ec;
  const auto base = std::filesystem::canonical(plugin_dir, ec);
  if (ec) return fail("the plugin's folder cannot be read: " + ec.message());
  const auto target = std::filesystem::weakly_canonical(base / relative, ec);
  if (ec) return fail("the icon path cannot be resolved: " + ec.message());
  if (target == base || !inside(base, target)) {
    return fail(ErrorKind::invalid_input, "the icon path leads out of the plugin's folder");
  }
  return target;
}

std::optional<CursorIcon> load_cursor_icon_file(std::string_view reference,
                                                const std::filesystem::path& plugin_dir,
                                                std::string_view icon,
                                                std::array<double, 2> size_pt,
                                                std::array<double, 2> offset_pt) {
  auto failed = [&](std::string_view why) {
    log::warn(kPointerSpriteLog, "{}: its icon did not load, so one is drawn instead: {}",
              reference, why);
    return std::optional<CursorIcon>();
  };
  auto path = resolve_plugin_icon(plugin_dir, icon);
  if (!path.ok()) return failed(path.error().text());
  auto bytes = base::read_file(path.value());
  if (!bytes.ok()) return failed(bytes.error().text());
  auto picture = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.value().data()), bytes.value().size()));
  if (!picture) return failed("not a PNG picture");
  return CursorIcon{std::move(picture->pixels), picture->width, picture->height, size_pt,
                    offset_pt};
}

std::optional<std::array<std::int64_t, 4>> sprite_backdrop_crop(const SpriteBackdrop& picture,
                                                                double x, double y, double scale,
                                                                double size) {
  const double reach = 576 * scale * std::max(size, 1.0);
  if (!std::isfinite(reach) || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  const auto bound = [](double v, std::uint32_t most) {
    return static_cast<std::int64_t>(std::clamp(v, 0.0, static_cast<double>(most)));
  };
  const std::array<std::int64_t, 4> crop{
      bound(std::floor(x - reach), picture.width), bound(std::floor(y - reach), picture.height),
      bound(std::ceil(x + reach), picture.width), bound(std::ceil(y + reach), picture.height)};
  if (crop[2] <= crop[0] || crop[3] <= crop[1]) return std::nullopt;
  return crop;
}

namespace {

// The crop of the picture around the pointer, as the feed frame a sampling cursor reads
// (BGRA), its origin placing the caller's (0, 0).
std::optional<native_surfaces::FeedBackdrop> backdrop_around(const SpriteBackdrop& picture,
                                                              double x, double y, double scale,
                                                              double size) {
  static std::atomic<std::uint64_t> next_id{1};
  if (picture.rgba.size() < std::size_t(picture.width) * picture.height * 4) return std::nullopt;
  const auto crop = sprite_backdrop_crop(picture, x, y, scale, size);
  if (!crop) return std::nullopt;
  const auto [left, top, right, bottom] = *crop;
  const auto w = std::uint32_t(right - left), h = std::uint32_t(bottom - top);
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(pixels::crop_clamped(
      picture.rgba, picture.width, picture.height,
      pixels::Rect{std::int32_t(left), std::int32_t(top), w, h}, true));
  return native_surfaces::FeedBackdrop{
      native_surfaces::FeedFrame{next_id++, w, h, std::move(pixels)},
      -double(left), -double(top), 1};
}

}  // namespace

std::optional<RenderedPointerSprite> render_pointer_sprite(std::string_view style, double x,
                                                           double y, double scale, double size,
                                                           double time,
                                                           const SpriteBackdrop* backdrop) {
  auto plugins = native_surfaces::pointer_plugins();
  if (!plugins) return std::nullopt;
  const auto config = native_surfaces::pointer_config();
  // Built-in styles are drawn without looking through the plugins folder.
  std::optional<native_surfaces::PluginsRoot> root;
  if (style.find('/') != std::string_view::npos) root = config.plugins_root;
  auto tiles = native_surfaces::build_cursor_tiles(*plugins, root, config.values_text,
                                                   config.disabled, std::string(style), "");
  // Only a cursor that samples what lies behind it gets the picture, and only where a GPU
  // device can draw it.
  std::optional<native_surfaces::FeedBackdrop> behind;
  if (backdrop != nullptr && tiles->active_tile_flag() && gpu::plugin_gpu() != nullptr)
    behind = backdrop_around(*backdrop, x, y, scale, size);
  auto sprite = tiles->render_sprite(x, y, scale, size, time, behind);
  return RenderedPointerSprite{std::move(sprite.rgba), sprite.x, sprite.y, sprite.side};
}

std::optional<CursorIcon> load_cursor_icon(std::string_view reference) {
  const auto config = native_surfaces::pointer_config();
  if (!config.plugins_root) return std::nullopt;
  auto plugins = native_surfaces::pointer_plugins();
  if (!plugins) return std::nullopt;
  const auto kept = native_surfaces::drop_disabled_cursors(
      plugins->discover({*config.plugins_root}), config.disabled);
  for (const auto& c : kept) {
    if (c.reference != reference) continue;
    if (!c.icon) return std::nullopt;
    return load_cursor_icon_file(reference, c.plugin_dir, *c.icon, c.icon_size_pt,
                                 c.icon_offset_pt);
  }
  return std::nullopt;
}

}  // namespace orvane::cursor
