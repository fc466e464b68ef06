#include "orvane/recording/replay_painting.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "orvane/pointer/pointer_kinds.hpp"

namespace orvane::recording {
namespace {

constexpr double kParked = -10000;

void clear_whole(canvas::Canvas2d& canvas) {
  canvas.save();
  canvas.set_transform(1, 0, 0, 1, 0, 0);
  canvas.clear_rect(0, 0, canvas.width(), canvas.height());
  canvas.restore();
}

std::string whole_number(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    return fmt::format("{}", static_cast<long long>(v));
  }
  return fmt::format("{}", v);
}

// How far the marks keep from the hotspot of the system pointer's picture in effect.
double sprite_mark_clearance(const PointerSkin& skin, const SpriteAt& at) {
  const double f = at.factor, nominal = skin.nominal_height;
  if (!(f > 0) || !(nominal > 0)) return pointer::kDefaultMarkClearance;
  if (at.box && at.box->width > 0 && at.box->height > 0) {
    const SpriteBox& b = *at.box;
    const double reach = std::max({b.hotspot_x * b.width, b.width - b.hotspot_x * b.width,
                                   b.hotspot_y * b.height, b.height - b.hotspot_y * b.height});
    return pointer::kDefaultMarkClearance * std::max(1.0, f * reach / nominal);
  }
  return pointer::kDefaultMarkClearance * std::max(1.0, f / nominal);
}

constexpr double kArrowheadClearance = 14.3;

}  // namespace

pointer::PointerKind replay_pointer_kind(const std::optional<std::string>& text,
                                         const std::vector<pointer::CursorPlugin>& plugins) {
  if (!text || text->empty()) return {};
  const auto keys = pointer::cursor_keys(plugins);
  return pointer::parse_pointer_kind(*text, keys);
}

std::string pointer_kind_style(const pointer::PointerKind& kind,
                               const std::vector<pointer::CursorPlugin>& plugins) {
  switch (kind.kind) {
    case pointer::PointerKind::os: return "os";
    case pointer::PointerKind::aim: return "aim";
    case pointer::PointerKind::laser: return "laser";
    case pointer::PointerKind::arrowhead: return "arrowhead";
    case pointer::PointerKind::plugin: break;
  }
  return kind.plugin_index < plugins.size() ? plugins[kind.plugin_index].key() : "aim";
}

const CursorEvent* cursor_event_at(const std::vector<CursorEvent>* events, double t) {
  if (events == nullptr) return nullptr;
  auto it = std::upper_bound(events->begin(), events->end(), t,
                             [](double v, const CursorEvent& e) { return v < e.at_secs; });
  if (it == events->begin()) return nullptr;
  return &*std::prev(it);
}

bool system_pointer_shown(const PointerSkin& skin, const std::vector<CursorEvent>* events,
                          double t, const std::vector<pointer::CursorPlugin>& plugins) {
  if (skin.off) return false;
  const CursorEvent* e = cursor_event_at(events, t);
  const pointer::PointerKind kind =
      replay_pointer_kind(e ? std::optional<std::string>(e->kind) : std::nullopt, plugins);
  if (kind.kind == pointer::PointerKind::os && skin.kind) return false;
  return kind.kind == pointer::PointerKind::os;
}

SpriteAt cursor_sprite_at(const PointerSkin& skin, const SpriteTable* sprites,
                          const std::vector<CursorEvent>* events, double t) {
  SpriteAt out;
  const CursorEvent* e = cursor_event_at(events, t);
  if (e != nullptr && e->cursor && sprites != nullptr) {
    if (auto it = sprites->find(*e->cursor); it != sprites->end()) {
      out.box = it->second;
      out.key = e->cursor;
    }
  }
  if (!out.box && skin.default_sprite) out.box = skin.default_sprite;
  if (!out.box) {
    out.factor = skin.size * skin.nominal_height;
    return out;
  }
  const double s = out.box->captured ? std::min(skin.size, 2.0) : skin.size;
  const double g = out.box->captured && e != nullptr && e->scale ? *e->scale : 1.0;
  out.factor = s * skin.nominal_height * g;
  return out;
}

namespace {

// The kind drawn at the frame's time: the recorded one, or the skin's over the system
// pointer; whether the skin chose it.
std::pair<pointer::PointerKind, bool> replayed_kind(
    const ReplayPointerContext& ctx, const std::vector<pointer::CursorPlugin>& plugins) {
  using pointer::PointerKind;
  if (ctx.skin.off) return {PointerKind{}, false};
  const CursorEvent* e = cursor_event_at(ctx.cursor_events, ctx.at_secs);
  PointerKind kind =
      replay_pointer_kind(e ? std::optional<std::string>(e->kind) : std::nullopt, plugins);
  if (kind.kind == PointerKind::os && ctx.skin.kind) {
    return {replay_pointer_kind(ctx.skin.kind, plugins), true};
  }
  return {kind, false};
}

}  // namespace

bool replayed_pointer_still(const ReplayPointerContext& ctx,
                            const std::vector<pointer::CursorPlugin>& plugins) {
  static const PointerHistory kNoHistory;
  const PointerHistory& history = ctx.history != nullptr ? *ctx.history : kNoHistory;
  const pointer::PointerKind kind = replayed_kind(ctx, plugins).first;
  // A plugin draws itself with its own script, which may look at the time.
  if (kind.kind == pointer::PointerKind::plugin) return false;
  return !pointer::builtin_animating(kind, history, ctx.at_secs);
}

ReplayedPointer paint_replayed_pointer(canvas::Canvas2d& canvas, const ReplayPointerContext& ctx,
                                       const MouseTrack* mouse,
                                       std::vector<pointer::CursorPlugin>& plugins) {
  using pointer::PointerKind;
  clear_whole(canvas);
  const double t = ctx.at_secs;
  const auto [kind, from_skin] = replayed_kind(ctx, plugins);

  const ViewGeometry g = view_geometry(ctx.view);
  ReplayedPointer out;
  out.at_secs = t;
  double alpha = 1;
  if (mouse != nullptr) {
    if (auto s = mouse->sample_at(t, 0)) {
      const double x = s->x * g.px_per_source_x + g.offset_x;
      const double y = s->y * g.px_per_source_y + g.offset_y;
      if (!(x < 0 || y < 0 || x > ctx.view.frame_width || y > ctx.view.frame_height)) {
        out.x = x;
        out.y = y;
      }
      alpha = s->alpha;
    }
  }
  out.scale = {g.px_per_source_x, g.px_per_source_y};
  out.offset = {g.offset_x, g.offset_y};
  out.unit = g.px_per_point * (from_skin ? ctx.skin.size : 1.0);
  out.alpha = alpha * ctx.skin.opacity;
  out.kind = pointer_kind_style(kind, plugins);

  static const PointerHistory kNoHistory;
  pointer::PointerFrame frame(ctx.history != nullptr ? *ctx.history : kNoHistory);
  frame.at_secs = t;
  frame.at = {out.x, out.y};
  frame.origin = {g.px_per_source_x != 0 ? (out.x - g.offset_x) / g.px_per_source_x : 0,
                  g.px_per_source_y != 0 ? (out.y - g.offset_y) / g.px_per_source_y : 0};
  frame.unit = out.unit;
  frame.scale = {g.px_per_source_x, g.px_per_source_y};
  frame.alpha = out.alpha;

  // A framed frame's framing draws the pointer; here it is only placed. Its marks are drawn
  // here all the same, into the layer the framing places over the clip.
  const bool draw = !ctx.framed && out.x != kParked;
  double clearance =
      sprite_mark_clearance(ctx.skin, cursor_sprite_at(ctx.skin, ctx.sprites, ctx.cursor_events, t));
  pointer::Articulation articulation;
  if (kind.kind == PointerKind::plugin) {
    pointer::CursorPlugin& cursor = plugins[kind.plugin_index];
    // The framing's GPU stage draws a shader cursor from the answer; without a framing no
    // later stage does, so it is drawn here like any other cursor.
    if (cursor.kind == pointer::CursorPlugin::Kind::shader) out.shader_key = cursor.key();
    if (draw) pointer::draw_pointer_with_plugin(cursor, canvas, frame);
    clearance = pointer::plugin_mark_clearance(cursor);
    articulation = pointer::plugin_articulation(cursor);
  } else {
    if (draw) pointer::paint_builtin_pointer(kind, canvas, frame);
    if (kind.kind == PointerKind::aim || kind.kind == PointerKind::laser) {
      clearance = pointer::kDefaultMarkClearance;
    } else if (kind.kind == PointerKind::arrowhead) {
      clearance = kArrowheadClearance;
    }
    articulation = pointer::builtin_articulation(kind);
  }
  pointer::paint_pointer_marks(canvas, frame, clearance, articulation);
  return out;
}

void paint_replayed_cursor_sprite(canvas::Canvas2d& canvas, const canvas::Image* picture,
                                  const ReplayPointerContext& ctx, const PointerView& pointer_view,
                                  const MouseTrack* mouse,
                                  const std::vector<pointer::CursorPlugin>& plugins) {
  if (picture == nullptr || !*picture || mouse == nullptr) return;
  if (!system_pointer_shown(ctx.skin, ctx.cursor_events, ctx.at_secs, plugins)) return;
  const auto s = mouse->sample_at(ctx.at_secs, 0);
  if (!s) return;
  FrameView view = ctx.view;
  view.points_scale = pointer_view.points_scale;
  view.source_width = pointer_view.source_width;
  view.source_height = pointer_view.source_height;
  view.pixel_scale = pointer_view.pixel_scale;
  view.window_source = pointer_view.window_source;
  const ViewGeometry g = view_geometry(view);
  const double x = s->x * g.px_per_source_x + g.offset_x;
  const double y = s->y * g.px_per_source_y + g.offset_y;
  if (x < 0 || y < 0 || x > view.frame_width || y > view.frame_height) return;

  const SpriteAt at = cursor_sprite_at(ctx.skin, ctx.sprites, ctx.cursor_events, ctx.at_secs);
  const SpriteBox box = at.box.value_or(SpriteBox{1, 1, 0, 0, false});
  const double w = box.width * at.factor * g.px_per_point;
  const double h = box.height * at.factor * g.px_per_point;
  if (!(w > 0) || !(h > 0)) return;
  canvas.save();
  canvas.set_global_alpha(std::clamp(s->alpha * ctx.skin.opacity, 0.0, 1.0));
  canvas.draw_image(*picture, 0, 0, picture->width(), picture->height(), x - box.hotspot_x * w,
                    y - box.hotspot_y * h, w, h);
  canvas.restore();
}

std::string keycap_label(const std::optional<std::string>& key) {
  if (!key) return {};
  static const std::map<std::string, std::string, std::less<>> kLabels = {
      {"up", "↑"},      {"down", "↓"},
      {"left", "←"},    {"right", "→"},
      {"home", "↖"},    {"end", "↘"},
      {"page_up", "⇞"}, {"page_down", "⇟"},
      {"tab", "⇥"},     {"return", "↩"},
      {"enter", "⌤"},   {"space", "␣"},
      {"delete", "⌫"},  {"forward_delete", "⌦"},
      {"clear", "⌧"},   {"escape", "esc"},
      {"help", "?"}};
  if (auto it = kLabels.find(*key); it != kLabels.end()) return it->second;
  const std::string& k = *key;
  const bool function_key =
      (k.size() == 2 || k.size() == 3) && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (function_key) return "F" + k.substr(1);
  return k;
}

std::string modifier_glyph(std::string_view name) {
  if (name == "cmd") return "⌘";
  if (name == "alt") return "⌥";
  if (name == "ctrl") return "⌃";
  if (name == "shift") return "⇧";
  if (name == "caps") return "⇪";
  if (name == "fn") return "fn";
  return std::string(name);
}

std::string keycap_font(double size) {
  return fmt::format(
      "600 {}px ui-sans-serif, -apple-system, system-ui, \"Lucida Grande\", sans-serif",
      whole_number(std::floor(size * 0.5 + 0.5)));
}

double draw_keycap(canvas::Canvas2d& canvas, double x, double y, double size,
                   std::string_view label, double alpha, bool pressed) {
  const double w = std::max(size, canvas.measure_text(label) + 0.5 * size);
  const double a = std::clamp(alpha, 0.0, 1.0);
  canvas.save();
  canvas.begin_path();
  canvas.round_rect(x, y - size, w, size, 0.22 * size);
  canvas.set_fill_style_rgba(12, 12, 14, (pressed ? 0.86 : 0.66) * a);
  canvas.fill();
  canvas.set_line_width(static_cast<float>(std::max(0.045 * size, 1.0)));
  canvas.set_stroke_style_rgba(255, 255, 255, (pressed ? 0.9 : 0.42) * a);
  canvas.stroke();
  canvas.set_fill_style_rgba(255, 255, 255, a);
  if (!label.empty()) {
    canvas.set_text_align("center");
    canvas.set_text_baseline("middle");
    canvas.fill_text(label, x + w / 2, y - size + 0.54 * size);
  } else {
    canvas.begin_path();
    canvas.arc(x + w / 2, y - size + 0.5 * size, 0.13 * size, 0, 2 * std::numbers::pi);
    canvas.fill();
  }
  canvas.restore();
  return w;
}

void paint_keycaps(canvas::Canvas2d& canvas, double width, double height, const KeyPresses& presses,
                   double t) {
  clear_whole(canvas);
  const KeycapsAt at = keycaps_at(presses, t);
  if (at.caps.empty() && at.mods.empty()) return;
  const double s = std::clamp(0.06 * height, 20.0, 44.0);
  const double gap = 0.14 * s;
  const double base = height - 0.7 * s;
  const double centre = width / 2;
  canvas.save();
  canvas.set_font(keycap_font(s));

  // Held modifiers, right of the centre; those of a held newest chord show in the chord.
  const Keycap* newest = at.caps.empty() ? nullptr : &at.caps.back();
  double x = centre + gap;
  for (const auto& m : at.mods) {
    if (newest != nullptr && newest->held &&
        std::find(newest->mods.begin(), newest->mods.end(), m) != newest->mods.end()) {
      continue;
    }
    x += draw_keycap(canvas, x, base, s, modifier_glyph(m), 0.85, true) + gap;
  }

  // Chords, newest first, right-aligned at the centre and moving left.
  double right = centre;
  for (auto it = at.caps.rbegin(); it != at.caps.rend(); ++it) {
    const double a = 1 - it->fade;
    if (a <= 0.02 || right < -s) break;
    std::vector<std::string> labels;
    for (const auto& m : it->mods) labels.push_back(modifier_glyph(m));
    labels.push_back(keycap_label(it->key));
    if (it->repeats > 1) labels.push_back("×" + whole_number(it->repeats + 1));
    double chord = 0;
    std::vector<double> widths;
    for (const auto& l : labels) {
      widths.push_back(std::max(s, canvas.measure_text(l) + 0.5 * s));
      chord += widths.back();
    }
    chord += gap * static_cast<double>(labels.size() - 1);
    double cx = right - chord;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      draw_keycap(canvas, cx, base, s, labels[i], a, it->held);
      cx += widths[i] + gap;
    }
    right = right - chord - 2 * gap;
  }
  canvas.restore();
}

void fade_canvas(canvas::Canvas2d& canvas, double level) {
  if (level >= 1) return;
  canvas.save();
  canvas.set_transform(1, 0, 0, 1, 0, 0);
  canvas.set_global_alpha(1);
  canvas.set_global_composite_operation("destination-in");
  canvas.set_fill_style_rgba(0, 0, 0, std::max(level, 0.0));
  canvas.fill_rect(0, 0, canvas.width(), canvas.height());
  canvas.restore();
}

}  // namespace orvane::recording
