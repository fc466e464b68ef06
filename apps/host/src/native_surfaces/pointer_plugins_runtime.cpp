#include "native_surfaces/pointer_plugins_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "native_surfaces/plugin_cursors.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/pointer/cursor_tiles.hpp"

namespace orvane::native_surfaces {
namespace {

namespace ptr = orvane::pointer;

std::optional<ptr::PointerBackdrop> backdrop_of(const std::optional<FeedBackdrop>& b) {
  if (!b || !b->frame.bgra) return std::nullopt;
  ptr::PointerBackdrop out;
  out.pixels = b->frame.bgra;
  out.width = b->frame.width;
  out.height = b->frame.height;
  out.bgra = true;
  out.id = b->frame.id;
  out.origin = {b->origin_x, b->origin_y};
  out.scale = b->ratio;
  return out;
}

class RuntimeTiles : public CursorTiles {
 public:
  RuntimeTiles(std::string style, std::string color) {
    tiles_.kind = std::move(style);
    tiles_.colour = std::move(color);
  }
  void set_style(std::string style) override { tiles_.kind = std::move(style); }
  void set_color(std::string color) override { tiles_.colour = std::move(color); }

  std::size_t set_cursors(std::vector<DiscoveredCursor> cursors) override {
    tiles_.set_plugins(load_cursor_plugins(cursors));
    return tiles_.plugins().size();
  }

  void refresh(const std::map<std::string, json::Value>& values) override {
    tiles_.set_values(plugin_values_object(values));
  }

  bool active_tile_flag() const override { return tiles_.wants_backdrop(); }

  bool needs_redraw(const std::optional<std::pair<double, double>>& pointer,
                    const PointerHistory& history, double t) const override {
    std::optional<ptr::Point2> p;
    if (pointer) p = ptr::Point2{pointer->first, pointer->second};
    return tiles_.needs_redraw(history, p, t);
  }

  SpritePlacement placement(const PointerHistory& history, double x, double y, double t,
                            double scale, double logical_w, double logical_h) override {
    const auto r = tiles_.dirty_region(history, {x, y}, t, scale, logical_w, logical_h);
    return {r.origin.x, r.origin.y, r.size.x, r.size.y, r.width_px, r.height_px};
  }

  void paint(PointerHistory& history, canvas::Canvas2d& canvas, const SpritePlacement& placement,
             double x, double y, double t, double scale,
             const std::optional<FeedBackdrop>& backdrop) override {
    tiles_.draw_into(canvas, history, {placement.x, placement.y}, {x, y}, t, scale,
                     backdrop_of(backdrop));
  }

  SpriteImage render_sprite(double x, double y, double scale, double size, double time,
                            const std::optional<FeedBackdrop>& backdrop) override {
    auto tile = tiles_.render_sprite({x, y}, scale, size, time, 1, backdrop_of(backdrop));
    SpriteImage out;
    out.rgba = std::move(tile.pixels);
    out.x = tile.left;
    out.y = tile.top;
    out.side = std::uint32_t(std::max(tile.width, 1));
    return out;
  }

  ExportPlacement export_placement(const PointerHistory& history, double x, double y, double,
                                   double scale, const std::array<double, 4>& frame) override {
    const double t = history.empty() ? 0 : history.events().back().at_secs;
    last_position_ = {x, y};
    last_time_ = t;
    last_scale_ = scale;
    auto r = tiles_.pointer_rect(history, {x, y}, t, scale, frame);
    if (!r) return {};
    return {true, double(r->left), double(r->top), double(r->width), double(r->height)};
  }

  std::optional<CursorTile> render_tile(
      const PointerHistory& history, const ExportPlacement& placement,
      const std::optional<FeedBackdrop>& backdrop = std::nullopt) override {
    if (!placement.visible) return std::nullopt;
    PointerHistory copy = history;
    const ptr::TileRect rect{placement.x, placement.y, std::int32_t(std::ceil(placement.w)),
                             std::int32_t(std::ceil(placement.h))};
    auto tile = tiles_.render_tile(copy, rect, last_position_, last_time_, last_scale_, 1,
                                   backdrop_of(backdrop));
    CursorTile out;
    out.bgra = std::move(tile.pixels);
    for (std::size_t i = 0; i + 3 < out.bgra.size(); i += 4)
      std::swap(out.bgra[i], out.bgra[i + 2]);
    out.x = std::int32_t(std::clamp<std::int64_t>(tile.left, INT32_MIN, INT32_MAX));
    out.y = std::int32_t(std::clamp<std::int64_t>(tile.top, INT32_MIN, INT32_MAX));
    out.width = tile.width;
    out.height = tile.height;
    return out;
  }

 private:
  ptr::CursorTiles tiles_;
  ptr::Point2 last_position_;
  double last_time_ = 0;
  double last_scale_ = 1;
};

}  // namespace

std::vector<ptr::CursorPlugin> load_cursor_plugins(const std::vector<DiscoveredCursor>& cursors) {
  // Each plugin folder is read once; its entries keep the order of the list handed in.
  std::map<std::filesystem::path, std::vector<plugin_api::CursorEntry>> read;
  std::vector<plugin_api::CursorEntry> entries;
  for (const auto& c : cursors) {
    auto it = read.find(c.plugin_dir);
    if (it == read.end())
      it = read.emplace(c.plugin_dir, plugin_api::read_provided_cursors(c.plugin_dir)).first;
    for (auto& e : it->second) {
      if (e.manifest.key != c.reference) continue;
      entries.push_back(e);
      break;
    }
  }
  return ptr::load_pointer_plugins(std::move(entries));
}

json::Value plugin_values_object(const std::map<std::string, json::Value>& values) {
  json::Value object = json::Value::object();
  for (const auto& [k, v] : values) object[k] = v;
  return object;
}

ptr::CursorTiles configured_cursor_set() {
  ptr::CursorTiles set;
  const auto config = pointer_config();
  auto plugins = pointer_plugins();
  if (!plugins || !config.plugins_root) return set;
  set.set_plugins(
      load_cursor_plugins(drop_disabled_cursors(plugins->discover({*config.plugins_root}),
                                                config.disabled)));
  set.set_values(plugin_values_object(parse_plugin_values(config.values_text)));
  return set;
}

std::unique_ptr<CursorTiles> runtime_cursor_tiles(std::string style, std::string color) {
  return std::make_unique<RuntimeTiles>(std::move(style), std::move(color));
}

RuntimePointerPlugins::RuntimePointerPlugins(ScreenFeedStarter feeds) : feeds_(std::move(feeds)) {}

std::vector<DiscoveredCursor> RuntimePointerPlugins::discover(
    const std::vector<PluginsRoot>& roots) {
  return discover_plugin_cursors(roots);
}

std::unique_ptr<PluginFolderWatch> RuntimePointerPlugins::watch(
    const std::vector<PluginsRoot>& roots) {
  return watch_plugin_folders(roots);
}

std::unique_ptr<CursorTiles> RuntimePointerPlugins::tiles(std::string style, std::string color) {
  return runtime_cursor_tiles(std::move(style), std::move(color));
}

bool RuntimePointerPlugins::feeds_supported() {
  return feeds_ && gpu::plugin_gpu() != nullptr;
}

std::unique_ptr<ScreenFeed> RuntimePointerPlugins::start_feed(const std::string& source) {
  if (!feeds_supported()) return nullptr;
  return feeds_(source);
}

}  // namespace orvane::native_surfaces
