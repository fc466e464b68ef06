#include "orvane/framing/paint.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::framing {

namespace {

bool any_above(const Radii& r, double v) {
  return r[0] > v || r[1] > v || r[2] > v || r[3] > v;
}

double largest(const Radii& r) {
  return std::max({r[0], r[1], r[2], r[3]});
}

FrameContext frame_context(const LevelBox& box, const FramingNode& node, const ResolvedFrame& kind,
                           const FramingLevel& level, const FramingPaint& paint) {
  FrameContext ctx;
  std::tie(ctx.background, ctx.foreground) = tone_colours(node, kind);
  ctx.pictures = paint.pictures ? &paint.pictures->plugin : nullptr;
  ctx.x = box.x;
  ctx.y = box.y;
  ctx.width = box.width;
  ctx.height = box.height;
  ctx.content_x = box.content_x;
  ctx.content_y = box.content_y;
  ctx.content_width = box.content_width;
  ctx.content_height = box.content_height;
  ctx.insets = box.insets;
  ctx.inner_radii = box.inner_radii;
  ctx.outer_radii = box.outer_radii;
  ctx.id = node.frame.id;
  ctx.values = node.frame.values;
  ctx.scale = level.scale;
  ctx.moment = paint.moment;
  return ctx;
}

// The shape an outset shadow of the mat at `index` is cast by, in the mat's coordinates.
ShadowShape outset_caster(const FramingLevel& level, size_t index) {
  const LevelBox& box = level.boxes[index];
  if (index == 0)
    return {level.content_x - box.x, level.content_y - box.y, level.content_width,
            level.content_height, level.content_radii};
  const LevelBox& inner = level.boxes[index - 1];
  if (inner.width == inner.content_width && inner.height == inner.content_height)
    return {inner.content_x - box.x, inner.content_y - box.y, inner.content_width,
            inner.content_height, inner.inner_radii};
  return {inner.x - box.x, inner.y - box.y, inner.width, inner.height, inner.outer_radii};
}

}  // namespace

std::optional<BuiltinFrame> builtin_frame(std::string_view id) {
  if (id == "macos") return BuiltinFrame::macos;
  if (id == "browser") return BuiltinFrame::browser;
  if (id == "border") return BuiltinFrame::border;
  if (id == "gradient") return BuiltinFrame::gradient;
  return std::nullopt;
}

std::optional<BuiltinGround> builtin_ground(std::string_view id) {
  static constexpr std::string_view kIds[] = {"slate", "dusk",  "ember", "mint",
                                              "mesh",  "paper", "grid",  "dots"};
  for (size_t i = 0; i < std::size(kIds); ++i)
    if (id == kIds[i]) return BuiltinGround(i);
  return std::nullopt;
}

ResolvedFrame resolve_frame_kind(std::string_view id, FramingWorkspace& workspace) {
  ResolvedFrame out;
  out.builtin = builtin_frame(id);
  if (!out.builtin) out.plugin = workspace.frame_layer(id);
  return out;
}

ResolvedGround resolve_ground_kind(std::string_view id, FramingWorkspace& workspace) {
  ResolvedGround out;
  out.builtin = builtin_ground(id);
  if (!out.builtin) out.plugin = workspace.ground_layer(id);
  return out;
}

std::pair<std::string, std::string> tone_colours(const FramingNode& frame,
                                                 const ResolvedFrame& kind) {
  static const std::vector<plugin_api::ParamSpec> kNone;
  const auto& declarations = kind.builtin  ? builtin_frame_params(*kind.builtin)
                             : kind.plugin ? kind.plugin->params()
                                           : kNone;
  if (read_string_value(frame.frame.values, declarations, "tone") == "light")
    return {"#f2f2f4", "#1c1c1e"};
  return {"#2b2b2f", "#f5f5f7"};
}

void rounded_rect_path(canvas::Canvas2d& canvas, double x, double y, double width, double height,
                       const Radii& radii) {
  const double limit = (height < width ? height : width) / 2;
  Radii r = radii;
  for (auto& v : r) {
    v = std::min(v, limit);
    if (!(v > 0)) v = 0;
  }
  canvas.move_to(x + r[0], y);
  canvas.arc_to(x + width, y, x + width, y + height, r[1]);
  canvas.arc_to(x + width, y + height, x, y + height, r[2]);
  canvas.arc_to(x, y + height, x, y, r[3]);
  canvas.arc_to(x, y, x + width, y, r[0]);
  canvas.close_path();
}

void paint_framing_back(canvas::Canvas2d& canvas, const FramingLevel& level,
                        const FramingPaint& paint) {
  if (paint.tree == nullptr || paint.workspace == nullptr) return;
  bool clipped = false;
  if (!level.boxes.empty() && any_above(level.boxes.back().outer_radii, 0.5)) {
    const LevelBox& outer = level.boxes.back();
    canvas.save();
    canvas.begin_path();
    rounded_rect_path(canvas, outer.x, outer.y, outer.width, outer.height, outer.outer_radii);
    canvas.clip();
    clipped = true;
  }
  const auto path = paint.tree->picture_path();
  for (size_t k = level.boxes.size(); k-- > 0;) {
    const LevelBox& box = level.boxes[k];
    if (box.path_index >= path.size()) continue;
    const FramingNode& node = *path[box.path_index];
    if (node.kind == NodeKind::frame) {
      const ResolvedFrame kind = resolve_frame_kind(node.frame.id, *paint.workspace);
      if (!kind) continue;
      paint_chrome_back(canvas, kind, frame_context(box, node, kind, level, paint));
      continue;
    }
    const bool moved = box.x != 0 || box.y != 0;
    if (moved) {
      canvas.save();
      canvas.translate(box.x, box.y);
    }
    const canvas::Image* picture = nullptr;
    if (node.fill.kind == FillKind::image && paint.pictures != nullptr) {
      if (node.fill.source) {
        auto it = paint.pictures->ground.find(*node.fill.source);
        if (it != paint.pictures->ground.end()) picture = &it->second;
      } else if (paint.pictures->desktop) {
        picture = &*paint.pictures->desktop;
      }
    }
    paint_mat_fill(canvas, GroundGeometry{box.width, box.height, level.scale}, node.fill, picture,
                   paint.pictures, paint.moment, *paint.workspace);
    const ShadowShape own{0, 0, box.width, box.height, box.outer_radii};
    for (const Shadow& s : node.shadows)
      if (s.kind == ShadowKind::edge)
        paint_inset_shadow(canvas, own, s, box.width, box.height, level.scale);
    const ShadowShape caster = outset_caster(level, k);
    for (const Shadow& s : node.shadows)
      if (s.kind == ShadowKind::outset)
        paint_outset_shadow(canvas, caster, s, box.width, box.height, level.scale);
    if (moved) canvas.restore();
  }
  if (clipped) canvas.restore();
}

void paint_framing_front(canvas::Canvas2d& canvas, const FramingLevel& level,
                         const FramingPaint& paint) {
  if (paint.tree == nullptr || paint.workspace == nullptr) return;
  if (level.innermost) {
    const ShadowShape content{level.content_x, level.content_y, level.content_width,
                              level.content_height, level.content_radii};
    for (const Shadow& s : paint.tree->picture().shadows)
      paint_inset_shadow(canvas, content, s, level.width, level.height, level.scale);
  }
  const auto path = paint.tree->picture_path();
  for (const LevelBox& box : level.boxes) {
    if (box.path_index >= path.size()) continue;
    const FramingNode& node = *path[box.path_index];
    if (node.kind != NodeKind::frame) continue;
    const ResolvedFrame kind = resolve_frame_kind(node.frame.id, *paint.workspace);
    if (!kind) continue;
    paint_chrome_front(canvas, kind, frame_context(box, node, kind, level, paint));
  }
}

namespace {

// Whether the outermost box's rounded corners reach into the content.
bool corners_reach_content(const FramingLevel& level) {
  if (level.boxes.empty()) return false;
  const LevelBox& b = level.boxes.back();
  const double m = largest(b.outer_radii);
  if (!(m > 0.5)) return false;
  return level.content_x < b.x + m || level.content_y < b.y + m ||
         level.content_x + level.content_width > b.x + b.width - m ||
         level.content_y + level.content_height > b.y + b.height - m;
}

}  // namespace

void mask_round_corners(canvas::Canvas2d& canvas, const FramingLevel& level) {
  canvas.save();
  canvas.set_fill_style("#fff");
  canvas.begin_path();
  rounded_rect_path(canvas, 0, 0, level.content_width, level.content_height, level.content_radii);
  canvas.fill();
  if (corners_reach_content(level)) {
    const LevelBox& b = level.boxes.back();
    canvas.set_global_composite_operation("destination-in");
    canvas.begin_path();
    rounded_rect_path(canvas, b.x - level.content_x, b.y - level.content_y, b.width, b.height,
                      b.outer_radii);
    canvas.fill();
  }
  canvas.restore();
}

bool level_needs_corner_mask(const FramingLevel& level) {
  return any_above(level.content_radii, 0.5) || corners_reach_content(level);
}

}  // namespace orvane::framing
