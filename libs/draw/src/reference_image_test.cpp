// A drawing with every shape type, replayed through the scene store and rendered over a
// synthetic screen, compared with its reviewed reference picture in testdata.
//
// To regenerate the reference on purpose (after a reviewed change of the rendering), run the
// test with ORVANE_REGENERATE_FIXTURES=1 and look at the picture before committing it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/draw/renderer.hpp"
#include "orvane/draw/scene_store.hpp"
#include "orvane/testkit/png_file.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::draw {
namespace {

using canvas::Canvas2d;

constexpr int kWidth = 800, kHeight = 480;
const std::string kData = ORVANE_DRAW_TESTDATA;
const std::string kReference = kData + "/reference_scene.png";

// What lies beneath the drawing: a light page with coloured bands and fine stripes.
std::vector<uint8_t> screen_pixels() {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(kWidth, kHeight);
  c.set_fill_style("#F4F1EA");
  c.fill_rect(0, 0, kWidth, kHeight);
  const char* bands[] = {"#E2E8F0", "#FEFCBF", "#C6F6D5", "#FED7E2"};
  for (int i = 0; i < 4; ++i) {
    c.set_fill_style(bands[i]);
    c.fill_rect(0, 120.0 * i + 10, kWidth, 50);
  }
  for (int x = 430; x < 800; x += 6) {
    c.set_fill_style(x % 12 == 0 ? "#1A365D" : "#E53E3E");
    c.fill_rect(x, 360, 3, 120);
  }
  for (int y = 370; y < 480; y += 14) {
    c.set_fill_style("#2D3748");
    c.fill_rect(450, y, 320, 5);
  }
  return c.read_rgba();
}

std::vector<PutOp> read_ops(const json::Value& doc) {
  std::vector<PutOp> ops;
  for (const json::Value& o : doc.at("ops")) {
    PutOp op;
    if (o.contains("kind")) op.kind = o.at("kind").get<std::string>();
    op.id = o.at("id").get<std::string>();
    op.stamp = Stamp{o.at("stamp").at("c").get<double>(), o.at("stamp").at("a").get<std::string>()};
    op.fields = o.at("fields");
    ops.push_back(std::move(op));
  }
  return ops;
}

std::vector<uint8_t> render_reference_scene() {
  auto text = base::read_file(kData + "/reference_scene.json");
  EXPECT_TRUE(text.ok());
  auto doc = json::parse(std::string(text->begin(), text->end()));
  EXPECT_TRUE(doc.ok()) << doc.error_text();
  SceneStore store;
  store.apply_batch(read_ops(*doc));
  const std::vector<Shape> shapes = store.resolved_shapes();
  EXPECT_EQ(shapes.size(), 22u);  // the ruler and the deleted rectangle are left out

  const std::vector<uint8_t> screen = screen_pixels();
  const auto screen_image = canvas::image_from_rgba(kWidth, kHeight, screen, false);
  std::vector<uint8_t> gradient(64 * 48 * 4);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &gradient[(size_t(y) * 64 + x) * 4];
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t(255 - x * 2), p[3] = 255;
    }
  }
  const ImageSource images = [&](const Shape& s) -> std::optional<canvas::Image> {
    if (s.geometry.blob && s.geometry.blob->hash == "gradient")
      return canvas::image_from_rgba(64, 48, gradient, false);
    return std::nullopt;
  };
  const ClipSource clips = [](const Shape& s) -> std::optional<std::vector<ClipRect>> {
    if (s.id == "x:23") return std::vector<ClipRect>{{600, 240, 70, 70}, {690, 270, 80, 40}};
    return std::nullopt;
  };
  const MosaicSource mosaic{MosaicSource::kBackdropPainter,
                            [&](Canvas2d& c) { return paint_backdrop_image(&*screen_image, c); }};

  EXPECT_TRUE(ensure_handwriting_font());
  Canvas2d layer = Canvas2d::new_raster_canvas_rgba(kWidth, kHeight);
  render_draw_scene(layer, {0.8, 0, 0, 0.8, 0, 0}, shapes, images, mosaic, clips, nullptr);

  // The layer as the screen shows it.
  const std::vector<uint8_t> ink = layer.read_rgba();
  std::vector<uint8_t> out(screen.size());
  for (size_t i = 0; i < out.size(); i += 4) {
    const double a = ink[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c)
      out[i + c] = uint8_t(std::lround(ink[i + c] * a + screen[i + c] * (1 - a)));
    out[i + 3] = 255;
  }
  return out;
}

TEST(ReferenceImage, SceneWithEveryShapeType) {
  const std::vector<uint8_t> actual = render_reference_scene();
  const char* regenerate = std::getenv("ORVANE_REGENERATE_FIXTURES");
  if (regenerate && std::string(regenerate) == "1") {
    ASSERT_TRUE(testkit::write_png_file(kReference, actual, kWidth, kHeight));
    GTEST_SKIP() << "reference rewritten: " << kReference;
  }
  const auto reference = testkit::read_png_file(kReference);
  ASSERT_TRUE(reference) << "missing reference picture " << kReference;
  ASSERT_EQ(int(reference->width), kWidth);
  ASSERT_EQ(int(reference->height), kHeight);
  // Anti-aliasing may move by a little; anything more is a change of the rendering.
  size_t differing = 0;
  for (size_t i = 0; i < actual.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(actual[i + c]) - int(reference->pixels[i + c])) > 24) {
        ++differing;
        break;
      }
    }
  }
  const size_t allowed = size_t(kWidth) * kHeight / 400;  // 0.25 %
  if (differing > allowed) {
    const std::string path = ::testing::TempDir() + "draw_reference_actual.png";
    testkit::write_png_file(path, actual, kWidth, kHeight);
    ADD_FAILURE() << differing << " pixels differ from " << kReference << "; this rendering is in "
                  << path;
  }
}

}  // namespace
}  // namespace orvane::draw
