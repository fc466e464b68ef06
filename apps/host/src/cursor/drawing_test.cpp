#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <orvane/testkit/tree_paths.hpp>
#include "cursor/drawing.hpp"
#include "cursor/sprites.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::cursor {
namespace {

constexpr std::array<std::string_view, 33> kDrawnKeywords{
    "default",     "auto",      "text",         "vertical-text", "crosshair",  "move",
    "all-scroll",  "cell",      "wait",         "progress",      "help",       "copy",
    "alias",       "no-drop",   "context-menu", "not-allowed",   "pointer",    "grab",
    "grabbing",    "zoom-out",  "zoom-in",      "ew-resize",     "col-resize", "e-resize",
    "w-resize",    "ns-resize", "row-resize",   "n-resize",      "s-resize",   "nwse-resize",
    "nesw-resize", "ne-resize", "sw-resize"};

std::uint8_t alpha_at(const CursorBitmap& b, std::uint32_t x, std::uint32_t y) {
  return b.rgba[(std::size_t(y) * b.width + x) * 4 + 3];
}

TEST(CursorDrawing, SizesAndHotspots) {
  struct Case {
    std::string_view keyword;
    double size;
    bool drawn;
  };
  for (const Case& c :
       {Case{"default", 3.99, false}, Case{"default", 4.0, true}, Case{"default", NAN, false},
        Case{"none", 88, false}, Case{"unknown-cursor", 88, false}, Case{"text", 88, true}}) {
    EXPECT_EQ(draw_cursor_sprite("black", 1, c.keyword, c.size).has_value(), c.drawn)
        << c.keyword << " " << c.size;
  }
  auto arrow = draw_cursor_sprite("black", 1, "default", 88);
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->width, 63u);
  EXPECT_EQ(arrow->height, 99u);
  EXPECT_NEAR(arrow->hot_x, 5.28, 1e-9);
  EXPECT_NEAR(arrow->hot_y, 5.28, 1e-9);

  auto ew = draw_cursor_sprite("black", 1, "ew-resize", 88);
  auto ns = draw_cursor_sprite("black", 1, "ns-resize", 88);
  ASSERT_TRUE(ew && ns);
  EXPECT_EQ(ns->width, ew->height);
  EXPECT_EQ(ns->height, ew->width);
  // The hotspot sits on the arrow's middle line, halfway along.
  EXPECT_NEAR(ns->hot_y, ns->height / 2.0, 1.0);
  EXPECT_NEAR(ew->hot_x, ew->width / 2.0, 1.0);

  for (auto keyword : kDrawnKeywords) {
    auto shape = build_cursor_shape(keyword);
    ASSERT_TRUE(shape) << keyword;
    for (const auto& p : shape->polygons) EXPECT_NE(signed_area(p), 0.0) << keyword;
  }
}

TEST(CursorDrawing, TexturesAndOpacity) {
  auto black = draw_cursor_sprite("black", 1, "default", 88);
  auto other = draw_cursor_sprite("no-such-texture", 1, "default", 88);
  auto half = draw_cursor_sprite("black", 0.5, "default", 88);
  auto over = draw_cursor_sprite("black", 7, "default", 88);
  ASSERT_TRUE(black && other && half && over);
  EXPECT_EQ(black->rgba, other->rgba);
  EXPECT_EQ(black->rgba, over->rgba);
  for (std::size_t i = 3; i < black->rgba.size(); i += 4) {
    ASSERT_NEAR(half->rgba[i], black->rgba[i] / 2.0, 1.0);
  }
  // Inside the arrow: the fill; on its edge: the outline.
  const auto* inside = &black->rgba[(std::size_t(40) * black->width + 12) * 4];
  EXPECT_EQ(std::vector<int>(inside, inside + 4), (std::vector<int>{0, 0, 0, 255}));
  auto red = draw_cursor_sprite("red", 1, "default", 88);
  const auto* red_inside = &red->rgba[(std::size_t(40) * red->width + 12) * 4];
  EXPECT_EQ(std::vector<int>(red_inside, red_inside + 4),
            (std::vector<int>{0xef, 0x44, 0x44, 255}));
  EXPECT_EQ(alpha_at(*black, 0, black->height - 1), 0);

  // The outline grows into the spinner's slots: the slot between hub and rim is outline colour.
  auto wait = draw_cursor_sprite("black", 1, "wait", 88);
  ASSERT_TRUE(wait);
  const std::uint32_t cx = static_cast<std::uint32_t>(wait->hot_x),
                      slot_y = static_cast<std::uint32_t>(wait->hot_y - 0.55 * 0.48 * 88);
  const auto* slot = &wait->rgba[(std::size_t(slot_y) * wait->width + cx) * 4];
  EXPECT_EQ(slot[3], 255);
  EXPECT_GT(slot[0], 200);
}

// Every drawn keyword in the six colour textures, one row per texture, each cell 100 px.
std::vector<std::uint8_t> contact_sheet(std::uint32_t& width, std::uint32_t& height) {
  constexpr std::uint32_t cell = 100;
  width = cell * kDrawnKeywords.size();
  height = cell * kColourTextures.size();
  std::vector<std::uint8_t> sheet(std::size_t(width) * height * 4, 0);
  for (std::size_t row = 0; row < kColourTextures.size(); ++row) {
    for (std::size_t col = 0; col < kDrawnKeywords.size(); ++col) {
      auto b = draw_cursor_sprite(kColourTextures[row].id, 1, kDrawnKeywords[col], 80);
      if (!b) continue;
      for (std::uint32_t y = 0; y < std::min(b->height, cell); ++y) {
        for (std::uint32_t x = 0; x < std::min(b->width, cell); ++x) {
          const auto* from = &b->rgba[(std::size_t(y) * b->width + x) * 4];
          auto* to = &sheet[((row * cell + y) * width + col * cell + x) * 4];
          std::copy(from, from + 4, to);
        }
      }
    }
  }
  return sheet;
}

TEST(CursorDrawing, EveryKeywordInEveryTextureMatchesTheReviewedSheet) {
  std::uint32_t w = 0, h = 0;
  const auto sheet = contact_sheet(w, h);
  const std::filesystem::path fixture = ORVANE_CURSOR_SHEET;
  if (std::getenv("ORVANE_WRITE_CURSOR_SHEET") != nullptr) {
    ASSERT_TRUE(base::write_file_atomically(fixture, pixels::encode_png(sheet, w, h).value()).ok());
  }
  auto bytes = base::read_file(fixture);
  ASSERT_TRUE(bytes.ok()) << bytes.error().text();
  auto stored = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.value().data()), bytes.value().size()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, w);
  EXPECT_EQ(stored->height, h);
  EXPECT_TRUE(stored->pixels == sheet) << "the drawn cursors differ from the reviewed picture";
}

TEST(CursorSprites, ProceduralAndCropped) {
  auto sprite = procedural_sprite("no-such-texture", "default");
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->png.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_DOUBLE_EQ(sprite->box[0], 63.0 / 88);
  EXPECT_DOUBLE_EQ(sprite->box[1], 99.0 / 88);
  EXPECT_NEAR(sprite->hotspot[0], 5.28 / 63, 1e-12);
  EXPECT_NEAR(sprite->hotspot[1], 5.28 / 99, 1e-12);
  EXPECT_FALSE(sprite->captured);
  EXPECT_FALSE(procedural_sprite("black", "none"));

  // A 10x10 picture with one opaque pixel at (6, 6) and the hotspot at (1.5, 2.5) in the
  // transparent margin: the crop keeps the hotspot's pixel.
  CursorBitmap b{std::vector<std::uint8_t>(400, 0), 10, 10, 1.5, 2.5};
  b.rgba[(6 * 10 + 6) * 4 + 3] = 255;
  const CursorBitmap c = crop_to_content(b);
  EXPECT_EQ(c.width, 6u);
  EXPECT_EQ(c.height, 5u);
  EXPECT_DOUBLE_EQ(c.hot_x, 0.5);
  EXPECT_DOUBLE_EQ(c.hot_y, 0.5);
  EXPECT_EQ(c.rgba[(4 * 6 + 5) * 4 + 3], 255);
  const CursorBitmap empty{std::vector<std::uint8_t>(16, 0), 2, 2, 0, 0};
  EXPECT_EQ(crop_to_content(empty).width, 2u);
}

TEST(CursorRecords, RoundTrips) {
  const Sprite s{"data:image/png;base64,AA==", {0.5, 1.0}, {0.1, 0.2}, true};
  auto back = read_sprite(json::write(write_sprite(s)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().box, s.box);
  EXPECT_TRUE(back.value().captured);
  auto no_captured = read_sprite(R"({"png":"x","box":[1,2],"hotspot":[0,0]})");
  ASSERT_TRUE(no_captured.ok());
  EXPECT_FALSE(no_captured.value().captured);
  EXPECT_FALSE(read_sprite(R"({"png":"x","box":[1,2]})").ok());

  Catalog cat{20, {Texture{"red", "Red", std::nullopt}, Texture{"black", "Black", s}}};
  const std::string text = json::write(write_catalog(cat));
  EXPECT_NE(text.find(R"("label":"Red","sprite":null)"), std::string::npos);
  auto read = read_catalog(text);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read.value().textures[0].sprite);
  EXPECT_TRUE(read.value().textures[1].label.empty());
  EXPECT_FALSE(read_catalog(R"({"nominalHeight":20,"textures":[],"textures":[]})").ok());
}

}  // namespace
}  // namespace orvane::cursor
