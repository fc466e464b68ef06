// Redaction hides what it covers: after a mosaic, blur or honeycomb, no pixel of the region can
// be read back at its original value, and the original's fine detail is gone. The secret is a
// one-pixel checkerboard of pure red and pure blue, so every original pixel is far from any
// average of its neighbourhood: an effect drawn translucently over the original, a layer that
// lets the screen show through, or a reduction that samples single pixels all leave pixels at
// (or next to) their original values and a visible checker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/draw/renderer.hpp"

namespace orvane::draw {
namespace {

using canvas::Canvas2d;

constexpr int kW = 240, kH = 160;

std::vector<uint8_t> secret() {
  std::vector<uint8_t> f(size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &f[(size_t(y) * kW + x) * 4];
      const bool red = (x + y) % 2 == 0;
      p[0] = red ? 255 : 0;
      p[1] = 0;
      p[2] = red ? 0 : 255;
      p[3] = 255;
    }
  }
  return f;
}

// Checks every pixel whose centre lies at least `inset` inside the quadrilateral.
void expect_hidden(const std::vector<uint8_t>& original, const std::vector<uint8_t>& shown,
                   const std::array<Vec2, 4>& quad, double inset, const char* what) {
  auto deep = [&](int x, int y) {
    for (double dx : {-inset, inset})
      for (double dy : {-inset, inset})
        if (!point_in_quad(quad, x + 0.5 + dx, y + 0.5 + dy)) return false;
    return true;
  };
  size_t checked = 0, equal = 0, near = 0, checker = 0;
  for (int y = 0; y + 1 < kH; ++y) {
    for (int x = 0; x + 1 < kW; ++x) {
      if (!deep(x, y) || !deep(x + 1, y) || !deep(x, y + 1)) continue;
      ++checked;
      const uint8_t* o = &original[(size_t(y) * kW + x) * 4];
      const uint8_t* s = &shown[(size_t(y) * kW + x) * 4];
      const uint8_t* right = &shown[(size_t(y) * kW + x + 1) * 4];
      const uint8_t* below = &shown[(size_t(y + 1) * kW + x) * 4];
      equal += o[0] == s[0] && o[1] == s[1] && o[2] == s[2];
      near += std::abs(o[0] - s[0]) < 64 || std::abs(o[2] - s[2]) < 64;
      for (const uint8_t* n : {right, below})
        checker += std::abs(n[0] - s[0]) > 40 || std::abs(n[2] - s[2]) > 40;
    }
  }
  EXPECT_GT(checked, 2000u) << what;
  EXPECT_EQ(equal, 0u) << what << ": pixels read back at their original values";
  EXPECT_EQ(near, 0u) << what << ": pixels close to their original values";
  EXPECT_EQ(checker, 0u) << what << ": the original's detail shows";
}

// The layer as the screen shows it: over the picture it covers.
std::vector<uint8_t> over(const std::vector<uint8_t>& layer, const std::vector<uint8_t>& below) {
  std::vector<uint8_t> out(below.size());
  for (size_t i = 0; i < below.size(); i += 4) {
    const double a = layer[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c)
      out[i + c] = uint8_t(std::lround(layer[i + c] * a + below[i + c] * (1 - a)));
    out[i + 3] = 255;
  }
  return out;
}

TEST(Redaction, MosaicShapesHideTheBackdrop) {
  const std::vector<uint8_t> screen = secret();
  const auto image = canvas::image_from_rgba(kW, kH, screen, false);
  ASSERT_TRUE(image);
  const MosaicSource source{MosaicSource::kBackdropPainter,
                            [&](Canvas2d& c) { return paint_backdrop_image(&*image, c); }};
  struct Case {
    MosaicEffect effect;
    double
        strength;  // blocks of 3 × strength pixels; odd sizes land block centres on pixel centres
    Transform transform;
    double view_scale = 1;  // a view scaled down: its blocks would be under a pixel
  };
  const Case cases[] = {
      {MosaicEffect::mosaic, 3, {1, 0, 0, 1, 30, 20}},
      {MosaicEffect::mosaic, 4, {1, 0, 0, 1, 30, 20}},
      {MosaicEffect::blur, 3, {1, 0, 0, 1, 30, 20}},
      {MosaicEffect::blur, 5, {0.8, 0.6, -0.6, 0.8, 80, 10}},
      {MosaicEffect::honeycomb, 3, {1, 0, 0, 1, 30, 20}},
      {MosaicEffect::honeycomb, 2, {0.8, 0.6, -0.6, 0.8, 80, 10}},
      {MosaicEffect::mosaic, 1, {1, 0, 0, 1, 120, 80}, 0.25},
      {MosaicEffect::mosaic, 1, {1, 0, 0, 1, 60, 40}, 0.5},
      {MosaicEffect::blur, 1, {1, 0, 0, 1, 60, 40}, 0.5},
      {MosaicEffect::blur, 1, {1, 0, 0, 1, 120, 80}, 0.25},
      {MosaicEffect::honeycomb, 1, {1, 0, 0, 1, 120, 80}, 0.25},
  };
  for (const Case& c : cases) {
    const Transform view = {c.view_scale, 0, 0, c.view_scale, 0, 0};
    // An annotation under the mosaic is erased with what the mosaic covers.
    Shape note;
    note.id = "a";
    note.type = ShapeType::highlight;
    note.style.color = "#00ff0080";
    note.geometry.w = kW / c.view_scale;
    note.geometry.h = kH / c.view_scale;
    Shape m;
    m.id = "m";
    m.type = ShapeType::mosaic;
    m.transform = c.transform;
    m.geometry.w = 150 / c.view_scale;
    m.geometry.h = 100 / c.view_scale;
    m.style.color = "#000000";
    m.style.mosaic = MosaicStyle{c.effect, c.strength, std::nullopt};
    Canvas2d layer = Canvas2d::new_raster_canvas_rgba(kW, kH);
    const std::vector<Shape> shapes = {note, m};
    render_draw_scene(layer, view, shapes, {}, source, {}, nullptr);
    const Transform M = compose(view, m.transform);
    const double w = m.geometry.w, h = m.geometry.h;
    const std::array<Vec2, 4> quad = {apply(M, 0, 0), apply(M, w, 0), apply(M, w, h),
                                      apply(M, 0, h)};
    const std::string what = std::string(tag_of(c.effect)) + " of strength " +
                             std::to_string(c.strength) + " at view scale " +
                             std::to_string(c.view_scale);
    expect_hidden(screen, over(layer.read_rgba(), screen), quad, 1.5, what.c_str());
  }
}

TEST(Redaction, FrameMosaicHidesThePicture) {
  const std::vector<uint8_t> original = secret();
  const std::array<Vec2, 4> square = {Vec2{30, 20}, Vec2{180, 20}, Vec2{180, 130}, Vec2{30, 130}};
  const std::array<Vec2, 4> turned = {Vec2{120, 5}, Vec2{230, 80}, Vec2{120, 155}, Vec2{10, 80}};
  for (uint8_t effect : {0, 1, 2}) {
    for (double cell : {3.0, 9.0, 16.0}) {
      for (const auto& quad : {square, turned}) {
        std::vector<uint8_t> frame = original;
        MosaicRegion r;
        r.corners = quad;
        r.cell = cell;
        r.effect = effect;
        apply_mosaic(frame, kW, kH, std::span(&r, 1));
        const std::string what =
            "effect " + std::to_string(effect) + " cell " + std::to_string(cell);
        expect_hidden(original, frame, quad, 0.5, what.c_str());
      }
    }
  }
}

}  // namespace
}  // namespace orvane::draw
