// The region a transparent window's page paints, read from a snapshot's pixels off the main
// loop, against GDK's reading of the same surface; and the worker that reads them.
#include "platform/shell/linux/paint_shape.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::platform::shell {
namespace paint_shape_test {
namespace {

using Painter = std::function<void(std::uint32_t* pixel, int x, int y)>;

cairo_surface_t* picture(cairo_format_t format, int w, int h, const Painter& paint) {
  cairo_surface_t* s = cairo_image_surface_create(format, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      line[x] = 0;
      paint(&line[x], x, y);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// Premultiplied ARGB of one alpha.
std::uint32_t argb(std::uint32_t alpha) { return alpha << 24 | alpha << 16; }

struct Case {
  std::string name;
  cairo_format_t format;
  int w, h;
  Painter paint;
};

TEST(PaintShape, TheRegionOfThePaintIsTheOneGdkFinds) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> noise(97 * 61);
  for (auto& a : noise) a = random() % 256;
  const std::vector<Case> cases = {
      {"nothing painted", CAIRO_FORMAT_ARGB32, 64, 48, [](std::uint32_t*, int, int) {}},
      {"all painted", CAIRO_FORMAT_ARGB32, 64, 48,
       [](std::uint32_t* p, int, int) { *p = argb(255); }},
      // Every alpha once per row, so the threshold sits where GDK's does.
      {"every alpha", CAIRO_FORMAT_ARGB32, 256, 3,
       [](std::uint32_t* p, int x, int) { *p = argb(static_cast<std::uint32_t>(x)); }},
      {"a card and a ring", CAIRO_FORMAT_ARGB32, 200, 120,
       [](std::uint32_t* p, int x, int y) {
         const int dx = x - 150, dy = y - 60, d = dx * dx + dy * dy;
         if ((x >= 10 && x < 90 && y >= 20 && y < 100) || (d >= 400 && d < 900)) *p = argb(230);
       }},
      {"stripes that change every row", CAIRO_FORMAT_ARGB32, 90, 40,
       [](std::uint32_t* p, int x, int y) {
         if ((x + y) % 7 < 3) *p = argb(200);
       }},
      {"noise", CAIRO_FORMAT_ARGB32, 97, 61,
       [&](std::uint32_t* p, int x, int y) { *p = argb(noise[y * 97 + x]); }},
      {"an opaque picture", CAIRO_FORMAT_RGB24, 40, 30, [](std::uint32_t*, int, int) {}},
  };
  for (const Case& c : cases) {
    cairo_surface_t* s = picture(c.format, c.w, c.h, c.paint);
    const PixelsView view = pixels_of(s);
    ASSERT_TRUE(paint_readable(view)) << c.name;
    cairo_region_t* ours = region_of_paint(view);
    cairo_region_t* gdk = gdk_cairo_region_create_from_surface(s);
    ASSERT_NE(ours, nullptr) << c.name;
    EXPECT_TRUE(cairo_region_equal(ours, gdk))
        << c.name << ": " << cairo_region_num_rectangles(ours) << " rectangles against "
        << cairo_region_num_rectangles(gdk);
    cairo_region_destroy(gdk);
    cairo_region_destroy(ours);
    cairo_surface_destroy(s);
  }
}

TEST(PaintShape, PicturesItCannotReadAreLeftToGdkAndPixelsCompareWhole) {
  cairo_surface_t* scaled = picture(CAIRO_FORMAT_ARGB32, 8, 8, [](std::uint32_t*, int, int) {});
  cairo_surface_set_device_scale(scaled, 2, 2);
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
  EXPECT_FALSE(paint_readable(pixels_of(scaled)));
  EXPECT_EQ(region_of_paint(pixels_of(a8)), nullptr);
  EXPECT_EQ(region_of_paint(PixelsView{}), nullptr);

  auto dot = [](int at) {
    return picture(CAIRO_FORMAT_ARGB32, 16, 16, [at](std::uint32_t* p, int x, int y) {
      if (y * 16 + x == at) *p = argb(255);
    });
  };
  cairo_surface_t* first = dot(3);
  cairo_surface_t* again = dot(3);
  cairo_surface_t* last_pixel = dot(255);
  cairo_surface_t* wider = picture(CAIRO_FORMAT_ARGB32, 17, 16, [](std::uint32_t*, int, int) {});
  EXPECT_TRUE(same_pixels(pixels_of(first), pixels_of(again)));
  EXPECT_FALSE(same_pixels(pixels_of(first), pixels_of(last_pixel)));
  EXPECT_FALSE(same_pixels(pixels_of(first), pixels_of(wider)));
  EXPECT_FALSE(same_pixels(pixels_of(first), PixelsView{}));
  EXPECT_TRUE(same_pixels(PixelsView{}, PixelsView{}));
  for (cairo_surface_t* s : {scaled, a8, first, again, last_pixel, wider}) cairo_surface_destroy(s);
}

// What a window shown from snapshots keeps of one is the painted part alone, and drawn at its
// place over anything it gives the window the pixels the whole snapshot gave.
TEST(PaintShape, TheKeptPartOfASnapshotDrawsWhatTheWholeDrew) {
  const auto drawn = [](cairo_surface_t* source, int x, int y, int w, int h) {
    // A window painted opaque red before, as an earlier frame may have left it.
    cairo_surface_t* out = picture(CAIRO_FORMAT_ARGB32, w, h,
                                   [](std::uint32_t* p, int, int) { *p = 0xffff0000u; });
    cairo_t* cr = cairo_create(out);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, x, y);
    cairo_paint(cr);
    cairo_destroy(cr);
    return out;
  };
  struct Kept {
    std::string name;
    Painter paint;
    int w, h;  // the kept part's size
  };
  const std::vector<Kept> cases = {
      {"a panel in a corner",
       [](std::uint32_t* p, int x, int y) {
         if (x >= 150 && x < 190 && y >= 100 && y < 118) *p = argb(255);
       },
       40, 18},
      {"a faint shadow beside a card",
       [](std::uint32_t* p, int x, int y) {
         if (x >= 10 && x < 50 && y >= 20 && y < 60) *p = argb(230);
         if (x == 52 && y == 70) *p = argb(3);
       },
       43, 51},
      {"nothing painted", [](std::uint32_t*, int, int) {}, 1, 1},
      {"all painted", [](std::uint32_t* p, int, int) { *p = argb(255); }, 200, 120},
  };
  for (const Kept& c : cases) {
    cairo_surface_t* whole = picture(CAIRO_FORMAT_ARGB32, 200, 120, c.paint);
    const KeptPaint kept = keep_paint(whole, pixels_of(whole));
    ASSERT_NE(kept.surface, nullptr) << c.name;
    EXPECT_NE(kept.surface, whole) << c.name;
    EXPECT_EQ(cairo_image_surface_get_width(kept.surface), c.w) << c.name;
    EXPECT_EQ(cairo_image_surface_get_height(kept.surface), c.h) << c.name;
    cairo_surface_t* from_whole = drawn(whole, 0, 0, 200, 120);
    cairo_surface_t* from_kept = drawn(kept.surface, kept.x, kept.y, 200, 120);
    EXPECT_TRUE(same_pixels(pixels_of(from_whole), pixels_of(from_kept))) << c.name;
    for (cairo_surface_t* s : {whole, kept.surface, from_whole, from_kept}) cairo_surface_destroy(s);
  }
  // A picture it cannot read, or an opaque one, is kept whole.
  cairo_surface_t* scaled = picture(CAIRO_FORMAT_ARGB32, 8, 8, [](std::uint32_t*, int, int) {});
  cairo_surface_set_device_scale(scaled, 2, 2);
  cairo_surface_t* opaque = picture(CAIRO_FORMAT_RGB24, 8, 8, [](std::uint32_t*, int, int) {});
  for (cairo_surface_t* s : {scaled, opaque}) {
    const KeptPaint kept = keep_paint(s, pixels_of(s));
    EXPECT_EQ(kept.surface, s);
    EXPECT_EQ(kept.x, 0);
    cairo_surface_destroy(kept.surface);
    cairo_surface_destroy(s);
  }
}

// After a change the page is read 200 ms later, then less and less often while it rests, and
// no more after three quiet readings: 1.4 s of rest cost three snapshots, not seven.
// A snapshot paints away from a panel's parts when more than half of its paint lies outside
// them grown by the shadow's reach: a panel laid out for another size, not one a drag moved a
// little or one with its shadow.
TEST(PaintShape, APaintAwayFromThePartsIsTold) {
  using Rects = std::vector<cairo_rectangle_int_t>;
  const auto region = [](const Rects& rects) {
    cairo_region_t* r = cairo_region_create();
    for (const auto& x : rects) cairo_region_union_rectangle(r, &x);
    return r;
  };
  const Rects bottom_band{{460, 880, 1000, 180}};
  const struct {
    const char* what;
    Rects painted;
    Rects parts;
    bool away;
  } cases[] = {
      {"the panel where the parts are", {{460, 880, 1000, 180}}, bottom_band, false},
      {"its shadow around it", {{440, 860, 1040, 220}}, bottom_band, false},
      {"a drag's step behind", {{430, 860, 1000, 180}}, bottom_band, false},
      {"laid out for the size before", {{16, 370, 768, 214}}, bottom_band, true},
      {"one of two panels elsewhere", {{460, 880, 1000, 180}, {16, 16, 200, 100}}, bottom_band,
       false},
      {"no parts told", {{16, 370, 768, 214}}, {}, false},
      {"nothing painted", {}, bottom_band, false},
  };
  for (const auto& c : cases) {
    cairo_region_t* painted = region(c.painted);
    EXPECT_EQ(painted_away_from_parts(painted, c.parts, 32), c.away) << c.what;
    cairo_region_destroy(painted);
  }
  EXPECT_FALSE(painted_away_from_parts(nullptr, bottom_band, 32));
}

TEST(PaintShape, APageAtRestIsReadThreeTimesOverAMomentAndThenNoMore) {
  using std::chrono::milliseconds;
  EXPECT_EQ(next_paint_look(0), milliseconds(200));
  EXPECT_EQ(next_paint_look(1), milliseconds(400));
  EXPECT_EQ(next_paint_look(2), milliseconds(800));
  EXPECT_EQ(next_paint_look(3), std::nullopt);
  EXPECT_EQ(next_paint_look(50), std::nullopt);
  EXPECT_EQ(next_paint_look(-1), milliseconds(200));
}

TEST(PaintShape, TheWorkerRunsJobsInTurnOffTheCallersThreadAndLetsGoOfThoseLeftWhenItGoes) {
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> all_ran;
  std::atomic<bool> caller_thread{false};
  const auto caller = std::this_thread::get_id();
  {
    SerialWorker worker("shape-test");
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(worker.post([&, i] {
        if (i == 0) released.wait();
        if (std::this_thread::get_id() == caller) caller_thread = true;
        order.push_back(i);
        if (i == 4) all_ran.set_value();
      }));
    }
    release.set_value();
    ASSERT_EQ(all_ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(caller_thread);

  // A worker that goes with jobs queued lets go of everything they hold, run or not.
  auto held = std::make_shared<int>(0);
  std::promise<void> let_go;
  std::shared_future<void> gone_ahead = let_go.get_future().share();
  auto worker = std::make_unique<SerialWorker>("shape-test");
  ASSERT_TRUE(worker->post([gone_ahead] { gone_ahead.wait(); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->post([held] { ++*held; }));
  std::thread going([&] { worker.reset(); });
  let_go.set_value();
  going.join();
  EXPECT_EQ(held.use_count(), 1);
}

// A background worker yields to the others; a worker of the usual priority keeps the
// process's usual policy and niceness.
TEST(PaintShape, AWorkerRunsAtThePriorityItWasMadeWith) {
  const auto seen_on = [](WorkerPriority priority) {
    SerialWorker worker("shape-test", priority);
    std::promise<std::pair<int, int>> seen;
    EXPECT_TRUE(worker.post([&] {
      seen.set_value({sched_getscheduler(0), getpriority(PRIO_PROCESS, 0)});
    }));
    return seen.get_future().get();
  };
  const std::pair<int, int> usual{sched_getscheduler(0), getpriority(PRIO_PROCESS, 0)};
  const auto background = seen_on(WorkerPriority::background);
  EXPECT_TRUE(background.first == SCHED_BATCH || background.first == SCHED_IDLE)
      << background.first;
  EXPECT_GE(background.second, std::max(usual.second, 10));
  EXPECT_EQ(seen_on(WorkerPriority::usual), usual);
}

}  // namespace
}  // namespace paint_shape_test
}  // namespace orvane::platform::shell
