#include "orvane/framing/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/framing/paint.hpp"

namespace orvane::framing {

namespace {

struct Row {
  size_t path_index = 0;
  double width = 0, height = 0;
  std::array<double, 4> insets{0, 0, 0, 0};    // pixels
  Radii inner{0, 0, 0, 0}, outer{0, 0, 0, 0};  // points
  bool is_mat = false;
};

double round_up(double v, double step) {
  return std::ceil(v / step) * step;
}

Radii all(double r) {
  return {r, r, r, r};
}

Radii times(const Radii& r, double s) {
  return {r[0] * s, r[1] * s, r[2] * s, r[3] * s};
}

}  // namespace

uint32_t saturate_u32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

FramingLayout lay_out_framing(const FramingTree& tree, double picture_width, double picture_height,
                              double scale, double size_step, FramingWorkspace& workspace) {
  FramingLayout layout;
  layout.picture_width = picture_width;
  layout.picture_height = picture_height;
  layout.width = picture_width;
  layout.height = picture_height;
  const auto path = tree.picture_path();
  if (path.empty()) return layout;

  // Levels: a node with effects closes its level, a node with several children begins one.
  std::vector<std::pair<size_t, size_t>> spans;  // first and last path index
  spans.push_back({0, 0});
  for (size_t j = 1; j < path.size(); ++j) {
    if (path[j - 1]->effects.empty() && path[j]->children.size() == 1) {
      spans.back().second = j;
    } else {
      spans.push_back({j, j});
    }
  }

  double width = picture_width, height = picture_height;
  Radii radii = all(tree.picture().radius);
  const double margin_base = picture_height < picture_width ? picture_height : picture_width;
  double outer_step = std::floor(size_step + 0.5);
  if (!(outer_step >= 1)) outer_step = 1;

  for (size_t li = 0; li < spans.size(); ++li) {
    const double step = li + 1 == spans.size() ? outer_step : 1;
    const double start_w = width, start_h = height;
    std::vector<Row> rows;
    for (size_t j = spans[li].first; j <= spans[li].second; ++j) {
      const FramingNode& node = *path[j];
      Row row;
      row.path_index = j;
      if (node.kind == NodeKind::frame) {
        const double r = std::max({0.0, radii[0], radii[1], radii[2], radii[3]});
        std::array<double, 4> insets{0, 0, 0, 0};
        Radii inner = radii, outer = radii;
        const auto builtin = builtin_frame(node.frame.id);
        if (builtin == BuiltinFrame::macos || builtin == BuiltinFrame::browser) {
          insets = {36, 0, 0, 0};
          inner = {std::max(r - 36, 0.0), std::max(r - 36, 0.0), r, r};
          outer = all(r);
        } else if (builtin) {
          const double t =
              read_number_value(node.frame.values, builtin_frame_params(*builtin), "width");
          insets = {t, t, t, t};
          inner = all(r);
          outer = all(t + r);
        } else if (FramingPluginLayer* layer = workspace.frame_layer(node.frame.id)) {
          const FrameGeometry g = layer->geometry(node.frame.values, r);
          insets = g.insets;
          inner = g.corners;
          outer = g.outer;
        }
        for (auto& v : insets) v = std::floor(v * scale + 0.5);
        width += insets[1] + insets[3];
        height += insets[0] + insets[2];
        row.insets = insets;
        row.inner = inner;
        row.outer = outer;
        radii = outer;
      } else {
        const double before_w = width, before_h = height;
        const double m = std::floor(std::max(node.margin, 0.0) * margin_base + 0.5);
        width += 2 * m;
        height += 2 * m;
        if (node.aspect && *node.aspect > 0 && width > 0 && height > 0) {
          const double aspect = *node.aspect;
          if (aspect > width / height) {
            width = std::floor(aspect * height + 0.5);
          } else {
            height = std::floor(width / aspect + 0.5);
          }
        }
        if (j == spans[li].second) {
          width = round_up(width, step);
          height = round_up(height, step);
        }
        row.is_mat = true;
        row.inner = radii;
        const bool changed = !(width == before_w) || !(height == before_h);
        row.outer = changed ? all(std::max(node.radius, 0.0)) : radii;
        radii = row.outer;
      }
      row.width = width;
      row.height = height;
      rows.push_back(row);
    }

    FramingLevel level;
    const Row& last = rows.back();
    if (!last.is_mat) {
      level.width = round_up(last.width, step);
      level.height = round_up(last.height, step);
    } else {
      level.width = last.width;
      level.height = last.height;
    }
    double box_x = std::floor((level.width - last.width) * 0.5 + 0.5);
    double box_y = std::floor((level.height - last.height) * 0.5 + 0.5);
    double box_w = last.width, box_h = last.height;
    for (size_t k = rows.size(); k-- > 0;) {
      const Row& row = rows[k];
      const double cw = k == 0 ? start_w : rows[k - 1].width;
      const double ch = k == 0 ? start_h : rows[k - 1].height;
      double ox, oy;
      if (row.is_mat) {
        ox = std::floor((box_w - cw) * 0.5 + 0.5);
        oy = std::floor((box_h - ch) * 0.5 + 0.5);
      } else {
        ox = row.insets[3];
        oy = row.insets[0];
      }
      LevelBox box;
      box.x = box_x;
      box.y = box_y;
      box.width = box_w;
      box.height = box_h;
      box.content_x = box_x + ox;
      box.content_y = box_y + oy;
      box.content_width = cw;
      box.content_height = ch;
      box.insets = row.insets;
      box.inner_radii = times(row.inner, scale);
      box.outer_radii = times(row.outer, scale);
      box.path_index = row.path_index;
      level.boxes.push_back(box);
      box_x = box.content_x;
      box_y = box.content_y;
      box_w = cw;
      box_h = ch;
    }
    std::reverse(level.boxes.begin(), level.boxes.end());
    level.content_x = level.boxes.front().content_x;
    level.content_y = level.boxes.front().content_y;
    level.content_width = start_w;
    level.content_height = start_h;
    level.content_radii = times(rows.front().inner, scale);
    level.first_path_index = spans[li].first;
    level.last_path_index = spans[li].second;
    level.scale = scale;
    level.innermost = li == 0;
    layout.levels.push_back(std::move(level));
    width = layout.levels.back().width;
    height = layout.levels.back().height;
  }

  for (size_t i = layout.levels.size() - 1; i > 0; --i) {
    const FramingLevel& outer = layout.levels[i];
    layout.levels[i - 1].x = outer.x + outer.content_x;
    layout.levels[i - 1].y = outer.y + outer.content_y;
  }
  layout.width = layout.levels.back().width;
  layout.height = layout.levels.back().height;
  layout.picture_x = layout.levels.front().x + layout.levels.front().content_x;
  layout.picture_y = layout.levels.front().y + layout.levels.front().content_y;
  return layout;
}

std::pair<uint32_t, uint32_t> framed_size(const FramingTree& tree, double width, double height,
                                          double scale, FramingWorkspace& workspace) {
  if (tree.is_bare())
    return {saturate_u32(std::round(width * scale)), saturate_u32(std::round(height * scale))};
  const double w = std::max<double>(saturate_u32(std::round(width * scale)), 1);
  const double h = std::max<double>(saturate_u32(std::round(height * scale)), 1);
  const FramingLayout layout = lay_out_framing(tree, w, h, scale, 1, workspace);
  return {std::max<uint32_t>(saturate_u32(layout.width), 1),
          std::max<uint32_t>(saturate_u32(layout.height), 1)};
}

Placement compute_framing_placement(const json::Value& spec, uint32_t width, uint32_t height,
                                    double scale, double size_step, FramingWorkspace& workspace) {
  const FramingTree tree = read_framing_tree(spec);
  if (tree.is_bare()) return Placement{width, height, 0, 0};
  const FramingLayout layout = lay_out_framing(tree, width, height, scale, size_step, workspace);
  return Placement{saturate_u32(layout.width), saturate_u32(layout.height),
                   saturate_i64(layout.picture_x), saturate_i64(layout.picture_y)};
}

std::vector<PictureParam> picture_params_on_path(const FramingTree& tree,
                                                 FramingWorkspace& workspace) {
  std::vector<PictureParam> out;
  for (const FramingNode* node : tree.picture_path()) {
    const std::vector<plugin_api::ParamSpec>* declarations = nullptr;
    const json::Value* values = nullptr;
    if (node->kind == NodeKind::frame) {
      if (auto builtin = builtin_frame(node->frame.id)) {
        declarations = &builtin_frame_params(*builtin);
      } else if (FramingPluginLayer* layer = workspace.frame_layer(node->frame.id)) {
        declarations = &layer->params();
      }
      values = &node->frame.values;
    } else if (node->fill.kind == FillKind::preset && !builtin_ground(node->fill.preset.id)) {
      if (FramingPluginLayer* layer = workspace.ground_layer(node->fill.preset.id))
        declarations = &layer->params();
      values = &node->fill.preset.values;
    }
    if (declarations == nullptr || !values->is_object()) continue;
    for (const auto& d : *declarations) {
      if (d.kind != plugin_api::ParamKind::picture) continue;
      auto it = values->find(d.key);
      if (it == values->end()) continue;
      auto picture = plugin_api::read_picture_value(*it);
      if (picture && !picture->path.empty())
        out.push_back(PictureParam{picture->path, picture->version, d.maxPx});
    }
  }
  return out;
}

namespace {

// The plugin layer of a node on the path, if it has one.
FramingPluginLayer* plugin_layer_of(const FramingNode& node, FramingWorkspace& workspace) {
  if (node.kind == NodeKind::frame)
    return builtin_frame(node.frame.id) ? nullptr : workspace.frame_layer(node.frame.id);
  if (node.kind == NodeKind::mat && node.fill.kind == FillKind::preset)
    return builtin_ground(node.fill.preset.id) ? nullptr
                                               : workspace.ground_layer(node.fill.preset.id);
  return nullptr;
}

}  // namespace

double pointer_history_span(const FramingTree& tree, FramingWorkspace& workspace) {
  double span = -1;
  for (const FramingNode* node : tree.picture_path())
    if (FramingPluginLayer* layer = plugin_layer_of(*node, workspace))
      span = std::max(span, layer->pointer_secs());
  return span;
}

GroundPictureFiles ground_picture_files(const FramingTree& tree) {
  GroundPictureFiles out;
  for (const FramingNode* node : tree.picture_path()) {
    if (node->kind != NodeKind::mat || node->fill.kind != FillKind::image) continue;
    if (!node->fill.source) {
      out.shows_desktop = true;
    } else if (std::find(out.paths.begin(), out.paths.end(), *node->fill.source) ==
               out.paths.end()) {
      out.paths.push_back(*node->fill.source);
    }
  }
  return out;
}

bool level_is_live(const FramingTree& tree, const FramingLevel& level,
                   FramingWorkspace& workspace) {
  const auto path = tree.picture_path();
  for (const LevelBox& box : level.boxes) {
    if (box.path_index >= path.size()) continue;
    if (FramingPluginLayer* layer = plugin_layer_of(*path[box.path_index], workspace))
      if (layer->animated() || layer->pointer_secs() >= 0) return true;
  }
  return false;
}

std::vector<std::optional<std::vector<LayerRef>>> level_drawing_holes(const FramingTree& tree,
                                                                      const FramingLevel& level) {
  std::vector<std::optional<std::vector<LayerRef>>> out;
  const auto path = tree.picture_path();
  if (level.first_path_index >= path.size()) return out;
  for (const FramingNode& child : path[level.first_path_index]->children) {
    if (child.kind == NodeKind::drawing) {
      out.emplace_back(child.effects);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::vector<LayerRef> level_effects(const FramingTree& tree, const FramingLevel& level) {
  const auto path = tree.picture_path();
  if (level.last_path_index >= path.size()) return {};
  return path[level.last_path_index]->effects;
}

}  // namespace orvane::framing
