// The lent pointer on memory windows: sprite decoding and its limits, the built-in arrow,
// coalesced paints and the surface following the lent screen.
#include "lent_pointer/lent_pointer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/log_capture.hpp"

namespace orvane::lent_pointer {
namespace {

std::string data_url(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  auto png = pixels::encode_png(rgba, w, h);
  EXPECT_TRUE(png.ok());
  return std::string(kSpritePrefix) + base::base64_encode(png.value_or(std::string()));
}
std::string solid_url(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  return data_url(px, w, h);
}

TEST(LentSprite, DecodesPremultiplied) {
  auto s = decode_sprite(solid_url(2, 3, {255, 255, 255, 128}), {2, 3}, {0.5, 0.5});
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(s->pixel_width, 2u);
  EXPECT_EQ(s->pixel_height, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(s->pixels->begin(), s->pixels->begin() + 4),
            (std::vector<std::uint8_t>{128, 128, 128, 128}));
  auto c = decode_sprite(solid_url(1, 1, {200, 100, 50, 255}), {1, 1}, {0, 0});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c->pixels, (std::vector<std::uint8_t>{50, 100, 200, 255}));
}

TEST(LentSprite, RefusesWhatIsOutsideItsLimits) {
  const double nan = std::nan("");
  const std::string big = solid_url(257, 1, {1, 2, 3, 255});
  const std::string tall = solid_url(1, 257, {1, 2, 3, 255});
  // A data URL just over 1 MiB, otherwise fine: the PNG and then Base64 padding text.
  std::string padded = solid_url(4, 4, {1, 2, 3, 255});
  const std::string huge = padded + std::string(kMaxSpriteText + 1 - padded.size(), 'A');
  struct Case {
    std::string text;
    std::array<double, 2> size, hotspot;
  };
  const Case cases[] = {
      {"data:image/jpeg;base64," + solid_url(1, 1, {0, 0, 0, 255}).substr(22), {1, 1}, {0, 0}},
      {"data:image/png;base64,", {1, 1}, {0, 0}},
      {"data:image/png;base64,!!!!", {1, 1}, {0, 0}},
      {"data:image/png;base64,aGVsbG8", {1, 1}, {0, 0}},
      {"data:image/png;base64,aGVsbG8=", {1, 1}, {0, 0}},
      {big, {1, 1}, {0, 0}},
      {tall, {1, 1}, {0, 0}},
      {huge, {1, 1}, {0, 0}},
      {solid_url(1, 1, {0, 0, 0, 255}), {nan, 1}, {0, 0}},
      {solid_url(1, 1, {0, 0, 0, 255}), {1, 1}, {0, INFINITY}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_sprite(c.text, c.size, c.hotspot).ok()) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(decode_sprite(solid_url(256, 256, {1, 2, 3, 4}), {32, 32}, {0, 0}).ok());
}

TEST(LentSprite, BuiltInArrow) {
  const std::pair<double, std::array<std::uint32_t, 2>> cases[] = {
      {1, {12, 19}}, {2, {24, 38}}, {0.5, {12, 19}}, {1.5, {18, 29}}};
  for (const auto& [scale, px] : cases) {
    const LentSprite a = builtin_arrow(scale);
    EXPECT_EQ(a.pixel_width, px[0]) << scale;
    EXPECT_EQ(a.pixel_height, px[1]) << scale;
    EXPECT_NEAR(a.width, px[0] / std::max(scale, 1.0), 1e-9);
    EXPECT_EQ(a.hotspot_x, 0);
    EXPECT_EQ(a.hotspot_y, 0);
  }
  const LentSprite a = builtin_arrow(1);
  auto at = [&](int x, int y) {
    const auto* p = a.pixels->data() + (std::size_t(y) * a.pixel_width + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(3, 8), (std::array<int, 4>{0, 0, 0, 255}));  // inside the fill: black
  EXPECT_EQ(at(11, 0), (std::array<int, 4>{0, 0, 0, 0}));   // outside: transparent
  const auto edge = at(0, 8);                               // along the white outline
  EXPECT_GT(edge[0], 0);
  EXPECT_EQ(edge[0], edge[1]);
  EXPECT_GE(edge[3], edge[0]);
}

TEST(LentSprite, TopLeftFromHotspot) {
  LentSprite s;
  s.width = 32;
  s.height = 32;
  s.hotspot_x = 0.5;
  s.hotspot_y = 0.5;
  EXPECT_EQ(sprite_top_left({0, 0, 1920, 1080}, 1, {"display:1", 0, 0}, s),
            (std::array<double, 2>{-16, -16}));
  EXPECT_EQ(sprite_top_left({0, 0, 1920, 1080}, 2, {"display:1", 1, 0.5}, s),
            (std::array<double, 2>{960 - 16, 270 - 16}));
}

struct PointerFixture : ::testing::Test {
  std::shared_ptr<platform::MemoryNativeWindows> windows =
      std::make_shared<platform::MemoryNativeWindows>();
  std::deque<std::function<void()>> main_jobs;
  std::vector<std::pair<std::uint32_t, bool>> excluded;
  int lifts = 0;
  std::shared_ptr<LentPointer> pointer;

  void SetUp() override {
    LentPointerServices s;
    s.surfaces.windows = windows;
    s.surfaces.exclude_from_capture = [this](std::uint32_t w, bool e) {
      excluded.emplace_back(w, e);
    };
    s.surfaces.run_on_main = [this](base::stall::JobName, std::function<void()> job) {
      main_jobs.push_back(std::move(job));
      return true;
    };
    s.display_bounds = [](std::string_view id) -> std::optional<base::RealRect> {
      if (id == "display:1") return base::RealRect{0, 0, 800, 600};
      if (id == "display:2") return base::RealRect{800, 0, 640, 480};
      return std::nullopt;
    };
    s.lift_layers = [this] { ++lifts; };
    pointer = LentPointer::create(std::move(s));
  }
  void run_main() {
    while (!main_jobs.empty()) {
      auto job = std::move(main_jobs.front());
      main_jobs.pop_front();
      job();
    }
  }
};

TEST_F(PointerFixture, PlacementsCoalesceIntoOnePaintAtTheLast) {
  pointer->place("display:1", 0.1, 0.1);
  pointer->place("display:1", 0.2, 0.2);
  pointer->place("display:1", 0.5, 0.5);
  EXPECT_EQ(main_jobs.size(), 1u);
  run_main();
  EXPECT_EQ(pointer->paints(), 1u);
  ASSERT_TRUE(pointer->window_id());
  EXPECT_EQ(windows->creations(), (std::vector<std::array<std::int32_t, 4>>{{0, 0, 800, 600}}));
  EXPECT_EQ(excluded, (std::vector<std::pair<std::uint32_t, bool>>{{*pointer->window_id(), true}}));
  // The arrow's tip sits at the middle of the display.
  const auto shown = windows->shown(*pointer->window_id());
  auto alpha = [&](int x, int y) { return shown[(std::size_t(y) * 800 + x) * 4 + 3]; };
  EXPECT_GT(alpha(403, 308), 0);
  EXPECT_EQ(alpha(398, 298), 0);
  EXPECT_EQ(lifts, 1);
}

TEST_F(PointerFixture, HidingClearsAndTwiceSchedulesNothing) {
  pointer->place("display:1", 0.5, 0.5);
  run_main();
  const auto id = *pointer->window_id();
  pointer->hide();
  EXPECT_EQ(main_jobs.size(), 1u);
  run_main();
  const auto shown = windows->shown(id);
  EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(pointer->window_id(), id);  // the window stays
  pointer->hide();
  EXPECT_TRUE(main_jobs.empty());
}

TEST_F(PointerFixture, MovingToAnotherLentScreenMovesTheSurface) {
  pointer->place("display:1", 0.5, 0.5);
  run_main();
  const auto first = *pointer->window_id();
  pointer->place("display:2", 0.5, 0.5);
  run_main();
  EXPECT_EQ(pointer->surface_screen(), "display:2");
  EXPECT_NE(pointer->window_id(), first);
  EXPECT_EQ(windows->live(), (std::vector<std::uint32_t>{*pointer->window_id()}));
  // A placement on something that is not a display draws nothing and keeps the window.
  pointer->place("window:5", 0.5, 0.5);
  run_main();
  EXPECT_EQ(pointer->surface_screen(), "display:2");
  pointer->drop();
  run_main();
  EXPECT_EQ(pointer->window_id(), std::nullopt);
  EXPECT_TRUE(windows->live().empty());
}

TEST_F(PointerFixture, SpritesOfTheCurrentCursorAndTheirCap) {
  testkit::LogCapture logs;
  const std::string red = solid_url(8, 8, {255, 0, 0, 255});
  EXPECT_FALSE(
      pointer->store_sprite("peer-a", "bad", {8, 8}, {0, 0}, "data:image/jpeg;base64,AA=="));
  EXPECT_EQ(logs.count("lent pointer: a sprite would not decode"), 1u);
  for (std::size_t i = 0; i < kMaxSpritesPerPeer; ++i) {
    ASSERT_TRUE(pointer->store_sprite("peer-a", "c" + std::to_string(i), {8, 8}, {0, 0}, red));
  }
  EXPECT_FALSE(pointer->store_sprite("peer-a", "one-more", {8, 8}, {0, 0}, red));
  EXPECT_TRUE(pointer->store_sprite("peer-a", "c3", {8, 8}, {0, 0}, red));  // a replacement
  EXPECT_TRUE(pointer->store_sprite("peer-b", "one-more", {8, 8}, {0, 0}, red));
  EXPECT_EQ(pointer->sprite_count("peer-a"), kMaxSpritesPerPeer);

  pointer->set_cursor("peer-a", "c3");
  pointer->place("display:1", 0, 0);
  run_main();
  const auto shown = windows->shown(*pointer->window_id());
  EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // Another peer's cursor of that id has no sprite: the arrow.
  pointer->set_cursor("peer-c", "c3");
  pointer->place("display:1", 0, 0.001);
  run_main();
  const auto arrow = windows->shown(*pointer->window_id());
  EXPECT_EQ(arrow[2], 0);
}

}  // namespace
}  // namespace orvane::lent_pointer
