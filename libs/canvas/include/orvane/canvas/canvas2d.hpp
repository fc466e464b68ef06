// Canvas2d: a 2D drawing context with the semantics of the web canvas (paths, styles,
// gradients, shadows, composite operations, transforms, the state stack, images and text) over
// a raster surface that it owns. Everything the native surfaces, the annotation renderer and
// export draw goes through it.
//
// A context is used by one thread at a time and may be moved between threads. Operations report
// no errors: bad input (an unparsable colour, non-finite numbers, unknown names) leaves the
// state unchanged or draws nothing, as the web canvas does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/canvas/css_color.hpp"
#include "orvane/canvas/font.hpp"

namespace orvane::canvas {

// Byte order of a pixel: RGBA 8888 is R, G, B, A in memory; BGRA 8888 is B, G, R, A.
enum class ColorType : uint8_t { rgba8888, bgra8888 };
enum class AlphaType : uint8_t { premultiplied, unpremultiplied };

// The composite operations, in the order of their web names.
enum class BlendMode : uint8_t {
  source_over,
  source_in,
  source_out,
  source_atop,
  destination_over,
  destination_in,
  destination_out,
  destination_atop,
  lighter,
  copy,
  xor_,
  multiply,
  screen,
  overlay,
  darken,
  lighten,
  color_dodge,
  color_burn,
  hard_light,
  soft_light,
  difference,
  exclusion,
  hue,
  saturation,
  color,
  luminosity
};
// The mode of a web composite name compared exactly ("source-over", "copy", ...), if any.
std::optional<BlendMode> blend_mode_from_name(std::string_view name);

enum class GradientKind : uint32_t { linear = 0, radial = 1, conic = 2 };

struct ColorStop {
  float offset = 0;
  Color color;
};

struct CanvasGradient {
  GradientKind kind = GradientKind::linear;
  std::vector<double>
      args;  // as passed: linear x0 y0 x1 y1; radial x0 y0 r0 x1 y1 r1; conic angle x y
  std::vector<ColorStop> stops;  // in the order added
};

// A colour, or a gradient handle resolved against the context's table at every draw.
struct CanvasStyle {
  bool is_gradient = false;
  Color color{0, 0, 0, 1};
  uint32_t gradient = 0;
};

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Transform {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const Transform&) const = default;
};

// The drawing state that save and restore copy whole.
struct CanvasState {
  FontSpec font;  // "10px sans-serif"
  std::string text_align = "start";
  std::string text_baseline = "alphabetic";
  std::vector<float> line_dash;  // even count when not empty
  Transform transform;
  Color shadow_color{0, 0, 0, 0};
  CanvasStyle fill_style;
  CanvasStyle stroke_style;
  uint32_t line_cap = 0;  // butt 0, round 1, square 2
  BlendMode blend_mode = BlendMode::source_over;
  float line_width = 1.0f;
  float global_alpha = 1.0f;
  float shadow_blur = 0.0f;  // sigma = blur / 2
  float shadow_offset_x = 0.0f;
  float shadow_offset_y = 0.0f;
  float miter_limit = 10.0f;
  bool image_smoothing_enabled = true;
  uint8_t line_join = 0;                // miter 0, round 1, bevel 2
  uint8_t image_smoothing_quality = 0;  // low 0, medium 1, high 2
};

// Advance width and boxes of a text, as measureText answers them.
struct TextMetrics {
  double width = 0;
  double actual_left = 0, actual_right = 0, actual_ascent = 0, actual_descent = 0;
  double font_ascent = 0, font_descent = 0;
};

// An immutable picture to draw with draw_image: a snapshot of a canvas or caller pixels.
// Copies share the pixels.
class Image {
 public:
  struct Data;
  Image() = default;
  explicit Image(std::shared_ptr<const Data> data);
  int32_t width() const;
  int32_t height() const;
  // The picture's identity: unique among every image made in this process (0 for no image).
  // Copies share it; caches compare it to tell whether a picture changed.
  uint64_t id() const;
  explicit operator bool() const { return data_ != nullptr; }
  const std::shared_ptr<const Data>& data() const { return data_; }

 private:
  std::shared_ptr<const Data> data_;
};

// The next image identity of the process: 1, 2, 3, ... across all threads.
uint64_t next_image_id();

// An image of width × height RGBA pixels (premultiplied or not) over a copy of `pixels`; none
// when the pixels are fewer than width × 4 × height bytes or a size is below 1.
std::optional<Image> image_from_rgba(int32_t width, int32_t height, std::span<const uint8_t> pixels,
                                     bool premultiplied);

class Canvas2d {
 public:
  // A context over a new transparent surface of width × height (each raised to at least 1).
  static Canvas2d new_raster_canvas(int32_t width, int32_t height, ColorType type);
  static Canvas2d new_raster_canvas_bgra(int32_t width, int32_t height);
  static Canvas2d new_raster_canvas_rgba(int32_t width, int32_t height);
  // Gives back `existing` when it is at least min_w × min_h; otherwise a new BGRA canvas
  // half again as large as needed, capped at the maximum (nothing is carried over).
  static Canvas2d ensure_size(std::optional<Canvas2d> existing, int32_t min_w, int32_t min_h,
                              int32_t max_w, int32_t max_h);

  Canvas2d(Canvas2d&&) noexcept;
  Canvas2d& operator=(Canvas2d&&) noexcept;
  Canvas2d(const Canvas2d&) = delete;
  Canvas2d& operator=(const Canvas2d&) = delete;
  ~Canvas2d();

  int32_t width() const;
  int32_t height() const;
  ColorType color_type() const;
  const CanvasState& state() const;
  size_t save_depth() const;
  bool is_recording() const;
  // Where anything but transparent pixels may be, as x, y, width and height in surface
  // pixels: every pixel outside it is transparent. Drawing widens it by a bound of where the
  // drawing can reach; a clear that covers it, or a reset, empties it (width 0).
  std::array<int32_t, 4> drawn_bounds() const;
  const CanvasGradient* gradient(uint32_t handle) const;
  // The last point given by the caller, in user coordinates, when the path has one.
  std::optional<std::pair<float, float>> current_point() const;

  // Plain fields, written without checks.
  void set_line_width(float v);
  void set_line_cap(uint32_t v);
  void set_line_join(uint8_t v);
  void set_miter_limit(float v);
  void set_shadow_blur(float v);
  void set_shadow_offset_x(float v);
  void set_shadow_offset_y(float v);
  void set_image_smoothing_enabled(bool v);
  void set_image_smoothing_quality(uint8_t v);

  // Path building (user coordinates, mapped through the transform when added).
  void begin_path();
  void move_to(double x, double y);
  void line_to(double x, double y);
  void quadratic_curve_to(double cpx, double cpy, double x, double y);
  void bezier_curve_to(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
  void close_path();
  void rect(double x, double y, double w, double h);
  void round_rect(double x, double y, double w, double h, double r);
  // Arcs always run in the direction of increasing angle (clockwise on screen).
  void arc(double x, double y, double r, double start, double end);
  void ellipse(double x, double y, double rx, double ry, double rotation, double start, double end);
  void arc_to(double x1, double y1, double x2, double y2, double r);

  // Drawing. A rule of exactly "evenodd" selects even-odd; anything else non-zero.
  void fill(std::string_view rule = {});
  void stroke();
  void clip(std::string_view rule = {});
  void fill_rect(double x, double y, double w, double h);
  void clear_rect(double x, double y, double w, double h);
  // Makes the surface transparent by clearing only its drawn box, whatever the transform and
  // clip. Unlike a clear of the whole surface it leaves the surface as one drawn on: shapes
  // drawn next may differ in the last bit of their smoothed edges from shapes drawn on a new
  // or wholly cleared surface (whole-pixel copies and composites do not).
  void clear_drawn();
  void draw_image(const Image& image, double sx, double sy, double sw, double sh, double dx,
                  double dy, double dw, double dh);
  // Draws `source` as it is now, whole and at its own size, at (dx, dy): what drawing a
  // snapshot of it draws, without copying its pixels into a picture first.
  void draw_canvas(const Canvas2d& source, double dx, double dy);
  // Draws the part (sx, sy, sw, sh) of `source` as it is now into (dx, dy, dw, dh): what
  // `draw_image` of a snapshot of it draws, without the copy.
  void draw_canvas(const Canvas2d& source, double sx, double sy, double sw, double sh, double dx,
                   double dy, double dw, double dh);

  // Transforms: the first four apply the new matrix before the existing one.
  void translate(double x, double y);
  void scale(double x, double y);
  void rotate(double angle);
  void transform(double a, double b, double c, double d, double e, double f);
  void set_transform(double a, double b, double c, double d, double e, double f);
  std::array<double, 6> get_transform() const;

  // State.
  void save();
  void restore();
  void reset();
  void reset_and_clear(int32_t x, int32_t y, int32_t w, int32_t h);

  // Styles and compositing.
  void set_fill_style(std::string_view css);
  void set_fill_style_rgba(double r, double g, double b, double a);
  void set_fill_style_gradient(uint32_t handle);
  void set_stroke_style(std::string_view css);
  void set_stroke_style_rgba(double r, double g, double b, double a);
  void set_stroke_style_gradient(uint32_t handle);
  void set_shadow_color(std::string_view css);
  void set_shadow_color_rgba(double r, double g, double b, double a);
  void set_global_alpha(double a);
  void set_global_composite_operation(std::string_view name);
  void set_line_dash(std::span<const double> values);
  void create_gradient(uint32_t handle, GradientKind kind, std::span<const double> args);
  bool add_color_stop(uint32_t handle, double offset, std::string_view css);

  // Text.
  void set_font(std::string_view css);
  void set_text_align(std::string_view v);
  void set_text_baseline(std::string_view v);
  void fill_text(std::string_view text, double x, double y);
  void stroke_text(std::string_view text, double x, double y);
  double measure_text(std::string_view text);
  TextMetrics measure_text_metrics(std::string_view text);

  // Pixels out.
  Image snapshot() const;
  // A copy of the pixels in the canvas's own colour type, premultiplied, rows packed.
  std::vector<uint8_t> surface_pixels() const;
  // Premultiplied BGRA bytes of the rectangle; empty when it leaves the surface.
  std::vector<uint8_t> get_image_data(int32_t x, int32_t y, int32_t w, int32_t h) const;
  // Unpremultiplied pixels in the given colour type.
  std::vector<uint8_t> read_pixels(ColorType type) const;
  std::vector<uint8_t> read_rgba() const;
  std::vector<uint8_t> read_bgra() const;
  // Fills a caller buffer of exactly width × 4 × height bytes; false (buffer untouched) else.
  bool read_pixels_into(std::span<uint8_t> buffer, ColorType type, AlphaType alpha) const;
  bool read_rgba_into(std::span<uint8_t> buffer) const;
  bool read_rgba_premul_into(std::span<uint8_t> buffer) const;
  // Premultiplied RGBA bytes of the rectangle (x, y, w, h), its rows packed, into a buffer of
  // exactly w × 4 × h bytes; false (buffer untouched) when the rectangle leaves the surface.
  bool read_rgba_premul_rect_into(int32_t x, int32_t y, int32_t w, int32_t h,
                                  std::span<uint8_t> buffer) const;

  // Picture recording: drawing after begin_recording goes into a picture that end_recording
  // plays onto the surface, in horizontal bands on up to `threads` threads.
  void begin_recording();
  void end_recording(uint32_t threads);

  struct Impl;

 private:
  explicit Canvas2d(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::canvas
