// Painting a laid-out framing: the back and front passes of each level, the corner mask of its
// content, the built-in window chrome, grounds and shadows, and the records the painters share.
// Painters save the canvas state before changing clip, transform, alpha or composite
// operation and restore it before returning.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/framing/color.hpp"
#include "orvane/framing/layout.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/framing/workspace.hpp"

namespace orvane::framing {

// The pictures one paint needs, loaded beforehand.
struct FramingPictures {
  std::map<std::string, canvas::Image, std::less<>> ground;             // by file path
  std::map<std::pair<std::string, std::string>, canvas::Image> plugin;  // by (path, version)
  std::optional<canvas::Image> desktop;
};

// What both passes of a level are given.
struct FramingPaint {
  const FramingTree* tree = nullptr;
  const FramingPictures* pictures = nullptr;
  FramingWorkspace* workspace = nullptr;
  std::optional<FrameMoment> moment;
};

// One frame box, as its painter (built-in or plugin) sees it.
struct FrameContext {
  std::string background, foreground;  // CSS colours; empty for none
  const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures = nullptr;
  double x = 0, y = 0, width = 0, height = 0;
  double content_x = 0, content_y = 0, content_width = 0, content_height = 0;
  std::array<double, 4> insets{0, 0, 0, 0};
  Radii inner_radii{0, 0, 0, 0}, outer_radii{0, 0, 0, 0};
  std::string id;
  json::Value values = json::Value::object();
  double scale = 1;
  std::optional<FrameMoment> moment;
};

// One preset ground, as its painter sees it: the box is (0, 0, width, height).
struct GroundContext {
  json::Value values = json::Value::object();
  const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures = nullptr;
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
  std::optional<FrameMoment> moment;
};

enum class BuiltinFrame : uint8_t { macos, browser, border, gradient };
enum class BuiltinGround : uint8_t { slate, dusk, ember, mint, mesh, paper, grid, dots };

std::optional<BuiltinFrame> builtin_frame(std::string_view id);
std::optional<BuiltinGround> builtin_ground(std::string_view id);
// The declarations of a built-in frame's values, made once.
const std::vector<plugin_api::ParamSpec>& builtin_frame_params(BuiltinFrame kind);

// A frame or ground id resolved: a built-in kind, a plugin layer, or nothing.
template <class Builtin>
struct Resolved {
  std::optional<Builtin> builtin;
  FramingPluginLayer* plugin = nullptr;
  explicit operator bool() const { return builtin.has_value() || plugin != nullptr; }
};
using ResolvedFrame = Resolved<BuiltinFrame>;
using ResolvedGround = Resolved<BuiltinGround>;
ResolvedFrame resolve_frame_kind(std::string_view id, FramingWorkspace& workspace);
ResolvedGround resolve_ground_kind(std::string_view id, FramingWorkspace& workspace);

// Adds a rounded rectangle to the current path (radii limited to half the shorter side, at
// least 0); begins no path.
void rounded_rect_path(canvas::Canvas2d& canvas, double x, double y, double width, double height,
                       const Radii& radii);

// Passes (canvases of the level's size) and the corner mask (a canvas of the content's size).
void paint_framing_back(canvas::Canvas2d& canvas, const FramingLevel& level,
                        const FramingPaint& paint);
void paint_framing_front(canvas::Canvas2d& canvas, const FramingLevel& level,
                         const FramingPaint& paint);
void mask_round_corners(canvas::Canvas2d& canvas, const FramingLevel& level);
bool level_needs_corner_mask(const FramingLevel& level);

// Tone colours of a frame: background and foreground.
std::pair<std::string, std::string> tone_colours(const FramingNode& frame,
                                                 const ResolvedFrame& kind);

// Built-in window chrome.
void paint_chrome_back(canvas::Canvas2d& canvas, const ResolvedFrame& kind,
                       const FrameContext& context);
void paint_chrome_front(canvas::Canvas2d& canvas, const ResolvedFrame& kind,
                        const FrameContext& context);
void paint_window_lights(canvas::Canvas2d& canvas, const Box& bar, double scale, bool lights_on,
                         double top_left_radius);
std::string chrome_font(double scale);
std::pair<std::string, std::string> chrome_tone_colours(const FrameContext& context);

// Grounds and shadows.
struct GroundGeometry {
  double width = 0, height = 0, scale = 1;
};
void paint_mat_fill(canvas::Canvas2d& canvas, const GroundGeometry& geometry, const Fill& fill,
                    const canvas::Image* picture, const FramingPictures* pictures,
                    const std::optional<FrameMoment>& moment, FramingWorkspace& workspace);
void paint_preset_ground(canvas::Canvas2d& canvas, const ResolvedGround& kind,
                         const GroundContext& context);
void fill_linear_ramp(canvas::Canvas2d& canvas, const Box& box, double angle,
                      std::span<const plugin_api::PaintStop> stops);
// The softened copy of a picture for a blur of `blur_px` pixels over a w x h box (the picture
// itself when no softening applies).
canvas::Image soften_picture(const canvas::Image& picture, double blur_px, double w, double h);

struct ShadowShape {
  double x = 0, y = 0, width = 0, height = 0;
  Radii radii{0, 0, 0, 0};
};
void paint_outset_shadow(canvas::Canvas2d& canvas, const ShadowShape& shape, const Shadow& shadow,
                         double extent_width, double extent_height, double scale);
void paint_inset_shadow(canvas::Canvas2d& canvas, const ShadowShape& shape, const Shadow& shadow,
                        double extent_width, double extent_height, double scale);

}  // namespace orvane::framing
