#include "capture_shot/sampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane::capture_shot {
namespace {

SamplerSnapshot gradient(std::int32_t w, std::int32_t h) {
  SamplerSnapshot s;
  s.width = w;
  s.height = h;
  s.bgrx.resize(std::size_t(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &s.bgrx[(std::size_t(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 0;
    }
  }
  return s;
}

TEST(Sampler, ColourTextOfThePickedPixel) {
  SamplerSnapshot s = gradient(40, 30);
  s.bgrx[0] = s.bgrx[1] = s.bgrx[2] = 255;
  const std::size_t at = (std::size_t(5) * 40 + 7) * 4;
  s.bgrx[at] = 12;
  s.bgrx[at + 1] = 11;
  s.bgrx[at + 2] = 10;
  EXPECT_EQ(colour_at(s, 0, 0), "#ffffff");
  EXPECT_EQ(colour_at(s, 7, 5), "#0a0b0c");
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {40, 0}, {0, 30}})
    EXPECT_FALSE(colour_at(s, x, y));
}

TEST(Sampler, CellFollowsTheDpi) {
  EXPECT_EQ(loupe_cell(96), 8);
  EXPECT_EQ(loupe_cell(144), 12);
  EXPECT_EQ(loupe_cell(192), 16);
  EXPECT_EQ(loupe_cell(100), 8);
  EXPECT_EQ(loupe_cell(108), 9);
  EXPECT_EQ(loupe_cell(std::nullopt), 8);
  EXPECT_EQ(loupe_geometry(500, 500, 1920, 1080, 12).side, 204);
  EXPECT_EQ(loupe_geometry(500, 500, 1920, 1080, 8).side, 136);
}

TEST(Sampler, LoupeMovesAwayFromEdgesAndTheMarkerFollowsThePointer) {
  // Middle: right of and below the pointer, the marker on the centre cell.
  auto mid = loupe_geometry(500, 400, 1920, 1080, 8);
  EXPECT_EQ(mid.sx, 492);
  EXPECT_EQ(mid.lx, 516);
  EXPECT_EQ(mid.ly, 416);
  EXPECT_EQ(mid.marker_x, mid.lx + 8 * 8);
  // Near the right and bottom edges: left of and above the pointer.
  auto corner = loupe_geometry(1915, 1078, 1920, 1080, 8);
  EXPECT_EQ(corner.lx, 1915 - 152);
  EXPECT_EQ(corner.ly, 1078 - 152);
  EXPECT_EQ(corner.sx, 1920 - 17);
  EXPECT_EQ(corner.sy, 1080 - 17);
  // Top-left corner: sampling starts at 0, 0 and the marker is off-centre.
  auto top_left = loupe_geometry(3, 2, 1920, 1080, 8);
  EXPECT_EQ(top_left.sx, 0);
  EXPECT_EQ(top_left.sy, 0);
  EXPECT_EQ(top_left.marker_x, top_left.lx + 3 * 8);
  EXPECT_EQ(top_left.marker_y, top_left.ly + 2 * 8);
}

TEST(Sampler, LoupeMagnifiesTheSnapshotInsideItsFrames) {
  SamplerSnapshot s = gradient(400, 300);
  std::vector<std::uint8_t> px = s.bgrx;
  auto g = loupe_geometry(50, 40, 400, 300, 8);
  ASSERT_GT(g.lx, 2);
  draw_loupe(s, g, px);
  auto at = [&](std::int32_t x, std::int32_t y) { return &px[(std::size_t(y) * 400 + x) * 4]; };
  // A cell away from the marker shows its snapshot pixel (column sx + 2, row sy + 3).
  const std::uint8_t* p = at(g.lx + 2 * 8 + 4, g.ly + 3 * 8 + 4);
  EXPECT_EQ(p[0], static_cast<std::uint8_t>(g.sx + 2));
  EXPECT_EQ(p[1], static_cast<std::uint8_t>(g.sy + 3));
  EXPECT_EQ(at(g.lx - 2, g.ly + 10)[0], 0);    // black outer frame
  EXPECT_EQ(at(g.lx - 1, g.ly + 10)[0], 255);  // white inner frame
  EXPECT_EQ(at(g.marker_x, g.marker_y + 3)[1], 255);
  EXPECT_EQ(at(g.marker_x - 1, g.marker_y + 3)[1], 0);
  // Outside the loupe nothing changed.
  EXPECT_EQ(at(5, 5)[0], 5);
}

using platform::MemorySamplerWindow;
using platform::SamplerEvent;
using Kind = platform::SamplerEvent::Kind;

SamplerEvent event(Kind kind, std::int32_t x = 0, std::int32_t y = 0, int button = 0) {
  SamplerEvent e;
  e.kind = kind;
  e.at = {x, y};
  e.button = button;
  return e;
}

SamplerSnapshot placed_gradient() {
  SamplerSnapshot s = gradient(400, 300);
  s.origin_x = 100;
  s.origin_y = 50;
  return s;
}

TEST(SamplerRun, AClickPicksThePixelUnderItAndTheLoupeFollowsThePointer) {
  MemorySamplerWindow window(placed_gradient(), 96);
  window.set_pointer(platform::SamplerPoint{150, 90});
  window.post(event(Kind::shown));
  window.post(event(Kind::focused));
  window.post(event(Kind::moved, 60, 40));
  window.post(event(Kind::pressed, 7, 5, 2));  // the middle button does nothing
  window.post(event(Kind::pressed, 7, 5, 1));
  std::optional<std::uint32_t> shown_as;
  SamplerOptions options;
  options.on_shown = [&](std::uint32_t id) { shown_as = id; };

  EXPECT_EQ(run_colour_sampler(window, options), colour_at(placed_gradient(), 7, 5));
  EXPECT_EQ(shown_as, MemorySamplerWindow::kWindowId);
  EXPECT_EQ(window.class_name(), std::string(kSamplerClass));
  EXPECT_GE(window.raises(), 1);
  // The window shows the snapshot with the loupe only where the pointer last was: the
  // first loupe (for the pointer at 50, 40 of the window) was painted over again.
  SamplerSnapshot expect = placed_gradient();
  std::vector<std::uint8_t> px = expect.bgrx;
  draw_loupe(expect, loupe_geometry(60, 40, 400, 300, 8), px);
  EXPECT_TRUE(window.content() == px);
}

TEST(SamplerRun, CancelsWithoutAColour) {
  struct Case {
    const char* what;
    std::vector<SamplerEvent> events;
  };
  const Case cases[] = {
      {"right click", {event(Kind::shown), event(Kind::pressed, 5, 5, 3)}},
      {"escape", {event(Kind::shown), event(Kind::escape)}},
      {"another window in front", {event(Kind::focused), event(Kind::focus_lost)}},
      {"window gone", {event(Kind::shown), event(Kind::ended)}},
  };
  for (const auto& c : cases) {
    MemorySamplerWindow window(placed_gradient());
    for (const auto& e : c.events) window.post(e);
    window.post(event(Kind::pressed, 7, 5, 1));  // never reached
    EXPECT_EQ(run_colour_sampler(window), std::nullopt) << c.what;
  }
}

TEST(SamplerRun, FocusLostBeforeItWasEverHeldIsNotACancelAndExposedPartsArePaintedAgain) {
  MemorySamplerWindow window(placed_gradient());
  window.post(event(Kind::focus_lost));
  SamplerEvent exposed = event(Kind::exposed);
  exposed.area = {10, 20, 30, 40};
  window.post(exposed);
  window.post(event(Kind::pressed, 0, 0, 1));
  EXPECT_EQ(run_colour_sampler(window), colour_at(placed_gradient(), 0, 0));
  const auto paints = window.paints();
  EXPECT_NE(std::find(paints.begin(), paints.end(), platform::SamplerRect{10, 20, 30, 40}),
            paints.end());
}

TEST(SamplerRun, NoWindowWhenTheDesktopCannotBeReadOrShown) {
  {
    MemorySamplerWindow window(placed_gradient());
    window.fail_read("the desktop could not be read");
    EXPECT_EQ(run_colour_sampler(window), std::nullopt);
    EXPECT_EQ(window.class_name(), std::nullopt);
  }
  {
    MemorySamplerWindow window(gradient(16, 300));  // too narrow to hold the loupe
    EXPECT_EQ(run_colour_sampler(window), std::nullopt);
    EXPECT_EQ(window.class_name(), std::nullopt);
  }
  {
    MemorySamplerWindow window(placed_gradient());
    window.fail_show("the window could not be created");
    window.post(event(Kind::pressed, 0, 0, 1));
    EXPECT_EQ(run_colour_sampler(window), std::nullopt);
  }
}

}  // namespace
}  // namespace orvane::capture_shot
