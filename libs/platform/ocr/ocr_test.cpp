#include "platform/ocr/ocr.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::platform::ocr {
namespace {

RecognizedLine ocr_line(std::string text, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                        std::optional<float> confidence = {}) {
  return RecognizedLine{std::move(text), confidence, {x, y, w, h}};
}

TEST(OcrOrderTest, RowsTopToBottomEachLeftToRight) {
  // y 100 and 109, both 20 high: one row (overlap 11 of 20); the right one is higher.
  auto a = in_reading_order({ocr_line("right", 300, 100, 50, 20), ocr_line("left", 10, 109, 50, 20)});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].text, "left");
  EXPECT_EQ(a[0].id, "t1");
  EXPECT_EQ(a[1].id, "t2");
  // y 100 and 110: overlap 10 of 20 is not more than half: two rows.
  auto b = in_reading_order({ocr_line("lower", 10, 110, 50, 20), ocr_line("upper", 300, 100, 50, 20)});
  EXPECT_EQ(b[0].text, "upper");
  // Same place: the smaller first.
  auto c = in_reading_order({ocr_line("tall", 10, 10, 50, 30), ocr_line("short", 10, 10, 50, 10)});
  EXPECT_EQ(c[0].text, "short");
  auto d = in_reading_order({ocr_line("ab", 0, 0, 10, 10, 0.987f), ocr_line("cd", 0, 50, 10, 10)});
  EXPECT_EQ(d[0].confidence, 0.99);
  EXPECT_FALSE(d[1].confidence);
  EXPECT_TRUE(in_reading_order({}).empty());
}

TEST(OcrOrderTest, LanguagesFromLocales) {
  EXPECT_EQ(tesseract_language("en_US.UTF-8"), "eng");
  EXPECT_EQ(tesseract_language("de_DE"), "deu");
  EXPECT_EQ(tesseract_language("fr"), "fra");
  EXPECT_FALSE(tesseract_language("C.UTF-8"));
  EXPECT_FALSE(tesseract_language(""));

  // The interface's language when its model is installed, else English, else nothing.
  struct Case {
    const char* locale;
    std::vector<std::string> models;
    std::optional<std::string> picked;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {"deu", "eng"}, "deu"},
      {"de_DE.UTF-8", {"eng", "fra"}, "eng"},
      {"C.UTF-8", {"eng"}, "eng"},
      {"fr_FR", {"deu"}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto installed = [&](const std::string& l) {
      return std::find(c.models.begin(), c.models.end(), l) != c.models.end();
    };
    EXPECT_EQ(pick_ocr_language(c.locale, installed), c.picked) << c.locale;
  }
}

struct Drawn {
  std::string text;
  double x0, y0, w, h;  // ink box
};

TEST(TesseractOcrTest, ReadsRenderedLinesWithTheirBoxes) {
  const int width = 900, height = 260;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 30);
  std::vector<Drawn> drawn;
  // Drawn bottom line first: the answer still comes top to bottom.
  for (auto [text, x, y] : {std::tuple{"second line of words", 40.0, 190.0},
                            std::tuple{"Hello Orvane reader", 40.0, 80.0}}) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
    drawn.push_back({text, x + e.x_bearing, y + e.y_bearing, e.width, e.height});
  }
  cairo_surface_flush(surface);
  auto lines = ocr_bgra(cairo_image_surface_get_data(surface), width, height);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (!lines.ok() && lines.error().is(ErrorKind::unavailable)) GTEST_SKIP() << "no language model";
  ASSERT_TRUE(lines.ok()) << lines.error_text();
  auto ordered = in_reading_order(*lines);
  ASSERT_EQ(ordered.size(), 2u);
  const Drawn* want[] = {&drawn[1], &drawn[0]};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ordered[i].text, want[i]->text);
    EXPECT_NEAR(ordered[i].bbox[0], want[i]->x0, 3);
    EXPECT_NEAR(ordered[i].bbox[1], want[i]->y0, 3);
    EXPECT_NEAR(ordered[i].bbox[2], want[i]->w, 3);
    EXPECT_NEAR(ordered[i].bbox[3], want[i]->h, 3);
    ASSERT_TRUE(ordered[i].confidence);
    EXPECT_GT(*ordered[i].confidence, 0.5);
  }
}

TEST(TesseractOcrTest, UndecodablePicturesFail) {
  auto r = ocr_image_file("not a picture");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().rfind("reading the text failed: ", 0), 0u);
}

}  // namespace
}  // namespace orvane::platform::ocr
