// The built-in window chrome: "macos" and "browser" windows, the plain "border" and the
// "gradient" border. Plugin frames are handed to their layer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "orvane/framing/paint.hpp"

namespace orvane::framing {

using plugin_api::new_length_param;
using plugin_api::new_param;
using plugin_api::ParamKind;
using plugin_api::ParamSpec;

namespace {

constexpr const char* kLightColours[] = {"#ff5f57", "#febc2e", "#28c840"};

std::string number_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

Rgba with_alpha(Rgba c, double a) {
  c.a = a;
  return c;
}

struct ChromeColours {
  std::string title_bar, separator, field, address, title;
};

ChromeColours derive(const std::string& background, const std::string& foreground) {
  const Rgba bg = parse_hex_color(background);
  const Rgba fg = parse_hex_color(foreground);
  const double luminance = (299 * bg.r + 587 * bg.g + 114 * bg.b) / 1000;
  const bool dark = luminance < 128;
  const double k = dark ? 0.06 : 0.04;
  const Rgba bar{bg.r + (fg.r - bg.r) * k, bg.g + (fg.g - bg.g) * k, bg.b + (fg.b - bg.b) * k,
                 bg.a + (fg.a - bg.a) * k};
  return ChromeColours{rgba_text(bar), rgba_text(with_alpha(fg, dark ? 0.14 : 0.1)),
                       rgba_text(with_alpha(fg, dark ? 0.1 : 0.06)),
                       rgba_text(with_alpha(fg, 0.55)), rgba_text(with_alpha(fg, 0.6))};
}

// How far a rounded corner of q points reaches in at the middle of the 36-point bar.
double corner_reach(double q) {
  return q - std::sqrt(std::max(q * q - (q - 18) * (q - 18), 0.0));
}

bool read_lights(const FrameContext& context, const std::vector<ParamSpec>& declarations) {
  if (context.values.is_object()) {
    auto it = context.values.find("lights");
    if (it != context.values.end() && it->is_boolean()) return it->get<bool>();
  }
  for (const auto& d : declarations)
    if (d.key == "lights" && d.kind == ParamKind::toggle && d.value.is_boolean())
      return d.value.get<bool>();
  return false;
}

void box_path(canvas::Canvas2d& canvas, const FrameContext& c) {
  rounded_rect_path(canvas, c.x, c.y, c.width, c.height, c.outer_radii);
}

void paint_window_back(canvas::Canvas2d& canvas, BuiltinFrame kind, const FrameContext& c) {
  const auto& declarations = builtin_frame_params(kind);
  const auto [background, foreground] = chrome_tone_colours(c);
  const ChromeColours colours = derive(background, foreground);
  const double s = c.scale, x = c.x, y = c.y, w = c.width, h = c.height;
  canvas.save();
  canvas.begin_path();
  box_path(canvas, c);
  canvas.clip();
  canvas.set_fill_style(background);
  canvas.fill_rect(x, y, w, h);
  canvas.set_fill_style(colours.title_bar);
  canvas.fill_rect(x, y, w, 36 * s);
  const double t = std::max(std::floor(s + 0.5), 1.0);
  canvas.set_fill_style(colours.separator);
  canvas.fill_rect(x, y + 36 * s - t, w, t);
  const double q = s > 0 ? c.outer_radii[0] / s : c.outer_radii[0];
  const bool lights = read_lights(c, declarations);
  if (lights) paint_window_lights(canvas, Box{x, y, w, 36 * s}, s, true, q);
  if (kind == BuiltinFrame::macos) {
    const std::string title = read_string_value(c.values, declarations, "title");
    if (!title.empty()) {
      canvas.save();
      canvas.set_font(chrome_font(s));
      canvas.set_text_align("center");
      canvas.set_text_baseline("middle");
      canvas.set_fill_style(colours.title);
      canvas.fill_text(title, x + w / 2, y + 18 * s + 0.5 * s);
      canvas.restore();
    }
  } else {
    const double v = corner_reach(q);
    const double e = q <= 18 ? 16 : std::max(v + 8, 16.0);
    const double a = !lights ? e : q <= 18 ? 88 : std::max(v + 8, 20.0) + 68;
    const double left = x + a * s, right = x + w - e * s;
    const double width = right - left;
    if (width >= 40 * s) {
      canvas.save();
      canvas.set_fill_style(colours.field);
      canvas.begin_path();
      const double fh = 22 * s, top = y + (36 * s - fh) / 2;
      const double r = std::max(std::min(fh / 2, std::min(width, fh) / 2), 0.0);
      rounded_rect_path(canvas, left, top, width, fh, Radii{r, r, r, r});
      canvas.fill();
      const std::string url = read_string_value(c.values, declarations, "url");
      if (!url.empty()) {
        canvas.set_font(chrome_font(s));
        canvas.set_text_align("left");
        canvas.set_text_baseline("middle");
        canvas.set_fill_style(colours.address);
        canvas.fill_text(url, left + 12 * s, top + 11 * s + 0.5 * s);
      }
      canvas.restore();
    }
  }
  canvas.restore();
}

void paint_gradient_back(canvas::Canvas2d& canvas, const FrameContext& c) {
  const auto& declarations = builtin_frame_params(BuiltinFrame::gradient);
  std::optional<plugin_api::GradientValue> ramp;
  if (c.values.is_object()) {
    if (auto it = c.values.find("ramp"); it != c.values.end())
      ramp = plugin_api::read_gradient_value(*it);
    if (!ramp) {
      auto from = c.values.find("from");
      auto to = c.values.find("to");
      if (from != c.values.end() && from->is_string() && to != c.values.end() && to->is_string()) {
        plugin_api::GradientValue g;
        g.from = from->get<std::string>();
        g.to = to->get<std::string>();
        auto angle = c.values.find("angle");
        g.angle = 135;
        if (angle != c.values.end()) {
          const auto [finite, n] = read_finite_number(*angle);
          if (finite) g.angle = n;
        }
        ramp = std::move(g);
      }
    }
  }
  if (!ramp) ramp = read_gradient_param_value(c.values, declarations, "ramp");
  canvas.save();
  const auto stops = plugin_api::gradientStops(*ramp);
  canvas.set_fill_style_gradient(gradient_on_canvas(canvas, Box{c.x, c.y, c.width, c.height},
                                                    ramp->angle, ramp->shape, ramp->origin, stops));
  canvas.begin_path();
  box_path(canvas, c);
  canvas.fill();
  canvas.restore();
}

}  // namespace

const std::vector<ParamSpec>& builtin_frame_params(BuiltinFrame kind) {
  static const std::vector<ParamSpec> kMacos = {
      new_param("title", ParamKind::text, ""),
      new_param("tone", ParamKind::choice, "dark"),
      new_param("lights", ParamKind::toggle, true),
  };
  static const std::vector<ParamSpec> kBrowser = {
      new_param("url", ParamKind::text, ""),
      new_param("tone", ParamKind::choice, "dark"),
      new_param("lights", ParamKind::toggle, true),
  };
  static const std::vector<ParamSpec> kBorder = {
      new_length_param("width", 0, 40, 8),
      new_param("color", ParamKind::color, "#ffffff"),
  };
  static const std::vector<ParamSpec> kGradient = [] {
    plugin_api::GradientValue ramp;
    ramp.from = "#a78bfa";
    ramp.to = "#38bdf8";
    ramp.angle = 135;
    return std::vector<ParamSpec>{
        new_length_param("width", 0, 40, 8),
        new_param("ramp", ParamKind::gradient, plugin_api::write_gradient_value(ramp)),
    };
  }();
  switch (kind) {
    case BuiltinFrame::macos:
      return kMacos;
    case BuiltinFrame::browser:
      return kBrowser;
    case BuiltinFrame::border:
      return kBorder;
    case BuiltinFrame::gradient:
      break;
  }
  return kGradient;
}

std::string chrome_font(double scale) {
  return number_text(std::max(13 * scale, 1.0)) +
         "px -apple-system, system-ui, \"Helvetica Neue\", sans-serif";
}

std::pair<std::string, std::string> chrome_tone_colours(const FrameContext& context) {
  if (context.background.empty() || context.foreground.empty()) return {"#2b2b2f", "#f5f5f7"};
  return {context.background, context.foreground};
}

void paint_window_lights(canvas::Canvas2d& canvas, const Box& bar, double scale, bool lights_on,
                         double top_left_radius) {
  if (!lights_on) return;
  const double q = top_left_radius;
  const double g = q <= 18 ? 20 : std::max(corner_reach(q) + 8, 20.0);
  for (int i = 0; i < 3; ++i) {
    canvas.begin_path();
    canvas.arc(bar.x + (g + 20 * i) * scale, bar.y + bar.h / 2, 6 * scale, 0, 2 * std::numbers::pi);
    canvas.set_fill_style(kLightColours[i]);
    canvas.fill();
  }
}

void paint_chrome_back(canvas::Canvas2d& canvas, const ResolvedFrame& kind,
                       const FrameContext& context) {
  if (kind.plugin) {
    kind.plugin->paint_frame(canvas, context, FramePass::draw);
    return;
  }
  if (!kind.builtin) return;
  switch (*kind.builtin) {
    case BuiltinFrame::macos:
    case BuiltinFrame::browser:
      paint_window_back(canvas, *kind.builtin, context);
      break;
    case BuiltinFrame::border:
      canvas.save();
      canvas.set_fill_style(
          read_string_value(context.values, builtin_frame_params(BuiltinFrame::border), "color"));
      canvas.begin_path();
      box_path(canvas, context);
      canvas.fill();
      canvas.restore();
      break;
    case BuiltinFrame::gradient:
      paint_gradient_back(canvas, context);
      break;
  }
}

void paint_chrome_front(canvas::Canvas2d& canvas, const ResolvedFrame& kind,
                        const FrameContext& context) {
  if (kind.plugin) {
    kind.plugin->paint_frame(canvas, context, FramePass::draw_front);
    return;
  }
  if (kind.builtin != BuiltinFrame::macos && kind.builtin != BuiltinFrame::browser) return;
  const auto [background, foreground] = chrome_tone_colours(context);
  const ChromeColours colours = derive(background, foreground);
  const double t = std::max(std::floor(context.scale + 0.5), 1.0);
  canvas.save();
  canvas.set_stroke_style(colours.separator);
  canvas.set_line_width(float(t));
  canvas.begin_path();
  rounded_rect_path(canvas, context.x + t / 2, context.y + t / 2, context.width - t,
                    context.height - t, context.outer_radii);
  canvas.stroke();
  canvas.restore();
}

}  // namespace orvane::framing
