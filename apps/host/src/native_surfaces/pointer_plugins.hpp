// What the pointer surface and the pointer sprites need of the pointer plugins: finding the
// cursors that plugins provide, watching their folders, a cursor renderer (`CursorTiles`)
// that draws the built-in pointer kinds and the loaded plugin cursors, and the live screen
// feed a cursor may want behind it. The plugin runtime fills the slot; while it is empty no
// native pointer is drawn and the pointer pages stay.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "wiring/slots.hpp"

namespace orvane::canvas {
class Canvas2d;
}

namespace orvane::native_surfaces {

// A plugins folder and the flag byte that travels with it to discovery.
struct PluginsRoot {
  std::filesystem::path path;
  std::uint8_t flag = 0;
  bool operator==(const PluginsRoot&) const = default;
};

// A cursor a plugin's manifest provides.
struct DiscoveredCursor {
  std::string reference;  // "<plugin id>/<cursor id>"
  std::filesystem::path plugin_dir;
  json::Value manifest;
  std::optional<std::string> icon;         // the icon file, as the manifest names it
  std::array<double, 2> icon_size_pt{};    // the icon's size in points
  std::array<double, 2> icon_offset_pt{};  // its top-left corner from the hotspot
};

// The plugin id of an item reference: the part before its first "/" (the whole text without).
std::string plugin_id_of(std::string_view reference);
// The cursors without those of disabled plugins, in their order.
std::vector<DiscoveredCursor> drop_disabled_cursors(std::vector<DiscoveredCursor> found,
                                                    const std::vector<std::string>& disabled);

// The mouse event the pointer HUD hands over.
struct MousePayload {
  std::string kind;
  double x = 0;
  double y = 0;
  std::optional<std::string> button;
  std::optional<std::int64_t> clicks;
  std::optional<double> dx, dy;
  std::vector<std::string> mods;
  std::optional<double> sent;
};
// Reads the record from an object or from an array of the nine values in order; kind, x and
// y are required.
std::optional<MousePayload> read_mouse_payload(const json::Value& v);

// The pointer events of one display, in time order, on the surface's clock.
using pointer::PointerEvent;
using pointer::PointerHistory;
// The event a mouse record makes at time t (seconds): the operator's, as the mouse tap saw it.
PointerEvent pointer_event_of(MousePayload payload, double t);

// Where a sprite goes: a rectangle in logical pixels of the display and its pixel size.
struct SpritePlacement {
  double x = 0, y = 0, w = 0, h = 0;
  std::int32_t width = 0, height = 0;
};

// A frame of a live screen feed.
struct FeedFrame {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> bgra;
};
// What lies behind the pointer: a feed frame, the sprite's origin in frame pixels and frame
// pixels per logical pixel divided by the display scale.
struct FeedBackdrop {
  FeedFrame frame;
  double origin_x = 0, origin_y = 0;
  double ratio = 1;
};

// A still sprite: straight RGBA square whose top-left corner lies at (x, y).
struct SpriteImage {
  std::vector<std::uint8_t> rgba;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t side = 0;
};

// The export's cursor in one frame: whether it shows and its pixel rectangle in the frame.
struct ExportPlacement {
  bool visible = false;
  double x = 0, y = 0, w = 0, h = 0;
};
// A rendered tile: BGRA pixels with straight alpha, placed at (x, y) of the frame.
struct CursorTile {
  std::vector<std::uint8_t> bgra;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The cursor renderer: the style ("os", "aim", "laser", "arrowhead" or a plugin item
// reference), its colour, the loaded plugin cursors and their values.
class CursorTiles {
 public:
  virtual ~CursorTiles() = default;
  virtual void set_style(std::string style) = 0;
  virtual void set_color(std::string color) = 0;
  // Loads each cursor once (the first of equal references); the ones that fail are logged
  // and left out. Answers how many loaded.
  virtual std::size_t set_cursors(std::vector<DiscoveredCursor> cursors) = 0;
  virtual void refresh(const std::map<std::string, json::Value>& values) = 0;
  // Whether the style in effect is a loaded plugin cursor that asks for a backdrop.
  virtual bool active_tile_flag() const = 0;
  virtual bool needs_redraw(const std::optional<std::pair<double, double>>& pointer,
                            const PointerHistory& history, double t) const = 0;
  virtual SpritePlacement placement(const PointerHistory& history, double x, double y, double t,
                                    double scale, double logical_w, double logical_h) = 0;
  // Paints the pointer onto the canvas of the placement; the history is trimmed to what the
  // style draws.
  virtual void paint(PointerHistory& history, canvas::Canvas2d& canvas,
                     const SpritePlacement& placement, double x, double y, double t, double scale,
                     const std::optional<FeedBackdrop>& backdrop) = 0;
  // A still of the pointer at (x, y); a backdrop (what lies under the sprite, its origin in
  // the backdrop's pixels for the caller's (0, 0)) is seen by cursors that sample it.
  virtual SpriteImage render_sprite(double x, double y, double scale, double size, double time,
                                    const std::optional<FeedBackdrop>& backdrop = std::nullopt) = 0;
  virtual ExportPlacement export_placement(const PointerHistory& history, double x, double y,
                                           double size, double scale,
                                           const std::array<double, 4>& frame) = 0;
  // The tile of a placement; a backdrop (what lies under the tile, its origin in the
  // backdrop's pixels for the tile's top-left corner) is seen by cursors that sample it.
  virtual std::optional<CursorTile> render_tile(
      const PointerHistory& history, const ExportPlacement& placement,
      const std::optional<FeedBackdrop>& backdrop = std::nullopt) = 0;
};

// A live feed of a display's screen.
class ScreenFeed {
 public:
  virtual ~ScreenFeed() = default;
  virtual std::optional<FeedFrame> latest_frame() = 0;
};

// Hashes the plugin folders' trees; poll answers the cursors found again when the trees
// changed (looking at most once a second).
class PluginFolderWatch {
 public:
  virtual ~PluginFolderWatch() = default;
  virtual std::optional<std::vector<DiscoveredCursor>> poll() = 0;
};

class PointerPlugins {
 public:
  virtual ~PointerPlugins() = default;
  virtual std::vector<DiscoveredCursor> discover(const std::vector<PluginsRoot>& roots) = 0;
  virtual std::unique_ptr<PluginFolderWatch> watch(const std::vector<PluginsRoot>& roots) = 0;
  virtual std::unique_ptr<CursorTiles> tiles(std::string style, std::string color) = 0;
  // Whether screen feeds can be had here; none on a machine without a GPU.
  virtual bool feeds_supported() = 0;
  virtual std::unique_ptr<ScreenFeed> start_feed(const std::string& source) = 0;
};

using PointerPluginsSource = std::function<std::shared_ptr<PointerPlugins>()>;
namespace slots {
extern wiring::Slot<PointerPluginsSource> pointer_plugins;
}  // namespace slots
// What the slot holds now; null while it is empty.
std::shared_ptr<PointerPlugins> pointer_plugins();

// A renderer with the cursors of the plugins root (none: no plugins) minus the disabled ones
// and the parsed values.
std::unique_ptr<CursorTiles> build_cursor_tiles(PointerPlugins& plugins,
                                                const std::optional<PluginsRoot>& root,
                                                std::string_view values_text,
                                                const std::vector<std::string>& disabled,
                                                std::string style, std::string color);

}  // namespace orvane::native_surfaces
