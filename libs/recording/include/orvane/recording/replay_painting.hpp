// Painting the replayed input over a recorded frame, onto a transparent canvas of the
// frame's size: the pointer in the kind the operator chose with its press marks, the recorded
// system pointer's picture (the cursor sprite), the keycaps of recent keystrokes along the
// bottom, and the fade by which a layer is shown at its channel level.
//
// The pointer kinds and their marks are drawn from the pointer history at the frame's time,
// as the live pointer draws them; cursor plugin items are drawn by the painter's own loaded
// cursor set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "orvane/pointer/cursor_tiles.hpp"
#include "orvane/recording/replay_models.hpp"
#include "orvane/recording/scene_replay.hpp"

namespace orvane::recording {

struct SpriteBox {
  double width = 0, height = 0;         // in units of the nominal height
  double hotspot_x = 0, hotspot_y = 0;  // fractions of the box
  bool captured = false;
};
using SpriteTable = std::map<std::string, SpriteBox>;

// How the pointer is wanted.
struct PointerSkin {
  std::optional<std::string> kind;  // a pointer style drawn wherever the system pointer showed
  std::optional<SpriteBox> default_sprite;
  double size = 1;
  double opacity = 1;
  double nominal_height = 24;
  bool off = false;
};

// The cursor plugins a painter draws with, loaded once with their values.
using CursorSet = pointer::CursorTiles;
// Loads the program's cursor set; called once per painter.
using CursorSetLoader = std::function<CursorSet()>;

struct ReplayPointerContext {
  FrameView view;
  const PointerHistory* history = nullptr;
  const SpriteTable* sprites = nullptr;
  PointerSkin skin;
  const std::vector<CursorEvent>* cursor_events = nullptr;
  double at_secs = 0;
  // The frame is framed, and its framing draws the pointer: here it is only placed, and
  // only its marks are drawn.
  bool framed = false;
};

struct ReplayedPointer {
  std::string kind = "os";                // the style drawn
  std::optional<std::string> shader_key;  // a shader cursor left to a GPU stage
  double x = -10000, y = -10000;          // canvas position
  double unit = 1;
  double alpha = 1;
  double at_secs = 0;
  std::array<double, 2> scale{};
  std::array<double, 2> offset{};
};

// Absent, empty and "os" are the system pointer; "aim", "laser", "arrowhead" themselves; the
// key of a loaded cursor plugin that has not stopped that plugin; anything else "aim".
pointer::PointerKind replay_pointer_kind(const std::optional<std::string>& text,
                                         const std::vector<pointer::CursorPlugin>& plugins);
// The style text a kind is drawn as.
std::string pointer_kind_style(const pointer::PointerKind& kind,
                               const std::vector<pointer::CursorPlugin>& plugins);

// The last cursor event at or before t.
const CursorEvent* cursor_event_at(const std::vector<CursorEvent>* events, double t);
bool system_pointer_shown(const PointerSkin& skin, const std::vector<CursorEvent>* events,
                          double t, const std::vector<pointer::CursorPlugin>& plugins);

struct SpriteAt {
  std::optional<SpriteBox> box;
  std::optional<std::string> key;
  double factor = 0;
};
SpriteAt cursor_sprite_at(const PointerSkin& skin, const SpriteTable* sprites,
                          const std::vector<CursorEvent>* events, double t);

// Clears the canvas and paints the pointer kind in effect at the frame's time with its press
// marks, both from the history. The marks are drawn also when the skin switches the pointer's
// picture off.
ReplayedPointer paint_replayed_pointer(canvas::Canvas2d& canvas, const ReplayPointerContext& ctx,
                                       const MouseTrack* mouse,
                                       std::vector<pointer::CursorPlugin>& plugins);

// Whether the pointer kind in effect at the context's time is drawn as it would be at any
// other time with the same pointer, cursor and history events: it does not move by itself
// (a plugin's is never taken to be still). Its press marks are told by their own list.
bool replayed_pointer_still(const ReplayPointerContext& ctx,
                            const std::vector<pointer::CursorPlugin>& plugins);

// The source size, points scale and pixel scale used to place the system pointer's picture.
struct PointerView {
  std::optional<double> points_scale;
  double source_width = 0, source_height = 0;
  double pixel_scale = 1;
  bool window_source = false;
};
// Paints the system pointer's picture at the pointer, over what is on the canvas.
void paint_replayed_cursor_sprite(canvas::Canvas2d& canvas, const canvas::Image* picture,
                                  const ReplayPointerContext& ctx, const PointerView& pointer_view,
                                  const MouseTrack* mouse,
                                  const std::vector<pointer::CursorPlugin>& plugins);

// The cap label of a key name, and the glyph of a modifier name.
std::string keycap_label(const std::optional<std::string>& key);
std::string modifier_glyph(std::string_view name);

// Clears the canvas and paints the keycaps at t along the bottom of a W × H frame.
void paint_keycaps(canvas::Canvas2d& canvas, double width, double height, const KeyPresses& presses,
                   double t);
// The font of the caps' labels on caps `size` pixels high.
std::string keycap_font(double size);
// One cap with its bottom-left corner at (x, y), its label in the canvas's font; its width.
double draw_keycap(canvas::Canvas2d& canvas, double x, double y, double size,
                   std::string_view label, double alpha, bool pressed);

// Multiplies every pixel's alpha by the level when it is below 1.
void fade_canvas(canvas::Canvas2d& canvas, double level);

}  // namespace orvane::recording
