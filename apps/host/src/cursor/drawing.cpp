#include "cursor/drawing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvane::cursor {

const std::array<ColourTexture, 6> kColourTextures{{
    {"black", "Black", 0x000000, 0xffffff},
    {"white", "White", 0xffffff, 0x000000},
    {"amber", "Amber", 0xf59e0b, 0x18181b},
    {"red", "Red", 0xef4444, 0xffffff},
    {"green", "Green", 0x22c55e, 0xffffff},
    {"blue", "Blue", 0x3b82f6, 0xffffff},
}};

const ColourTexture& colour_texture(std::string_view id) {
  for (const auto& row : kColourTextures) {
    if (row.id == id) return row;
  }
  return kColourTextures[0];
}

double signed_area(const Polygon& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec2& a = p[i];
    const Vec2& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr std::uint32_t kMaxDrawnPixels = 64u << 20;

Polygon solid(Polygon p) {
  if (signed_area(p) < 0) std::reverse(p.begin(), p.end());
  return p;
}
Polygon hole(Polygon p) {
  p = solid(std::move(p));
  std::reverse(p.begin(), p.end());
  return p;
}

Polygon circle(double cx, double cy, double r) {
  Polygon p;
  for (int k = 0; k < 32; ++k) {
    const double a = 2 * std::numbers::pi * k / 32;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

void ring(std::vector<Polygon>& out, double cx, double cy, double r_out, double r_in) {
  out.push_back(solid(circle(cx, cy, r_out)));
  out.push_back(hole(circle(cx, cy, r_in)));
}

Polygon rounded_rect(double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  const std::array<std::array<double, 3>, 4> arcs{{{x + w - r, y + r, 270},
                                                   {x + w - r, y + h - r, 0},
                                                   {x + r, y + h - r, 90},
                                                   {x + r, y + r, 180}}};
  Polygon p;
  for (const auto& [cx, cy, start] : arcs) {
    for (int k = 0; k <= 8; ++k) {
      const double a = (start + 11.25 * k) * kDegree;
      p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
  }
  return solid(p);
}

Polygon segment(double x0, double y0, double x1, double y1, double width) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double length = std::max(std::hypot(dx, dy), 1e-9);
  const Vec2 o{-dy / length * width / 2, dx / length * width / 2};
  return solid(
      {{x0 + o.x, y0 + o.y}, {x1 + o.x, y1 + o.y}, {x1 - o.x, y1 - o.y}, {x0 - o.x, y0 - o.y}});
}

void capsule(std::vector<Polygon>& out, double x0, double y0, double x1, double y1, double width) {
  out.push_back(segment(x0, y0, x1, y1, width));
  out.push_back(solid(circle(x0, y0, width / 2)));
  out.push_back(solid(circle(x1, y1, width / 2)));
}

void arc(Polygon& out, double cx, double cy, double r, double start, double sweep, int steps) {
  for (int k = 0; k <= steps; ++k) {
    const double a = (start + sweep * k / steps) * kDegree;
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
}

Polygon rect(double x0, double y0, double x1, double y1) {
  return solid({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

CursorShape finish(CursorShape s) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  for (const auto& p : s.polygons) {
    for (const auto& v : p) {
      min_x = std::min(min_x, v.x);
      min_y = std::min(min_y, v.y);
    }
  }
  if (!std::isfinite(min_x)) return s;
  for (auto& p : s.polygons) {
    for (auto& v : p) {
      v.x -= min_x;
      v.y -= min_y;
    }
  }
  s.hotspot.x -= min_x;
  s.hotspot.y -= min_y;
  return s;
}

CursorShape rotate(CursorShape s, double degrees) {
  const double c = std::cos(degrees * kDegree), sn = std::sin(degrees * kDegree);
  auto turn = [&](Vec2& v) { v = {v.x * c - v.y * sn, v.x * sn + v.y * c}; };
  for (auto& p : s.polygons) {
    for (auto& v : p) turn(v);
  }
  turn(s.hotspot);
  return finish(std::move(s));
}

const Polygon kArrow{{0, 0},       {0.599, 0.599}, {0.359, 0.599}, {0.5, 0.948},
                     {0.365, 1.0}, {0.224, 0.651}, {0, 0.849}};
const Polygon kSmallArrow{{0, 0},         {0.37138, 0.37138}, {0.22258, 0.37138}, {0.31, 0.58776},
                          {0.2263, 0.62}, {0.13888, 0.40362}, {0, 0.52638}};
const Polygon kIBeam{{0, 0},        {0.36, 0},     {0.36, 0.09},  {0.258, 0.09},
                     {0.258, 0.91}, {0.36, 0.91},  {0.36, 1.0},   {0, 1.0},
                     {0, 0.91},     {0.103, 0.91}, {0.103, 0.09}, {0, 0.09}};
const Polygon kFourWay{{0.5, 0},       {0.65, 0.2},    {0.555, 0.2}, {0.555, 0.445}, {0.8, 0.445},
                       {0.8, 0.35},    {1.0, 0.5},     {0.8, 0.65},  {0.8, 0.555},   {0.555, 0.555},
                       {0.555, 0.8},   {0.65, 0.8},    {0.5, 1.0},   {0.35, 0.8},    {0.445, 0.8},
                       {0.445, 0.555}, {0.2, 0.555},   {0.2, 0.65},  {0, 0.5},       {0.2, 0.35},
                       {0.2, 0.445},   {0.445, 0.445}, {0.445, 0.2}, {0.35, 0.2}};
const Polygon kDoubleArrow{{0, 0.22},   {0.22, 0},    {0.22, 0.145}, {0.78, 0.145}, {0.78, 0},
                           {1.0, 0.22}, {0.78, 0.44}, {0.78, 0.295}, {0.22, 0.295}, {0.22, 0.44}};

CursorShape single(const Polygon& table, Vec2 hotspot) {
  return finish(CursorShape{{solid(table)}, hotspot});
}

CursorShape arrow_with_badge(std::vector<Polygon> badge) {
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  for (const auto& p : badge) {
    for (const auto& v : p) {
      min_x = std::min(min_x, v.x);
      min_y = std::min(min_y, v.y);
    }
  }
  CursorShape s;
  s.polygons.push_back(solid(kSmallArrow));
  for (auto& p : badge) {
    for (auto& v : p) {
      v.x += 0.42 - min_x;
      v.y += 0.42 - min_y;
    }
    s.polygons.push_back(std::move(p));
  }
  return finish(std::move(s));
}

std::vector<Polygon> spinner(double cx, double cy, double r) {
  std::vector<Polygon> out{solid(circle(cx, cy, r))};
  for (int k = 0; k < 8; ++k) {
    const double c = std::cos(k * 45 * kDegree), sn = std::sin(k * 45 * kDegree);
    Polygon spoke = segment(cx, cy - 0.3 * r, cx, cy - 0.86 * r, 0.11 * r);
    for (auto& v : spoke) {
      const double dx = v.x - cx, dy = v.y - cy;
      v = {cx + dx * c - dy * sn, cy + dx * sn + dy * c};
    }
    std::reverse(spoke.begin(), spoke.end());
    out.push_back(std::move(spoke));
  }
  return out;
}

std::vector<Polygon> prohibition(double cx, double cy, double r) {
  std::vector<Polygon> out;
  ring(out, cx, cy, r, 0.66 * r);
  Polygon bar = segment(cx - 0.62 * r, cy, cx + 0.62 * r, cy, 0.3 * r);
  constexpr double k = 0.7071067811865476;
  for (auto& v : bar) {
    const double dx = v.x - cx, dy = v.y - cy;
    v = {cx + k * (dx + dy), cy + k * (dy - dx)};
  }
  out.push_back(solid(std::move(bar)));
  return out;
}

CursorShape zoom(bool in) {
  CursorShape s;
  ring(s.polygons, 0.4, 0.4, 0.4, 0.272);
  s.polygons.push_back(segment(0.62, 0.62, 0.94, 0.94, 0.17));
  s.polygons.push_back(rect(0.24, 0.355, 0.56, 0.445));
  if (in) s.polygons.push_back(rect(0.355, 0.24, 0.445, 0.56));
  s.hotspot = {0.4, 0.4};
  return finish(std::move(s));
}

bool one_of(std::string_view k, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), k) != names.end();
}

long long round_away(double v) {
  return std::llround(v);
}

}  // namespace

std::optional<CursorShape> build_cursor_shape(std::string_view k) {
  if (one_of(k, {"default", "auto"})) return single(kArrow, {0, 0});
  if (k == "text") return single(kIBeam, {0.18, 0.5});
  if (k == "vertical-text") return rotate(single(kIBeam, {0.18, 0.5}), 90);
  if (k == "crosshair") {
    return single({{0.43, 0},
                   {0.57, 0},
                   {0.57, 0.43},
                   {1, 0.43},
                   {1, 0.57},
                   {0.57, 0.57},
                   {0.57, 1},
                   {0.43, 1},
                   {0.43, 0.57},
                   {0, 0.57},
                   {0, 0.43},
                   {0.43, 0.43}},
                  {0.5, 0.5});
  }
  if (one_of(k, {"move", "all-scroll"})) return single(kFourWay, {0.5, 0.5});
  if (k == "cell") {
    CursorShape s;
    s.polygons = {rect(0.26, 0.26, 0.74, 0.33), rect(0.26, 0.67, 0.74, 0.74),
                  rect(0.26, 0.26, 0.33, 0.74), rect(0.67, 0.26, 0.74, 0.74),
                  rect(0.43, 0, 0.57, 0.28),    rect(0.43, 0.72, 0.57, 1),
                  rect(0, 0.43, 0.28, 0.57),    rect(0.72, 0.43, 1, 0.57)};
    s.hotspot = {0.5, 0.5};
    return finish(std::move(s));
  }
  if (k == "wait") return finish(CursorShape{spinner(0.5, 0.5, 0.48), {0.5, 0.5}});
  if (k == "progress") return arrow_with_badge(spinner(0, 0, 0.26));
  if (k == "help") {
    std::vector<Polygon> badge;
    Polygon hook;
    arc(hook, 0.17, 0.17, 0.17, 175, 200, 18);
    arc(hook, 0.17, 0.17, 0.0748, 375, -200, 18);
    badge.push_back(solid(std::move(hook)));
    capsule(badge, 0.3264, 0.2414, 0.17, 0.4165, 0.1);
    badge.push_back(solid(circle(0.17, 0.5355, 0.07)));
    return arrow_with_badge(std::move(badge));
  }
  if (k == "copy") {
    Polygon plus{{0.33, 0}, {0.67, 0}, {0.67, 0.33}, {1, 0.33}, {1, 0.67}, {0.67, 0.67},
                 {0.67, 1}, {0.33, 1}, {0.33, 0.67}, {0, 0.67}, {0, 0.33}, {0.33, 0.33}};
    for (auto& v : plus) v = {v.x * 0.46, v.y * 0.46};
    return arrow_with_badge({solid(std::move(plus))});
  }
  if (k == "alias") {
    std::vector<Polygon> badge;
    capsule(badge, 0.03, 0.4, 0.3, 0.13, 0.12);
    badge.push_back(solid({{0.46, 0}, {0.46, 0.28}, {0.18, 0}}));
    return arrow_with_badge(std::move(badge));
  }
  if (k == "no-drop") return arrow_with_badge(prohibition(0, 0, 0.28));
  if (k == "context-menu") {
    std::vector<Polygon> badge{rounded_rect(0, 0, 0.5, 0.52, 0.06)};
    for (auto [y0, y1] : {std::pair{0.10, 0.15}, std::pair{0.23, 0.28}, std::pair{0.36, 0.41}}) {
      badge.push_back(hole({{0.08, y1}, {0.42, y1}, {0.42, y0}, {0.08, y0}}));
    }
    return arrow_with_badge(std::move(badge));
  }
  if (k == "not-allowed") return finish(CursorShape{prohibition(0.5, 0.5, 0.5), {0.5, 0.5}});
  if (k == "pointer") {
    CursorShape s;
    s.polygons = {
        rounded_rect(0.16, 0, 0.17, 0.62, 0.085), rounded_rect(0.35, 0.3, 0.15, 0.34, 0.075),
        rounded_rect(0.52, 0.33, 0.15, 0.32, 0.075), rounded_rect(0.69, 0.38, 0.14, 0.28, 0.07),
        rounded_rect(0.14, 0.48, 0.7, 0.44, 0.15)};
    capsule(s.polygons, 0.19, 0.6, 0.06, 0.7, 0.17);
    s.hotspot = {0.245, 0.03};
    return finish(std::move(s));
  }
  if (k == "grab") {
    CursorShape s;
    s.polygons = {
        rounded_rect(0.1, 0.42, 0.8, 0.5, 0.16), rounded_rect(0.19, 0.16, 0.16, 0.42, 0.08),
        rounded_rect(0.37, 0.02, 0.16, 0.56, 0.08), rounded_rect(0.55, 0.1, 0.16, 0.48, 0.08),
        rounded_rect(0.73, 0.24, 0.15, 0.36, 0.075)};
    capsule(s.polygons, 0.15, 0.56, 0.02, 0.66, 0.17);
    s.hotspot = {0.5, 0.5};
    return finish(std::move(s));
  }
  if (k == "grabbing") {
    CursorShape s;
    s.polygons = {rounded_rect(0.1, 0.4, 0.8, 0.52, 0.19)};
    for (int i = 0; i < 4; ++i)
      s.polygons.push_back(rounded_rect(0.16 + 0.185 * i, 0.24, 0.165, 0.34, 0.082));
    capsule(s.polygons, 0.22, 0.66, 0.04, 0.62, 0.19);
    s.hotspot = {0.5, 0.5};
    return finish(std::move(s));
  }
  if (k == "zoom-out") return zoom(false);
  if (k == "zoom-in") return zoom(true);
  if (one_of(k, {"ew-resize", "col-resize", "e-resize", "w-resize"}))
    return single(kDoubleArrow, {0.5, 0.22});
  if (one_of(k, {"ns-resize", "row-resize", "n-resize", "s-resize"})) {
    return rotate(single(kDoubleArrow, {0.5, 0.22}), 90);
  }
  if (one_of(k, {"nwse-resize", "nw-resize", "se-resize"}))
    return rotate(single(kDoubleArrow, {0.5, 0.22}), 45);
  if (one_of(k, {"nesw-resize", "ne-resize", "sw-resize"}))
    return rotate(single(kDoubleArrow, {0.5, 0.22}), -45);
  return std::nullopt;
}

std::optional<CursorBitmap> draw_cursor_sprite(std::string_view texture, double opacity,
                                               std::string_view keyword, double size) {
  if (!std::isfinite(size) || size < 4.0) return std::nullopt;
  const ColourTexture& colours = colour_texture(texture);
  auto shape = build_cursor_shape(keyword);
  if (!shape) return std::nullopt;

  double mx = 0, my = 0;
  for (const auto& p : shape->polygons) {
    for (const auto& v : p) {
      mx = std::max(mx, v.x);
      my = std::max(my, v.y);
    }
  }
  const double wide = std::max(1.0, static_cast<double>(round_away(size * (mx + 0.12))));
  const double tall = std::max(1.0, static_cast<double>(round_away(size * (my + 0.12))));
  // A picture beyond this many pixels is not drawn (sprites are drawn at 88 per unit).
  if (wide * tall > kMaxDrawnPixels) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(wide), height = static_cast<std::uint32_t>(tall);

  struct Box {
    double x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  const double margin = 0.06 * size;
  for (auto& p : shape->polygons) {
    Box b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (auto& v : p) {
      v = {margin + size * v.x, margin + size * v.y};
      b = {std::min(b.x0, v.x), std::min(b.y0, v.y), std::max(b.x1, v.x), std::max(b.y1, v.y)};
    }
    boxes.push_back(b);
    lo_x = std::min(lo_x, b.x0);
    lo_y = std::min(lo_y, b.y0);
    hi_x = std::max(hi_x, b.x1);
    hi_y = std::max(hi_y, b.y1);
  }

  std::vector<std::uint8_t> coverage(std::size_t(width) * height, 0);
  if (std::isfinite(lo_x)) {
    const auto col0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(lo_x)));
    const auto row0 = static_cast<std::uint32_t>(std::max(0.0, std::floor(lo_y)));
    const auto col1 = static_cast<std::uint32_t>(std::min<double>(std::ceil(hi_x) + 1, width));
    const auto row1 = static_cast<std::uint32_t>(std::min<double>(std::ceil(hi_y) + 1, height));
    for (std::uint32_t row = row0; row < row1; ++row) {
      for (std::uint32_t col = col0; col < col1; ++col) {
        int inside = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i) {
            const double sx = col + (i + 0.5) / 4, sy = row + (j + 0.5) / 4;
            int winding = 0;
            for (std::size_t n = 0; n < shape->polygons.size(); ++n) {
              const Box& b = boxes[n];
              if (sx < b.x0 || sx > b.x1 || sy < b.y0 || sy > b.y1) continue;
              const Polygon& p = shape->polygons[n];
              for (std::size_t e = 0; e < p.size(); ++e) {
                const Vec2& prev = p[(e + p.size() - 1) % p.size()];
                const Vec2& cur = p[e];
                const double cross =
                    (cur.x - prev.x) * (sy - prev.y) - (sx - prev.x) * (cur.y - prev.y);
                if (prev.y <= sy && sy < cur.y && cross > 0)
                  ++winding;
                else if (cur.y <= sy && sy < prev.y && cross < 0)
                  --winding;
              }
            }
            if (winding != 0) ++inside;
          }
        }
        coverage[std::size_t(row) * width + col] = static_cast<std::uint8_t>(inside * 255 / 16);
      }
    }
  }

  const double r = 0.05 * size;
  const int reach = std::max(1, static_cast<int>(std::ceil(r)));
  std::vector<std::pair<int, int>> offsets;
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      if (dx * dx + dy * dy <= r * r + 0.25) offsets.emplace_back(dx, dy);
    }
  }

  CursorBitmap out;
  out.width = width;
  out.height = height;
  out.rgba.assign(std::size_t(width) * height * 4, 0);
  const double alpha_scale = std::clamp(opacity, 0.0, 1.0);
  auto channel = [](std::uint32_t rgb, int shift) {
    return static_cast<double>((rgb >> shift) & 0xff);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t outline = 0;
      for (auto [dx, dy] : offsets) {
        const long long px = static_cast<long long>(x) + dx, py = static_cast<long long>(y) + dy;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        outline = std::max(outline, coverage[std::size_t(py) * width + std::size_t(px)]);
        if (outline == 255) break;
      }
      const double f = coverage[std::size_t(y) * width + x] / 255.0, o = outline / 255.0;
      const double a = f + o * (1 - f);
      if (a <= 0) continue;
      std::uint8_t* px = out.rgba.data() + (std::size_t(y) * width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const double v =
            (channel(colours.fill, shift) * f + channel(colours.outline, shift) * o * (1 - f)) / a;
        px[c] = static_cast<std::uint8_t>(std::clamp<long long>(round_away(v), 0, 255));
      }
      px[3] = static_cast<std::uint8_t>(
          std::clamp<long long>(round_away(a * alpha_scale * 255), 0, 255));
    }
  }
  out.hot_x = margin + size * shape->hotspot.x;
  out.hot_y = margin + size * shape->hotspot.y;
  return out;
}

}  // namespace orvane::cursor
