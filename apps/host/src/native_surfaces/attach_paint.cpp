#include "native_surfaces/attach_paint.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::native_surfaces {
namespace {

constexpr double kHintMoveMs = 150;
constexpr const char* kRowFont = "500 12px system-ui, sans-serif";
constexpr const char* kStartFont = "500 11px system-ui, sans-serif";

void set_purple_stroke(canvas::Canvas2d& c, double alpha) {
  c.set_stroke_style_rgba(131, 105, 184, alpha);
}

// The rectangle traced with rounded corners: move to (left + r, top), four arcs-to, close.
void round_rect_path(canvas::Canvas2d& c, double x, double y, double w, double h, double r) {
  c.move_to(x + r, y);
  c.arc_to(x + w, y, x + w, y + h, r);
  c.arc_to(x + w, y + h, x, y + h, r);
  c.arc_to(x, y + h, x, y, r);
  c.arc_to(x, y, x + w, y, r);
  c.close_path();
}

void stroke_inset_round_rect(canvas::Canvas2d& c, const HintRect& rect, double lw, double alpha) {
  c.set_line_width(static_cast<float>(lw));
  set_purple_stroke(c, alpha);
  const double w = rect.w - lw, h = rect.h - lw;
  const double r = std::max(0.0, std::min({w / 2, h / 2, std::max(4 - lw / 2, 0.0)}));
  c.begin_path();
  round_rect_path(c, rect.x + lw / 2, rect.y + lw / 2, w, h, r);
  c.stroke();
}

void stroke_halo_ring(canvas::Canvas2d& c, const HintRect& rect, double radius) {
  c.set_line_width(1);
  c.set_stroke_style_rgba(255, 255, 255, 0.35);
  const double w = rect.w + 1, h = rect.h + 1;
  const double r = std::max(0.0, std::min({radius + 0.5, w / 2, h / 2}));
  c.begin_path();
  round_rect_path(c, rect.x - 0.5, rect.y - 0.5, w, h, r);
  c.stroke();
}

std::string_view without_ax(std::string_view role) {
  return role.starts_with("AX") ? role.substr(2) : role;
}

void icon_path(canvas::Canvas2d& c, AttachIcon icon) {
  c.begin_path();
  switch (icon) {
    case AttachIcon::screen:
      round_rect_path(c, 2, 4, 20, 13, 2);
      c.stroke();
      c.begin_path();
      c.move_to(8, 21);
      c.line_to(16, 21);
      break;
    case AttachIcon::window:
      round_rect_path(c, 3, 4, 18, 16, 2);
      c.stroke();
      c.begin_path();
      c.move_to(3, 9);
      c.line_to(21, 9);
      break;
    case AttachIcon::text:
      c.move_to(5, 6);
      c.line_to(19, 6);
      c.stroke();
      c.begin_path();
      c.move_to(9, 6);
      c.line_to(9, 18);
      c.stroke();
      c.begin_path();
      c.move_to(7, 18);
      c.line_to(11, 18);
      break;
    case AttachIcon::button:
      round_rect_path(c, 3, 8, 18, 8, 4);
      c.stroke();
      c.begin_path();
      c.arc(9, 12, 1.6, 0, 2 * M_PI);
      break;
    case AttachIcon::element:
      round_rect_path(c, 4, 4, 16, 16, 2);
      c.stroke();
      c.begin_path();
      round_rect_path(c, 9, 9, 6, 6, 0);
      break;
    case AttachIcon::mark:
      c.move_to(4, 16);
      c.bezier_curve_to(7, 8, 10, 8, 12, 14);
      c.bezier_curve_to(14, 20, 17, 20, 20, 10);
      break;
  }
  c.stroke();
}

// The name cut to the longest prefix that fits with "…", or "…" alone.
std::string fitted_name(canvas::Canvas2d& c, const std::string& name, double limit) {
  if (c.measure_text(name) <= limit) return name;
  // Whole characters only: prefixes end on UTF-8 boundaries.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i <= name.size(); ++i) {
    if (i == name.size() || (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  for (std::size_t n = ends.size(); n-- > 0;) {
    if (n == 0) break;
    std::string candidate = name.substr(0, ends[n - 1]) + "\u2026";
    if (c.measure_text(candidate) <= limit) return candidate;
  }
  return "\u2026";
}

HintMove move_to_rect(const std::optional<HintMove>& previous, const HintRect& to, double now) {
  return HintMove{previous ? previous->at(now) : to, to, now};
}

}  // namespace

double cubic_bezier_ease(double x1, double y1, double x2, double y2, double x) {
  double t = std::clamp(x, 0.0, 1.0);
  const auto X = [&](double u) {
    return 3 * (1 - u) * (1 - u) * u * x1 + 3 * (1 - u) * u * u * x2 + u * u * u;
  };
  for (int i = 0; i < 8; ++i) {
    const double d =
        3 * (1 - t) * (1 - t) * x1 + 6 * (1 - t) * t * (x2 - x1) + 3 * t * t * (1 - x2);
    if (std::abs(d) < 1e-6) break;
    t = std::clamp(t - (X(t) - x) / d, 0.0, 1.0);
  }
  return 3 * (1 - t) * (1 - t) * t * y1 + 3 * (1 - t) * t * t * y2 + t * t * t;
}

AttachIcon attach_icon_kind(std::string_view kind, const std::optional<std::string>& role) {
  if (kind == "screen") return AttachIcon::screen;
  if (kind == "window") return AttachIcon::window;
  if (kind == "mark") return AttachIcon::mark;
  if (!role) return AttachIcon::element;
  const std::string_view rest = without_ax(*role);
  for (std::string_view t :
       {"TextField", "TextArea", "StaticText", "SecureTextField", "ComboBox"}) {
    if (rest == t) return AttachIcon::text;
  }
  for (std::string_view b : {"Button", "MenuButton", "CheckBox", "RadioButton", "PopUpButton",
                             "Toggle", "Switch", "MenuItem"}) {
    if (rest == b) return AttachIcon::button;
  }
  return AttachIcon::element;
}

std::vector<PanelRow> build_panel_rows(const std::vector<surface::AttachRungPayload>& rungs,
                                       std::uint64_t index) {
  std::vector<PanelRow> rows;
  for (int o : {2, 1, 0, -1, -2}) {
    PanelRow row;
    const long long at = static_cast<long long>(index) + o;
    if (at >= 0 && at < static_cast<long long>(rungs.size())) {
      const auto& rung = rungs[static_cast<std::size_t>(at)];
      row.name = rung.name;
      row.icon = attach_icon_kind(rung.kind, rung.role);
    } else {
      row.blank = true;
      row.icon = AttachIcon::element;
    }
    row.opacity = o == 0 ? 1.0 : 0.5 / std::abs(o);
    row.current = o == 0 && !row.blank;
    rows.push_back(std::move(row));
  }
  return rows;
}

HintRect HintMove::at(double now) const {
  const double k = cubic_bezier_ease(0.2, 0.8, 0.2, 1.0, (now - start) / kHintMoveMs);
  return {from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, from.w + (to.w - from.w) * k,
          from.h + (to.h - from.h) * k};
}

bool HintMove::moving(double now) const {
  return !(from == to) && now - start < kHintMoveMs;
}

void HintAnimation::update(const std::optional<surface::AttachHintPayload>& hint, double now) {
  if (!hint) {
    *this = HintAnimation{};
    return;
  }
  const HintAnimation previous = *this;
  present_ = true;
  outline.reset();
  start_outline.reset();
  underline.reset();
  if (hint->rect) {
    outline = move_to_rect(previous.outline,
                           {hint->rect->x, hint->rect->y, hint->rect->w, hint->rect->h}, now);
  }
  if (hint->start_rect) {
    start_outline = move_to_rect(
        previous.start_outline,
        {hint->start_rect->x, hint->start_rect->y, hint->start_rect->w, hint->start_rect->h}, now);
  }
  if (hint->underline) {
    underline = move_to_rect(previous.underline,
                             {hint->underline->x, hint->underline->y, hint->underline->w, 2}, now);
  }
  style = hint->phase == "hover"       ? Style::offer
          : hint->phase == "selection" ? Style::settled
                                       : Style::plain;
  if (hint->panel.value_or(true)) {
    panel = Panel{hint->start, build_panel_rows(hint->rungs, hint->index)};
  } else {
    panel.reset();
  }
}

bool HintAnimation::is_animating(double now) const {
  for (const auto* m : {&outline, &start_outline, &underline}) {
    if (*m && (*m)->moving(now)) return true;
  }
  return false;
}

std::optional<PaintedLayer> paint_attach_outlines(const HintAnimation& hint, double now,
                                                  double scale, double width, double height) {
  if (hint.empty() || (!hint.outline && !hint.start_outline && !hint.underline))
    return std::nullopt;
  double bl = INFINITY, bt = INFINITY, br = -INFINITY, bb = -INFINITY;
  for (const auto* m : {&hint.outline, &hint.start_outline, &hint.underline}) {
    if (!*m) continue;
    const HintRect r = (*m)->at(now);
    bl = std::min(bl, r.x - 3);
    bt = std::min(bt, r.y - 3);
    br = std::max(br, r.x + r.w + 3);
    bb = std::max(bb, r.y + r.h + 3);
  }
  const double left = std::max(std::floor(bl), 0.0), top = std::max(std::floor(bt), 0.0);
  const double right = std::min(std::ceil(br), width), bottom = std::min(std::ceil(bb), height);
  if (right <= left || bottom <= top) return std::nullopt;
  const auto pw = static_cast<std::int32_t>(std::max(1.0, std::round(scale * (right - left))));
  const auto ph = static_cast<std::int32_t>(std::max(1.0, std::round(scale * (bottom - top))));
  auto c = canvas::Canvas2d::new_raster_canvas_bgra(pw, ph);
  c.scale(scale, scale);
  c.translate(-left, -top);
  if (hint.start_outline) {
    const double dash[] = {3, 3};
    c.set_line_dash(dash);
    stroke_inset_round_rect(c, hint.start_outline->at(now), 1, 0.5);
    c.set_line_dash({});
  }
  if (hint.outline) {
    const HintRect r = hint.outline->at(now);
    const double dash[] = {6, 6};
    switch (hint.style) {
      case HintAnimation::Style::offer:
        c.set_line_dash(dash);
        stroke_inset_round_rect(c, r, 2, 0.65);
        c.set_line_dash({});
        break;
      case HintAnimation::Style::settled:
        stroke_halo_ring(c, r, 4);
        c.set_line_dash(dash);
        stroke_inset_round_rect(c, r, 2, 0.9);
        c.set_line_dash({});
        break;
      case HintAnimation::Style::plain:
        stroke_halo_ring(c, r, 4);
        stroke_inset_round_rect(c, r, 2, 0.9);
        break;
    }
  }
  if (hint.underline) {
    const HintRect r = hint.underline->at(now);
    double alpha = 0.65;
    if (hint.style != HintAnimation::Style::offer) {
      stroke_halo_ring(c, r, 1);
      alpha = 0.9;
    }
    c.set_fill_style_rgba(131, 105, 184, alpha);
    c.begin_path();
    round_rect_path(c, r.x, r.y, r.w, r.h, std::max(0.0, std::min({r.w / 2, r.h / 2, 1.0})));
    c.fill("nonzero");
  }
  return PaintedLayer{std::move(c), {left, top, right - left, bottom - top}};
}

std::optional<PaintedLayer> paint_attach_panel(const HintAnimation& hint, double scale,
                                               double width, double height) {
  if (hint.empty() || !hint.panel) return std::nullopt;
  const auto& panel = *hint.panel;
  auto scratch = canvas::Canvas2d::new_raster_canvas_bgra(1, 1);
  scratch.set_font(kRowFont);
  double name_width = 0;
  for (const auto& row : panel.rows) {
    if (!row.blank) name_width = std::max(name_width, scratch.measure_text(row.name));
  }
  const double rows_width = name_width + 29 + 8;
  scratch.set_font(kStartFont);
  double label_width = 0, extra = 12;
  std::string label;
  if (panel.start) {
    label = "from " + *panel.start;
    label_width = scratch.measure_text(label) + 16;
    extra = 33.2;
  }
  const double F = 5 * 24.4 + extra;
  const double G = height - 28 - F;
  const double I = std::clamp(std::max(rows_width, label_width) + 12, 190.0, 320.0);
  const double top = std::max(std::floor(G), 0.0);
  const double right = std::min(std::ceil(28 + I), width);
  const double bottom = std::min(std::ceil(G + F), height);
  if (top >= bottom || right <= 28) return std::nullopt;
  const auto pw = static_cast<std::int32_t>(std::max(1.0, std::round(scale * (right - 28))));
  const auto ph = static_cast<std::int32_t>(std::max(1.0, std::round(scale * (bottom - top))));
  auto c = canvas::Canvas2d::new_raster_canvas_bgra(pw, ph);
  c.scale(scale, scale);
  c.translate(-28, -top);
  c.set_fill_style_rgba(24, 24, 27, 0.82);
  c.fill_rect(28, G, I, F);
  double y = G + 6;
  if (panel.start) {
    c.save();
    c.set_global_alpha(0.65);
    c.set_font(kStartFont);
    c.set_text_baseline("middle");
    c.set_fill_style_rgba(250, 250, 250, 1.0);
    c.fill_text(label, 42, y + 4 + 6.6);
    c.restore();
    y += 21.2;
  }
  const double N = I - 12;
  const double R = std::max(0.0, std::min({N / 2, 7.0, 12.2}));
  const double name_limit = N - 16 - 13 - 8;
  for (const auto& row : panel.rows) {
    if (!row.blank) {
      c.save();
      c.set_global_alpha(row.opacity);
      double tone = 250;
      if (row.current) {
        c.set_fill_style_rgba(131, 105, 184, 0.92);
        c.begin_path();
        round_rect_path(c, 34, y, N, 24.4, R);
        c.fill("nonzero");
        tone = 255;
      }
      c.save();
      c.set_global_alpha(row.opacity * 0.9);
      c.save();
      c.translate(42, y + 12.2 - 6.5);
      c.scale(0.5416666666666666, 0.5416666666666666);
      c.set_line_width(2);
      c.set_line_cap(1);
      c.set_line_join(1);
      c.set_stroke_style_rgba(tone, tone, tone, 1.0);
      c.set_fill_style_rgba(tone, tone, tone, 1.0);
      icon_path(c, row.icon);
      c.restore();
      c.restore();
      c.set_font(kRowFont);
      c.set_text_baseline("middle");
      c.set_fill_style_rgba(tone, tone, tone, 1.0);
      c.fill_text(fitted_name(c, row.name, name_limit), 63, y + 12.2);
      c.restore();
    }
    y += 24.4;
  }
  c.set_global_composite_operation("destination-in");
  const double args[] = {28, G, 28, G + F};
  c.create_gradient(1, canvas::GradientKind::linear, args);
  c.add_color_stop(1, 0, "rgba(0,0,0,0)");
  c.add_color_stop(1, 0.3, "rgba(0,0,0,1)");
  c.add_color_stop(1, 0.7, "rgba(0,0,0,1)");
  c.add_color_stop(1, 1, "rgba(0,0,0,0)");
  c.set_fill_style_gradient(1);
  c.fill_rect(28, G, I, F);
  return PaintedLayer{std::move(c), {28, top, right - 28, bottom - top}};
}

}  // namespace orvane::native_surfaces
