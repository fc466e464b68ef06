// Painting the replayed input over a recorded frame, onto a transparent canvas of the
// frame's size: the pointer in the kind the operator chose, the recorded system pointer's
// picture (the cursor sprite), the keycaps of recent keystrokes along the bottom, and the
// fade by which a layer is shown at its channel level.
//
// Pointer kinds other than the system pointer ("aim", "laser", "arrowhead", a cursor plugin
// item) are drawn by the program's pointer renderer, handed in as a PointerSpriteRenderer;
// without one (or when it draws nothing) only the system pointer's picture can be painted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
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

// A pointer style drawn as a still picture: straight RGBA, `side` × `side`, its top-left
// corner at (x, y) of the canvas.
struct PointerSprite {
  std::vector<std::uint8_t> rgba;
  std::int64_t x = 0, y = 0;
  std::uint32_t side = 0;
};
// (style, pointer x, y, pixels per point, size, time) -> the picture, or none.
using PointerSpriteRenderer = std::function<std::optional<PointerSprite>(
    std::string_view style, double x, double y, double scale, double size, double time)>;

struct ReplayPointerContext {
  FrameView view;
  const PointerHistory* history = nullptr;
  const SpriteTable* sprites = nullptr;
  PointerSkin skin;
  const std::vector<CursorEvent>* cursor_events = nullptr;
  double at_secs = 0;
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

// The built-in kinds; anything else that names a cursor plugin item is a plugin.
enum class PointerKindTag : std::uint8_t { os, aim, laser, arrowhead, plugin };
struct PointerKind {
  PointerKindTag tag = PointerKindTag::os;
  std::string style = "os";  // the text handed to the renderer
};
// Absent, empty and "os" are the system pointer; "aim", "laser", "arrowhead" themselves; a
// text holding "/" a plugin item; anything else "aim".
PointerKind replay_pointer_kind(const std::optional<std::string>& text);

// The last cursor event at or before t.
const CursorEvent* cursor_event_at(const std::vector<CursorEvent>* events, double t);
bool system_pointer_shown(const PointerSkin& skin, const std::vector<CursorEvent>* events,
                          double t);

struct SpriteAt {
  std::optional<SpriteBox> box;
  std::optional<std::string> key;
  double factor = 0;
};
SpriteAt cursor_sprite_at(const PointerSkin& skin, const SpriteTable* sprites,
                          const std::vector<CursorEvent>* events, double t);

// Clears the canvas and paints the pointer kind. Press marks are not drawn.
ReplayedPointer paint_replayed_pointer(canvas::Canvas2d& canvas, const ReplayPointerContext& ctx,
                                       const MouseTrack* mouse,
                                       const PointerSpriteRenderer& renderer);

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
                                  const MouseTrack* mouse);

// The cap label of a key name, and the glyph of a modifier name.
std::string keycap_label(const std::optional<std::string>& key);
std::string modifier_glyph(std::string_view name);

// Clears the canvas and paints the keycaps at t along the bottom of a W × H frame.
void paint_keycaps(canvas::Canvas2d& canvas, double width, double height, const KeyPresses& presses,
                   double t);
// One cap with its bottom-left corner at (x, y); its width.
double draw_keycap(canvas::Canvas2d& canvas, double x, double y, double size,
                   std::string_view label, double alpha, bool pressed);

// Multiplies every pixel's alpha by the level when it is below 1.
void fade_canvas(canvas::Canvas2d& canvas, double level);

}  // namespace orvane::recording
