#include "native_surfaces/native_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace orvane::native_surfaces {
namespace {

using platform::PixelBox;

struct SurfaceFixture {
  std::shared_ptr<platform::MemoryNativeWindows> windows =
      std::make_shared<platform::MemoryNativeWindows>();
  std::vector<std::pair<std::uint32_t, bool>> exclusions;
  std::vector<std::pair<std::uint32_t, std::int64_t>> registered;
  std::vector<std::uint32_t> unregistered;
  // Timed looks asked for, run by the test; none asked for while unset.
  bool timed = false;
  std::vector<std::function<void()>> later;

  // Runs the looks asked for so far; those they ask for wait for the next call.
  void run_later() {
    auto jobs = std::move(later);
    later.clear();
    for (auto& job : jobs) job();
  }

  SurfaceServices services() {
    SurfaceServices s;
    if (timed) {
      s.run_on_main_after = [this](base::stall::JobName, std::chrono::milliseconds,
                                   std::function<void()> job) {
        later.push_back(std::move(job));
        return true;
      };
    }
    s.windows = windows;
    s.register_layer = [this](std::uint32_t w, std::int64_t k) { registered.emplace_back(w, k); };
    s.unregister_layer = [this](std::uint32_t w) { unregistered.push_back(w); };
    s.exclude_from_capture = [this](std::uint32_t w, bool e) { exclusions.emplace_back(w, e); };
    return s;
  }
  std::unique_ptr<NativeSurface> make(base::RealRect rect,
                                      NativeSurfaceOptions o = {25, 2, false}) {
    auto made = NativeSurface::create(services(), rect, o);
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(*made) : nullptr;
  }
  // A surface whose display is still reading what it was shown, no push made since.
  std::unique_ptr<NativeSurface> make_busy(base::RealRect rect) {
    auto s = make(rect);
    windows->clear_pushes();
    windows->set_busy(true);
    return s;
  }
};

// A solid picture of one premultiplied BGRA colour.
LayerFrame solid(double x, double y, int w, int h, std::array<std::uint8_t, 4> bgra) {
  auto px = std::make_shared<std::vector<std::uint8_t>>();
  for (int i = 0; i < w * h; ++i) px->insert(px->end(), bgra.begin(), bgra.end());
  return LayerFrame{px, x, y, double(w), double(h), w, h};
}

std::array<std::uint8_t, 4> pixel(const NativeSurface& s, int x, int y) {
  const auto* p = s.bitmap().data() + (static_cast<std::size_t>(y) * s.width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(NativeSurface, CreationRoundsTheRectangleAndKeepsItAtLeastOnePixel) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    base::RealRect rect;
    std::array<std::int32_t, 4> want;
  };
  const Case cases[] = {
      {{10.5, -2.5, 0.4, 20}, {11, -3, 1, 20}},
      {{0, 0, 30, -5}, {0, 0, 30, 1}},
      {{nan, nan, 8, 8}, {0, 0, 8, 8}},
      {{1e12, 0, 4, 4}, {std::numeric_limits<std::int32_t>::max(), 0, 4, 4}},
  };
  SurfaceFixture f;
  for (const auto& c : cases) {
    auto s = f.make(c.rect);
    ASSERT_TRUE(s);
    EXPECT_EQ(f.windows->creations().back(), c.want);
  }
}

TEST(NativeSurface, RegistersAppliesItsPolicyAndLetsGoOnRelease) {
  SurfaceFixture f;
  std::uint32_t id = 0;
  {
    auto s = f.make({0, 0, 10, 10}, {1000, 1, true});
    id = s->window_id();
    EXPECT_EQ(f.registered, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{id, 1000}}));
    EXPECT_EQ(f.exclusions.back(), std::make_pair(id, true));
    s->excluded_by_policy = false;
    s->apply_capture_policy();
    EXPECT_EQ(f.exclusions.back(), std::make_pair(id, false));
    s->excluded_by_owner = true;
    s->apply_capture_policy();
    EXPECT_EQ(f.exclusions.back(), std::make_pair(id, true));
  }
  EXPECT_EQ(f.unregistered, std::vector<std::uint32_t>{id});
  EXPECT_EQ(f.exclusions.back(), std::make_pair(id, false));
  EXPECT_TRUE(f.windows->live().empty());
}

TEST(NativeSurface, FirstPresentIsWholeAndLaterOnesOnlyTheirRectangle) {
  SurfaceFixture f;
  auto s = f.make({0, 0, 100, 50});
  auto pushes = f.windows->pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(pushes[0].whole);
  f.windows->clear_pushes();
  s->present_frame_at(0, solid(10, 5, 4, 3, {1, 2, 3, 255}));
  pushes = f.windows->pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_FALSE(pushes[0].whole);
  EXPECT_EQ(pushes[0].box, (PixelBox{10, 5, 14, 8}));
}

// A compositing manager that stops or starts has the whole bitmap shown again in the window's
// new form, and the owner told; a surface already gone is not.
TEST(NativeSurface, ACompositingManagerThatComesOrGoesShowsTheWholeBitmapAgain) {
  SurfaceFixture f;
  int told = 0;
  NativeSurfaceOptions o{25, 2, false};
  o.look_changed = [&] { ++told; };
  auto s = f.make({0, 0, 100, 50}, o);
  s->present_frame_at(0, solid(10, 5, 4, 3, {1, 2, 3, 255}));
  EXPECT_TRUE(s->composited());
  for (const bool composited : {false, false, true}) {
    f.windows->clear_pushes();
    const int before = told;
    f.windows->set_composited(composited);
    EXPECT_EQ(s->composited(), composited);
    const auto pushes = f.windows->pushes();
    if (before == told) {
      EXPECT_TRUE(pushes.empty()) << "pushed though nothing changed";
      continue;
    }
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(pushes[0].whole);
    EXPECT_EQ(f.windows->shown(s->window_id())[(5 * 100 + 10) * 4 + 3], 255);
  }
  EXPECT_EQ(told, 2);
  s.reset();
  f.windows->set_composited(false);
  EXPECT_EQ(told, 2);
}

TEST(NativeSurface, PlacesFramesAtTheirLogicalPlaceTimesTheScale) {
  SurfaceFixture f;
  f.windows->set_scale(1.5);
  auto s = f.make({0, 0, 100, 50});
  EXPECT_EQ(s->dpi_scale(), 1.5);
  f.windows->clear_pushes();
  s->present_frame_at(0, solid(10.3, 0, 2, 2, {9, 9, 9, 255}));
  EXPECT_EQ(f.windows->pushes().back().box, (PixelBox{15, 0, 17, 2}));
  EXPECT_EQ(pixel(*s, 15, 0)[3], 255);
  EXPECT_EQ(pixel(*s, 14, 0)[3], 0);
  // round(-0.6) = -1: the first column is cut off.
  s->present_frame_at(1, solid(-0.4, 10, 3, 1, {7, 7, 7, 255}));
  EXPECT_EQ(f.windows->pushes().back().box, (PixelBox{0, 15, 2, 16}));
  EXPECT_EQ(pixel(*s, 1, 15)[0], 7);
  EXPECT_EQ(pixel(*s, 2, 15)[3], 0);
}

TEST(NativeSurface, TheScaleIsTheMonitorsAtTheWindowsCentre) {
  SurfaceFixture f;
  f.windows->set_scale(1.25);
  auto services = f.services();
  std::pair<double, double> asked{};
  services.scale_at = [&](double x, double y) -> std::optional<double> {
    asked = {x, y};
    return x > 1000 ? std::optional<double>(2.0) : std::nullopt;
  };
  auto right = NativeSurface::create(services, {1920, 0, 1920, 1080}, {});
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(asked, (std::pair{2880.0, 540.0}));
  EXPECT_EQ((*right)->dpi_scale(), 2.0);
  auto left = NativeSurface::create(services, {0, 0, 800, 600}, {});
  ASSERT_TRUE(left.ok());
  EXPECT_EQ((*left)->dpi_scale(), 1.25);  // unknown there: the window's own answer
}

TEST(NativeSurface, MovingALayerRecompositesBothPlacesAndLeavesNoTrail) {
  SurfaceFixture f;
  auto s = f.make({0, 0, 100, 50});
  s->present_frame_at(0, solid(0, 0, 4, 4, {1, 1, 1, 255}));
  f.windows->clear_pushes();
  s->present_frame_at(0, solid(20, 10, 4, 4, {1, 1, 1, 255}));
  EXPECT_EQ(f.windows->pushes().back().box, (PixelBox{0, 0, 24, 14}));
  EXPECT_EQ(pixel(*s, 0, 0)[3], 0);
  EXPECT_EQ(pixel(*s, 20, 10)[3], 255);
  s->clear_layer(0);
  EXPECT_EQ(f.windows->pushes().back().box, (PixelBox{20, 10, 24, 14}));
  EXPECT_EQ(pixel(*s, 20, 10)[3], 0);
}

TEST(NativeSurface, IgnoresWhatCannotBeShown) {
  SurfaceFixture f;
  auto s = f.make({0, 0, 100, 50});
  auto short_buffer = solid(0, 0, 4, 4, {1, 1, 1, 255});
  short_buffer.height = 5;
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"clear a slot not shown", [&] { s->clear_layer(0); }},
      {"slot equal to the count",
       [&] {
         s->present_frame_at(2, solid(0, 0, 1, 1, {1, 1, 1, 255}));
       }},
      {"clear a slot out of range", [&] { s->clear_layer(7); }},
      {"zero width",
       [&] {
         s->present_frame_at(0, solid(0, 0, 0, 1, {1, 1, 1, 255}));
       }},
      {"short buffer", [&] { s->present_frame_at(0, short_buffer); }},
      {"wholly outside",
       [&] {
         s->present_frame_at(1, solid(500, 500, 2, 2, {1, 1, 1, 255}));
       }},
  };
  for (const auto& c : cases) {
    f.windows->clear_pushes();
    c.act();
    EXPECT_TRUE(f.windows->pushes().empty()) << c.what;
  }
}

TEST(NativeSurface, LaterSlotsBlendOverEarlierOnesPremultiplied) {
  SurfaceFixture f;
  auto s = f.make({0, 0, 10, 10});
  s->present_frame_at(0, solid(0, 0, 3, 1, {200, 200, 200, 200}));
  auto upper = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
      0, 0, 0, 0,          // alpha 0: the lower shows
      50, 60, 70, 255,     // opaque: replaces
      100, 100, 100, 128,  // 200 * 127 / 255 (100) + 100
  });
  s->present_frame_at(1, LayerFrame{upper, 0, 0, 3, 1, 3, 1});
  EXPECT_EQ(pixel(*s, 0, 0), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
  EXPECT_EQ(pixel(*s, 1, 0), (std::array<std::uint8_t, 4>{50, 60, 70, 255}));
  EXPECT_EQ(pixel(*s, 2, 0), (std::array<std::uint8_t, 4>{200, 200, 200, 228}));
}

TEST(NativeSurface, ChangesWhileTheDisplayIsBusyGoTogetherInOnePushOnceItHasRead) {
  SurfaceFixture f;
  f.timed = true;
  auto s = f.make_busy({0, 0, 100, 50});
  s->present_frame_at(0, solid(10, 5, 4, 3, {1, 2, 3, 255}));
  s->present_frame_at(1, solid(50, 20, 2, 2, {9, 8, 7, 255}));
  EXPECT_TRUE(f.windows->pushes().empty());
  ASSERT_EQ(f.later.size(), 1u) << "one look at a time";
  f.run_later();
  EXPECT_TRUE(f.windows->pushes().empty()) << "still busy";
  ASSERT_EQ(f.later.size(), 1u);
  f.windows->set_busy(false);
  f.run_later();
  const auto pushes = f.windows->pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_FALSE(pushes[0].whole);
  EXPECT_EQ(pushes[0].box, (PixelBox{10, 5, 52, 22}));
  const auto shown = f.windows->shown(s->window_id());
  ASSERT_EQ(shown.size(), s->bitmap().size());
  EXPECT_EQ(shown[(5 * 100 + 10) * 4], 1);
  EXPECT_EQ(shown[(20 * 100 + 50) * 4], 9);
  EXPECT_TRUE(f.later.empty());
  // A change while not busy goes at once.
  f.windows->clear_pushes();
  s->clear_layer(1);
  EXPECT_EQ(f.windows->pushes().size(), 1u);
}

TEST(NativeSurface, ALookDueAfterTheSurfaceIsGoneDoesNothing) {
  SurfaceFixture f;
  f.timed = true;
  auto s = f.make_busy({0, 0, 20, 20});
  s->present_frame_at(0, solid(1, 1, 2, 2, {1, 2, 3, 255}));
  ASSERT_EQ(f.later.size(), 1u);
  s.reset();
  f.windows->set_busy(false);
  f.run_later();
  EXPECT_TRUE(f.windows->pushes().empty());
}

TEST(NativeSurface, WithoutTimedLooksABusyDisplayIsPushedToAtOnce) {
  SurfaceFixture f;
  auto s = f.make_busy({0, 0, 20, 20});
  s->present_frame_at(0, solid(1, 1, 2, 2, {1, 2, 3, 255}));
  EXPECT_EQ(f.windows->pushes().size(), 1u);
}

TEST(NativeSurface, CreationFailureGivesNoSurface) {
  SurfaceFixture f;
  f.windows->fail_creations(1);
  EXPECT_FALSE(NativeSurface::create(f.services(), {0, 0, 10, 10}, {}).ok());
  EXPECT_TRUE(f.registered.empty());
}

}  // namespace
}  // namespace orvane::native_surfaces
