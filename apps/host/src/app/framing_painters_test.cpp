// The program's framing compose behind the capture library's slot: the capture's marks (its
// drawing) land on the picture pixel they were drawn on, inside a window frame on a ground,
// and a framing that leaves the picture bare still carries them.
#include "app/framing_painters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_editor/preview.hpp"
#include "orvane/json/value.hpp"

namespace orvane::app {
namespace {

constexpr std::uint32_t W = 400, H = 200;

// An opaque green picture and a drawing of one opaque red pixel at (x, y).
capture_shot::RgbaImage green() {
  capture_shot::RgbaImage p{std::vector<std::uint8_t>(std::size_t(W) * H * 4, 0), W, H};
  for (std::size_t i = 0; i < p.pixels.size(); i += 4) p.pixels[i + 1] = 255, p.pixels[i + 3] = 255;
  return p;
}
capture_shot::RgbaImage dot(std::uint32_t x, std::uint32_t y) {
  capture_shot::RgbaImage d{std::vector<std::uint8_t>(std::size_t(W) * H * 4, 0), W, H};
  std::uint8_t* p = &d.pixels[(std::size_t(y) * W + x) * 4];
  p[0] = 255, p[3] = 255;
  return d;
}
// Where the picture holds pure red, as "x,y " each.
std::string reds(const capture_shot::RgbaImage& p) {
  std::string out;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* q = &p.pixels[(std::size_t(y) * p.width + x) * 4];
      if (q[0] == 255 && q[1] == 0 && q[2] == 0) out += std::to_string(x) + "," + std::to_string(y) + " ";
    }
  return out;
}

TEST(FramingPainters, TheDrawingLandsOnThePicturePixelItWasDrawnOn) {
  install_framing_painters();
  const auto paint = capture_edit::slots::framing_painter.get();
  const auto compose = capture_shot::slots::framing_composer.get();
  ASSERT_TRUE(paint && compose);
  const json::Value framed = json::parse(
      R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#2d6cdf"},
          "children": [{"kind": "frame", "id": "macos", "values": {}, "effects": [],
                        "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})").value();
  struct Case {
    const char* what;
    json::Value spec;
  } cases[] = {{"a window frame on a ground", framed}, {"no framing", json::Value()}};
  for (const Case& c : cases) {
    auto layout = paint(c.spec, std::nullopt, W, H, 1.0, "finish");
    ASSERT_TRUE(layout.ok()) << c.what << ": " << layout.error_text();
    ASSERT_TRUE(layout->has_value()) << c.what;
    const std::int64_t px = (*layout)->x, py = (*layout)->y;
    for (const auto& [x, y] : {std::pair{10u, 10u}, {200u, 100u}, {390u, 190u}}) {
      const capture_shot::RgbaImage marks = dot(x, y);
      const capture_shot::RgbaImage out = compose(**layout, green(), &marks);
      EXPECT_EQ(reds(out), std::to_string(px + x) + "," + std::to_string(py + y) + " ")
          << c.what << ": the dot drawn at " << x << "," << y << ", the picture placed at " << px
          << "," << py << " of " << out.width << "x" << out.height;
    }
  }
}

}  // namespace
}  // namespace orvane::app
