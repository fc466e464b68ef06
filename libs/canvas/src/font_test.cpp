#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/fs.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::canvas {
namespace {

std::vector<uint8_t> handwriting_font() {
  auto r =
      base::read_file(std::string(ORVANE_CANVAS_TESTDATA) + "/patrick-hand-latin-400-normal.woff2");
  EXPECT_TRUE(r.ok());
  return std::vector<uint8_t>(r->begin(), r->end());
}

TEST(CssFont, Shorthand) {
  struct Case {
    const char* text;
    std::vector<std::string> families;
    float size;
    int weight;
    Slant slant;
  };
  const Case cases[] = {
      {"bold 16px Arial, sans-serif", {"Arial"}, 16, 700, Slant::upright},
      {"italic 600 12.5px 'My Face'", {"My Face"}, 12.5f, 600, Slant::italic},
      {"16px serif, Arial", {"Times", "Arial"}, 16, 400, Slant::upright},
      {"16px sans-serif, Arial", {}, 16, 400, Slant::upright},
      {"bold", {}, 10, 700, Slant::upright},
      {"16pt Arial", {}, 10, 400, Slant::upright},
      {"12px/1.5 Arial", {}, 10, 400, Slant::upright},
      {"oblique 20PX  \"Patrick  Hand\" , monospace, Menlo",
       {"Patrick Hand", "Menlo"},
       20,
       400,
       Slant::italic},
      {"-00 12px system-ui, x", {".AppleSystemUIFont", "x"}, 12, 0, Slant::upright},
      {"-5px Arial", {}, 10, 400, Slant::upright},  // a size that cannot be drawn is not taken
      {"10px ''", {}, 10, 400, Slant::upright},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FontSpec s = parse_css_font(c.text);
    EXPECT_EQ(s.families, c.families);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.weight, c.weight);
    EXPECT_EQ(s.slant, c.slant);
  }
}

TEST(Fonts, RegistryAndMeasuring) {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(200, 60);
  c.set_font("30px 'Test Hand'");
  const double fallback_width = c.measure_text("Hello");
  EXPECT_GT(fallback_width, 0);

  // Bytes that claim to be WOFF2 but are not change nothing.
  std::vector<uint8_t> bogus = {'w', 'O', 'F', '2', 0, 1, 0, 0, 1, 2, 3};
  EXPECT_FALSE(register_font(bogus, "Test Hand"));
  EXPECT_FALSE(register_font({}, "Test Hand"));
  EXPECT_EQ(c.measure_text("Hello"), fallback_width);

  const auto font = handwriting_font();
  ASSERT_TRUE(register_font(font, "TEST HAND"));
  const double hand_width = c.measure_text("Hello");  // found ignoring case
  EXPECT_NE(hand_width, fallback_width);
  EXPECT_GT(hand_width, 0);
  // Registering again replaces the entry; another thread sees it at its next text operation.
  ASSERT_TRUE(register_font(font, "test hand"));
  EXPECT_EQ(c.measure_text("Hello"), hand_width);
  double other_thread = 0;
  std::thread([&] {
    Canvas2d o = Canvas2d::new_raster_canvas_rgba(10, 10);
    o.set_font("30px 'Test Hand'");
    other_thread = o.measure_text("Hello");
  }).join();
  EXPECT_EQ(other_thread, hand_width);

  EXPECT_EQ(c.measure_text(""), 0);
  const TextMetrics empty = c.measure_text_metrics("");
  EXPECT_EQ(empty.width, 0);
}

TEST(Fonts, AlignmentBaselinesAndMetrics) {
  ASSERT_TRUE(register_font(handwriting_font(), "Patrick Hand"));
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(300, 100);
  c.set_font("40px \"Patrick Hand\"");
  const double w = c.measure_text("Ink");
  auto ink_centre_x = [&](const char* align) {
    Canvas2d d = Canvas2d::new_raster_canvas_rgba(300, 100);
    d.set_font("40px \"Patrick Hand\"");
    d.set_text_align(align);
    d.fill_text("Ink", 150, 60);
    const auto px = d.read_rgba();
    double sum = 0, mass = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 300; ++x) {
        const double a = px[(size_t(y) * 300 + x) * 4 + 3];
        sum += a * x, mass += a;
      }
    return sum / mass;
  };
  const double left = ink_centre_x("start");
  EXPECT_NEAR(ink_centre_x("center"), left - w / 2, 1.0);
  EXPECT_NEAR(ink_centre_x("right"), left - w, 1.0);
  EXPECT_NEAR(ink_centre_x("Center"), left, 0.01);  // compared exactly: left-aligned

  // Baseline offsets move the metrics by the font's ascent and descent.
  const TextMetrics a = c.measure_text_metrics("Ink");
  c.set_text_baseline("top");
  const TextMetrics t = c.measure_text_metrics("Ink");
  EXPECT_NEAR(t.font_ascent, 0, 1e-3);
  EXPECT_NEAR(t.actual_ascent, a.actual_ascent - a.font_ascent, 1e-3);
  c.set_text_baseline("bottom");
  EXPECT_NEAR(c.measure_text_metrics("Ink").font_descent, 0, 1e-3);
  c.set_text_baseline("middle");
  const TextMetrics m = c.measure_text_metrics("Ink");
  EXPECT_NEAR(m.font_ascent, m.font_descent, 1e-3);

  // A text of spaces only: a width, and actual boxes made of the alignment offsets alone.
  c.set_text_baseline("alphabetic");
  c.set_text_align("center");
  const TextMetrics s = c.measure_text_metrics("   ");
  EXPECT_GT(s.width, 0);
  EXPECT_NEAR(s.actual_left, s.width / 2, 1e-3);
  EXPECT_NEAR(s.actual_right, -s.width / 2, 1e-3);
  EXPECT_EQ(s.actual_ascent, 0);
  EXPECT_EQ(s.actual_descent, 0);
}

TEST(Fonts, FallbackAndBidiText) {
  ASSERT_TRUE(register_font(handwriting_font(), "Patrick Hand"));
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(300, 60);
  c.set_font("24px \"Patrick Hand\"");
  // Characters the handwriting face lacks are drawn from a system face rather than left out.
  const std::string mixed = "ab \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D cd";  // Hebrew in the middle
  EXPECT_GT(c.measure_text(mixed), c.measure_text("ab  cd"));
  c.fill_text(mixed, 10, 40);
  const auto px = c.read_rgba();
  size_t inked = 0;
  for (size_t i = 3; i < px.size(); i += 4) inked += px[i] > 0;
  EXPECT_GT(inked, 200u);
}

}  // namespace
}  // namespace orvane::canvas
