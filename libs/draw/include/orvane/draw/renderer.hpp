// The scene renderer: draws an ordered list of shapes onto a Canvas2d through a view transform
// [a, b, c, d, e, f] (a uniform scale with a translation, from page to canvas user units;
// lengths are scaled by a alone). A point P of a shape is drawn at view × shape transform (P);
// the canvas's own transform applies on top.
//
// Freehand strokes become filled outlines, cut outlines are stroked piece by piece, and mosaic
// shapes hide what lies beneath the drawing inside their box, reading the backdrop once per
// scene render.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/colors.hpp"
#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

// A rectangle in page coordinates.
struct ClipRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The picture of an image shape, or none. An empty function is "no image source".
using ImageSource = std::function<std::optional<canvas::Image>(const Shape&)>;
// None (draw unclipped) or the rectangles whose union clips the shape (empty: not drawn).
using ClipSource = std::function<std::optional<std::vector<ClipRect>>(const Shape&)>;
// Paints the backdrop (what lies beneath the drawing) into the canvas; true when it did.
using BackdropPainter = std::function<bool(canvas::Canvas2d&)>;

// How mosaic shapes find what lies beneath the drawing.
struct MosaicSource {
  static constexpr uint32_t kNoBackdrop = 0;       // flat grey
  static constexpr uint32_t kHolesOnly = 1;        // leave a transparent hole for the caller
  static constexpr uint32_t kBackdropPainter = 2;  // blocks, blur or cells of the backdrop
  uint32_t mode = kNoBackdrop;
  BackdropPainter painter;
};

// Caller-owned slots through which the mosaic scratch canvases survive between renders.
struct ScratchCanvases {
  std::optional<canvas::Canvas2d> backdrop;
  std::optional<canvas::Canvas2d> reduced;
};

// State of one scene render, shared by its shapes.
struct SceneRenderContext {
  MosaicSource mosaic;
  std::optional<canvas::Canvas2d> backdrop;
  std::optional<canvas::Canvas2d> reduced;
  std::optional<std::vector<uint8_t>> reduced_pixels;  // BGRA
  double reduced_factor = 0;
  uint8_t backdrop_state = 0;  // 0 not asked, 1 unavailable, 2 ready
  ScratchCanvases* scratch = nullptr;
};

// Clears the canvas and draws the shapes in order.
void render_draw_scene(canvas::Canvas2d& canvas, const Transform& view,
                       std::span<const Shape> shapes, const ImageSource& images,
                       const MosaicSource& mosaic, const ClipSource& clips,
                       ScratchCanvases* scratch);
void render_draw_shape(canvas::Canvas2d& canvas, const Transform& view, const Shape& shape,
                       SceneRenderContext& context, const ImageSource& images);

// One arrow marker at (x, y) pointing along `angle`, of size `size`, in user coordinates.
void draw_marker(canvas::Canvas2d& canvas, double x, double y, double angle, double size,
                 Marker kind);
// Strokes the outline of a rect or ellipse shape, leaving out its cuts.
void draw_outline(canvas::Canvas2d& canvas, const Transform& view, const Shape& shape);

struct TextLayout {
  Transform transform = kIdentity;
  double box_w = 0;
  double box_h = 0;
  double font_size = 24;
};
// How a text shape is drawn: a constrained box keeps its size and the text shrinks to fit it.
TextLayout text_box_layout(canvas::Canvas2d& canvas, const Shape& shape);
// The widest of the text's lines at that size in the handwriting font list.
double widest_line_width(canvas::Canvas2d& canvas, std::string_view text, double font_size);

// Registers the handwriting font held in the program, once per process; whether it is
// available. Safe from any thread.
bool ensure_handwriting_font();
// The handwriting font file (WOFF2) held in the program.
std::span<const uint8_t> handwriting_font_data();

// ---- mosaic shapes ----

// Draws one mosaic shape: its box becomes transparent, then (by the context's mode) stays a
// hole, or shows the backdrop as blocks, blur or honeycomb cells, or flat grey, with an
// optional scrim.
void render_mosaic_shape(SceneRenderContext& context, canvas::Canvas2d& canvas,
                         const Transform& view, const Shape& shape);
// The slot's canvas, reset, when it is w × h; otherwise a new BGRA canvas in the slot.
canvas::Canvas2d& reuse_or_new_canvas(std::optional<canvas::Canvas2d>& slot, int32_t w, int32_t h);
// Draws the image over the whole canvas; false without an image.
bool paint_backdrop_image(const canvas::Image* image, canvas::Canvas2d& canvas);

struct ShapeMosaicRegion {
  bool scrim_present = false;
  double scrim_alpha = 0;
  std::string id;
  std::optional<std::string> scrim_color;
  std::array<Vec2, 4> corners{};  // page coordinates
  double base = 0;                // page units
  uint8_t effect = 3;             // 1 blur, 2 honeycomb, 3 square blocks
};
// The region of a mosaic shape (none for other shapes), named `id`.
std::optional<ShapeMosaicRegion> mosaic_region_of_shape(const Shape& shape, std::string_view id);

}  // namespace orvane::draw
