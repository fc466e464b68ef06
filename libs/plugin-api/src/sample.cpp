#include "orvane/plugin_api/sample.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {
namespace {

constexpr const char* kSampleLines[] = {
    "// how many, and where they went",
    "type Trip = { id: string; miles: number };",
    "",
    "export function longest(trips: Trip[]): Trip | null {",
    "  const sorted = [...trips].sort((a, b) => b.miles - a.miles);",
    "  if (sorted.length === 0) return null;",
    "  console.log(`furthest: ${sorted[0].id}`);",
    "  return sorted[0];",
    "}",
    "",
};

void circle(canvas::Canvas2d& c, double cx, double cy, double r, std::string_view color) {
  c.set_fill_style(color);
  c.begin_path();
  c.arc(cx, cy, r, 0, 2 * M_PI);
  c.fill();
}

std::string float_text(double v) {
  // The shortest form of the single-precision value, without a trailing ".0".
  std::string s = json::format_float(static_cast<double>(static_cast<float>(v)));
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

void set_code_font(canvas::Canvas2d& c, double f) {
  c.set_font(float_text(f) + "px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace");
}

}  // namespace

void paint_hill(canvas::Canvas2d& c, double x, double y, double w, double h,
                const std::vector<std::pair<double, double>>& points, std::string_view color) {
  c.set_fill_style(color);
  c.begin_path();
  c.move_to(x, y + h);
  for (const auto& [px, py] : points) c.line_to(x + px * w, y + py * h);
  c.line_to(x + w, y + h);
  c.close_path();
  c.fill();
}

void paint_sample_picture(canvas::Canvas2d& c, double x, double y, double w, double h) {
  c.save();
  constexpr std::uint32_t kSky = 0x7E000000u;
  c.create_gradient(kSky, canvas::GradientKind::linear, std::vector<double>{x, y, x, y + 0.82 * h});
  c.add_color_stop(kSky, 0, "#16305e");
  c.add_color_stop(kSky, 1.0 / 3, "#7b4a86");
  c.add_color_stop(kSky, 2.0 / 3, "#d4657a");
  c.add_color_stop(kSky, 1, "#f6b072");
  c.set_fill_style_gradient(kSky);
  c.fill_rect(x, y, w, h);

  c.create_gradient(kSky + 1, canvas::GradientKind::linear,
                    std::vector<double>{x, y + 0.5 * h, x, y + 0.8 * h});
  c.add_color_stop(kSky + 1, 0, "rgba(255, 218, 168, 0)");
  c.add_color_stop(kSky + 1, 1, "#ffdaa8");
  c.set_fill_style_gradient(kSky + 1);
  c.fill_rect(x, y + 0.5 * h, w, 0.3 * h);

  const double r = 0.11 * h, sx = x + 0.84 * w, sy = y + 0.44 * h;
  c.create_gradient(kSky + 2, canvas::GradientKind::radial,
                    std::vector<double>{sx, sy, 0.9 * r, sx, sy, 3 * r});
  c.add_color_stop(kSky + 2, 0, "#fff4c8");
  c.add_color_stop(kSky + 2, 0.08, "rgba(255, 244, 200, 0.45)");
  c.add_color_stop(kSky + 2, 1, "rgba(255, 244, 200, 0)");
  c.set_fill_style_gradient(kSky + 2);
  c.fill_rect(x, y, w, h);
  circle(c, sx, sy, r, "#fff4c8");

  paint_hill(c, x, y, w, h, {{0, 0.78}, {0.22, 0.62}, {0.46, 0.75}, {0.68, 0.6}, {1, 0.72}},
             "#5c3566");
  paint_hill(c, x, y, w, h, {{0, 0.88}, {0.3, 0.7}, {0.55, 0.9}, {0.78, 0.76}, {1, 0.92}},
             "#2f1b3a");

  // The editor window.
  c.save();
  const double X = x + 0.055 * w, Y = y + 0.08 * h, W = 0.44 * w, H = 0.4 * h;
  const double t = std::max(0.06 * h, 4.0);
  c.set_fill_style("#11141d");
  c.fill_rect(X, Y, W, H);
  c.set_fill_style("#1d2130");
  c.fill_rect(X, Y, W, t);
  circle(c, X + 0.6 * t, Y + 0.5 * t, 0.26 * t, "#ff5f57");
  circle(c, X + 1.3 * t, Y + 0.5 * t, 0.26 * t, "#febc2e");
  circle(c, X + 2 * t, Y + 0.5 * t, 0.26 * t, "#28c840");
  c.begin_path();
  c.rect(X, Y + t, W, H - t);
  c.clip();

  double f = 0.05 * h;
  set_code_font(c, f);
  double widest = 0;
  for (const char* line : kSampleLines) widest = std::max(widest, c.measure_text(line));
  const double room = W - 1.2 * t;
  if (widest > room && widest > 0) f = f * room / widest;
  f = std::max(f, 4.0);
  set_code_font(c, f);
  c.set_text_baseline("top");
  c.set_text_align("left");
  for (int i = 0; i < int(std::size(kSampleLines)); ++i) {
    c.set_fill_style(i == 1 ? "#6fd3b4" : "#e7ebf3");
    c.fill_text(kSampleLines[i], X + 0.6 * t, Y + 1.4 * t + 1.6 * f * i);
  }

  const double m = 0.16 * H, u = (W - 1.2 * t) / 8, T = Y + H - 1.5 * m;
  c.set_fill_style("#1d2130");
  c.fill_rect(X + 0.6 * t - 0.2 * m, T - 0.2 * m, 8 * u + 0.4 * m, 1.4 * m);
  static constexpr const char* kSwatches[] = {"#0b0b0d", "#42454d", "#7b7f88", "#b4b8c0",
                                              "#f2f4f8", "#ff5f57", "#febc2e", "#28c840"};
  for (int i = 0; i < 8; ++i) {
    c.set_fill_style(kSwatches[i]);
    c.fill_rect(X + 0.6 * t + i * u, T, 0.82 * u, m);
  }
  c.restore();
  c.restore();

  // Frame marks.
  c.save();
  c.set_stroke_style("#aab4c2");
  c.set_line_width(1);
  c.begin_path();
  c.rect(x + 0.5, y + 0.5, w - 1, h - 1);
  c.stroke();
  const double V = std::min(w, h);
  const double L = std::max(std::floor(0.014 * V + 0.5), 2.0);
  const double K = std::max(std::floor(0.12 * V + 0.5), 14.0);
  const double e = L / 2;
  c.set_line_width(float(L));
  auto mark = [&](double ax, double ay, double bx, double by, double cx, double cy) {
    c.begin_path();
    c.move_to(ax, ay);
    c.line_to(bx, by);
    c.line_to(cx, cy);
    c.stroke();
  };
  mark(x + e + K, y + e, x + e, y + e, x + e, y + e + K);
  mark(x + w - e - K, y + e, x + w - e, y + e, x + w - e, y + e + K);
  mark(x + e + K, y + h - e, x + e, y + h - e, x + e, y + h - e - K);
  mark(x + w - e - K, y + h - e, x + w - e, y + h - e, x + w - e, y + h - e - K);
  c.restore();
}

void paint_sample_pointer(canvas::Canvas2d& c, double x, double y, double w, double h) {
  const double s = std::min(w, h);
  c.save();
  c.set_stroke_style("#ff3b30");
  const double R = std::max(std::floor(0.018 * s + 0.5), 2.0);
  c.set_line_width(float(R));
  const double cx = x + 0.36 * w, cy = y + 0.46 * h;
  c.begin_path();
  c.arc(cx, cy, 0.2 * s, 0, 2 * M_PI);
  c.stroke();
  c.begin_path();
  c.move_to(cx + 0.16 * s, cy - 0.14 * s);
  c.line_to(x + 0.6 * w, y + 0.26 * h);
  c.line_to(x + 0.8 * w, y + 0.19 * h);
  c.stroke();
  c.restore();

  c.save();
  c.set_fill_style("#ffffff");
  c.set_stroke_style("#101216");
  c.set_line_width(float(std::max(R / 2, 1.0)));
  const double ax = x + 0.62 * w, ay = y + 0.6 * h, l = std::max(0.14 * s, 10.0);
  c.begin_path();
  c.move_to(ax, ay);
  const double pts[][2] = {{0, 1},       {0.26, 0.74}, {0.46, 1.12},
                           {0.62, 1.04}, {0.42, 0.68}, {0.72, 0.62}};
  for (const auto& p : pts) c.line_to(ax + p[0] * l, ay + p[1] * l);
  c.close_path();
  c.fill();
  c.stroke();
  c.restore();
}

}  // namespace orvane::plugin_api
