#include "scroll_shot/scroll_shot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <unistd.h>

#include "orvane/screen_capture/engine.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "platform/scroll_access/linux/scroll_test_content.hpp"
#include "platform/scroll_access/scroll_access.hpp"
#include "scroll_shot/steps.hpp"

namespace orvane::scroll_shot {
namespace {

using namespace std::chrono_literals;
using screen_capture::SourceRect;

// Time that passes only when the run sleeps.
class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return t_; }
  void sleep(std::chrono::nanoseconds d) override {
    t_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  base::SystemTime wall_now() override {
    return base::SystemTime(std::chrono::seconds(1'700'000'000));
  }
  std::chrono::steady_clock::duration elapsed() const {
    return t_ - std::chrono::steady_clock::time_point();
  }

 private:
  std::chrono::steady_clock::time_point t_{};
};

class RecordingSurfaces : public ScrollSurfaces {
 public:
  Running* running = nullptr;
  std::vector<ScrollGuide> guides;
  std::vector<Progress> snapshots;
  std::vector<std::string> calls;
  bool overlay = false;
  std::optional<json::Value> scene;

  void refresh_hud() override {
    if (running != nullptr) {
      if (auto s = running->snapshot()) snapshots.push_back(*s);
    }
  }
  void follow_source(const std::string& s) override { calls.push_back("follow " + s); }
  void clear_follow() override { calls.push_back("clear"); }
  void show_outline(const std::string& s, const ScrollGuide& g) override {
    calls.push_back("show " + s);
    guides.push_back(g);
  }
  void emit_guide(const ScrollGuide& g) override { guides.push_back(g); }
  void close_outline() override { calls.push_back("close"); }
  void hold_overlay_input(bool held) override {
    calls.push_back(held ? "hold" : "release");
    holds += held ? 1 : -1;
  }
  // Whether the drawing overlay lets the wheel through to the document.
  bool wheel_passes() const { return holds > 0; }
  int holds = 0;
  bool overlay_visible(const std::string&) override { return overlay; }
  std::optional<json::Value> overlay_scene(const std::string&, std::chrono::milliseconds) override {
    return scene;
  }
};

constexpr std::uint32_t kDisplayW = 800;
constexpr std::uint32_t kDisplayH = 600;
constexpr std::uint32_t kWindow = 77;
const PixelCrop kCrop{100, 120, 240, 200};

// A display whose area kCrop shows a document of known rows, moved by the wheel (a fixed
// number of pixels per notch), by its scroll position, or by a script of the operator.
struct Desk {
  bool horizontal = false;
  std::uint32_t length = 1000;  // rows (columns when horizontal) of the document
  double px_per_notch = 37;
  bool stuck = false;  // the document does not move
  std::int64_t offset = 0;
  std::uint32_t grabs = 0;
  std::function<void(Desk&)> before_grab;

  std::uint32_t view() const { return horizontal ? kCrop.width : kCrop.height; }
  std::int64_t max_offset() const { return static_cast<std::int64_t>(length) - view(); }
  void move_to(std::int64_t o) {
    if (!stuck) offset = std::clamp<std::int64_t>(o, 0, max_offset());
  }

  screen_capture::ScreenFrame frame() {
    ++grabs;
    if (before_grab) before_grab(*this);
    screen_capture::ScreenFrame f;
    f.width = kDisplayW;
    f.height = kDisplayH;
    f.data.assign(std::size_t(kDisplayW) * kDisplayH * 4, 90);
    for (std::uint32_t y = kCrop.y; y < kCrop.y + kCrop.height; ++y) {
      for (std::uint32_t x = kCrop.x; x < kCrop.x + kCrop.width; ++x) {
        const std::uint32_t cx = x - kCrop.x, cy = y - kCrop.y;
        const auto rgb = horizontal ? platform::testing::scroll_content_rgb(cx + offset, cy)
                                    : platform::testing::scroll_content_rgb(cy + offset, cx);
        std::uint8_t* p = &f.data[(std::size_t(y) * kDisplayW + x) * 4];
        p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0], p[3] = 255;
      }
    }
    return f;
  }
  // The whole document as the stitched picture should hold it (RGBA).
  std::vector<std::uint8_t> document(std::uint32_t rows) const {
    const std::uint32_t across = horizontal ? kCrop.height : kCrop.width;
    const std::uint32_t w = horizontal ? rows : across, h = horizontal ? across : rows;
    std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto rgb = horizontal ? platform::testing::scroll_content_rgb(x, y)
                                    : platform::testing::scroll_content_rgb(y, x);
        std::uint8_t* p = &out[(std::size_t(y) * w + x) * 4];
        p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
      }
    }
    return out;
  }
};

const NormArea kArea{double(kCrop.x) / kDisplayW, double(kCrop.y) / kDisplayH,
                     double(kCrop.width) / kDisplayW, double(kCrop.height) / kDisplayH};
const SourceRect kAreaRect{100, 120, 240, 200};

struct Harness {
  Desk desk;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingSurfaces> surfaces = std::make_shared<RecordingSurfaces>();
  std::shared_ptr<platform::MemoryPointerInput> input =
      std::make_shared<platform::MemoryPointerInput>(platform::PointerPoint{5, 5});
  std::shared_ptr<platform::MemoryScrollAccess> access =
      std::make_shared<platform::MemoryScrollAccess>();
  Running running;
  bool wheel_available = true;
  std::optional<std::string> grab_error;
  std::optional<std::vector<VisibleWindow>> windows;
  std::uint32_t reads = 0;
  std::mutex mu;

  Harness() {
    surfaces->running = &running;
    input->set_wheel_handler([this](const platform::MemoryPointerInput::Turn& t) {
      // Drawing is on: the overlay over the display takes the wheel unless it is held.
      if (!surfaces->wheel_passes()) return;
      desk.move_to(desk.offset +
                   static_cast<std::int64_t>(std::llround(t.notches * desk.px_per_notch)));
    });
    access->set_handler(
        [this](const platform::MemoryScrollAccess::Element&, platform::ScrollAxis, double v) {
          desk.move_to(static_cast<std::int64_t>(std::llround(v * desk.max_offset())));
        });
  }

  // A scrollable element exactly behind the area, whose position follows the document.
  void add_element(std::optional<double> position = 0.0, SourceRect rect = kAreaRect) {
    platform::MemoryScrollAccess::Element e;
    e.window = kWindow;
    e.path = "1";
    e.rect = {rect.x, rect.y, rect.width, rect.height};
    if (desk.horizontal) {
      e.horizontal = position;
    } else {
      e.vertical = position;
    }
    access->set_elements({e});
  }

  ScrollSystem system() {
    ScrollSystem sys;
    sys.grab = [this](const std::string&) -> Result<screen_capture::ScreenFrame> {
      if (grab_error) return fail(*grab_error);
      // The position the element reports follows the document.
      if (desk.max_offset() > 0) {
        access->move(
            kWindow, "1",
            desk.horizontal ? platform::ScrollAxis::horizontal : platform::ScrollAxis::vertical,
            double(desk.offset) / desk.max_offset());
      }
      return desk.frame();
    };
    sys.display_bounds = [](std::string_view s) -> std::optional<SourceRect> {
      if (s != "display:1") return std::nullopt;
      return SourceRect{0, 0, kDisplayW, kDisplayH};
    };
    sys.monitor_scale = [](double, double) { return std::optional<double>(1.5); };
    sys.display_windows = [this](const std::string&) { return windows; };
    sys.window_label = [](std::string_view s) {
      return std::optional<std::pair<std::string, std::optional<std::string>>>(
          {std::string("Doc ") + std::string(s), std::string("viewer")});
    };
    sys.pointer_input = [this]() -> Result<std::shared_ptr<platform::PointerInput>> {
      if (!wheel_available) return fail("no XTest");
      return std::shared_ptr<platform::PointerInput>(input);
    };
    sys.scroll_access = access;
    sys.read_viewport = [this](const std::string&, std::uint32_t w, std::uint32_t h) {
      ++reads;
      json::Value v = json::Value::object();
      v["w"] = w;
      v["h"] = h;
      return std::optional<json::Value>(v);
    };
    sys.surfaces = surfaces;
    sys.clock = clock;
    return sys;
  }

  Result<ScrollShot> run(ScrollRequest request, NormArea area = kArea,
                         std::string source = "display:1") {
    ScrollSystem sys = system();
    return run_scroll_shot(sys, running, source, area, request);
  }
};

void expect_document(const ScrollShot& shot, const Desk& desk) {
  const auto& p = shot.picture;
  const std::uint32_t rows = desk.horizontal ? p.width : p.height;
  ASSERT_EQ(rows, desk.length);
  const auto want = desk.document(rows);
  ASSERT_EQ(p.pixels.size(), want.size());
  const std::size_t row = std::size_t(p.width) * 4;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    ASSERT_TRUE(std::equal(p.pixels.begin() + y * row, p.pixels.begin() + (y + 1) * row,
                           want.begin() + y * row))
        << "row " << y;
  }
}

TEST(AutoScrollShotTest, WheelRunStitchesTheWholeDocumentAndPutsItBack) {
  Harness h;
  h.add_element(0.0);  // says where the document is, under the area's centre
  auto shot = h.run({Method::Auto, std::nullopt, Axis::Vertical});
  ASSERT_TRUE(shot.ok()) << shot.error_text();
  EXPECT_EQ(shot->end, RunEnd::End);
  expect_document(*shot, h.desk);
  EXPECT_FALSE(shot->picture.failed);
  EXPECT_EQ(shot->crop, kCrop);
  EXPECT_EQ(shot->viewport_px, 200u);
  EXPECT_DOUBLE_EQ(shot->scale, 1.0);
  EXPECT_DOUBLE_EQ(shot->points_scale, 1.5);
  EXPECT_FALSE(shot->window);
  // One viewport read per tile (the first included).
  EXPECT_EQ(shot->viewports.size(), shot->picture.tiles);

  // Put back: the document at its top, turned back in chunks of at most 10 notches, the
  // pointer where it was.
  EXPECT_EQ(h.desk.offset, 0);
  const auto turns = h.input->turns();
  std::int64_t net = 0;
  for (const auto& t : turns) {
    net += t.notches;
    EXPECT_GE(t.notches, -10);
    EXPECT_EQ(t.at, (platform::PointerPoint{220, 220}));
  }
  EXPECT_EQ(h.input->position(), (platform::PointerPoint{5, 5}));
  EXPECT_FALSE(h.running.active());
  EXPECT_EQ(h.surfaces->calls,
            (std::vector<std::string>{"hold", "follow display:1", "show display:1", "close",
                                      "clear", "release"}));
  // The HUD saw the run grow.
  ASSERT_FALSE(h.surfaces->snapshots.empty());
  EXPECT_EQ(h.surfaces->snapshots.front().method, Method::Auto);
  EXPECT_EQ(h.surfaces->snapshots.front().max_tiles, 40u);
  EXPECT_EQ(h.surfaces->snapshots.back().rows, 1000u);
  EXPECT_EQ(h.surfaces->snapshots.back().tiles, shot->picture.tiles);
  ASSERT_TRUE(h.surfaces->snapshots.back().position);
  EXPECT_NEAR(*h.surfaces->snapshots.back().position, 1.0, 1e-9);
}

TEST(AutoScrollShotTest, ScrollBarRunStepsThePositionAndRestoresIt) {
  Harness h;
  h.desk.length = 1400;
  h.add_element(0.0);
  auto shot = h.run({Method::Ax, "element:window:77:1", Axis::Vertical});
  ASSERT_TRUE(shot.ok()) << shot.error_text();
  EXPECT_EQ(shot->end, RunEnd::End);
  expect_document(*shot, h.desk);
  EXPECT_TRUE(h.input->turns().empty());
  ASSERT_FALSE(h.access->sets().empty());
  EXPECT_EQ(h.access->sets().back(), 0.0);
  EXPECT_EQ(h.desk.offset, 0);
  ASSERT_TRUE(shot->window);
  EXPECT_EQ(shot->window->first, "Doc window:77");
  EXPECT_EQ(h.surfaces->snapshots.front().area, "Scrollable area");
  EXPECT_EQ(h.surfaces->snapshots.front().method, Method::Ax);
}

TEST(AutoScrollShotTest, AnElementWithoutAPositionFallsBackToTheWheel) {
  Harness h;
  h.add_element(std::nullopt);
  auto shot = h.run({Method::Ax, "element:window:77:1", Axis::Vertical});
  ASSERT_TRUE(shot.ok()) << shot.error_text();
  expect_document(*shot, h.desk);
  EXPECT_FALSE(h.input->turns().empty());
  EXPECT_EQ(h.surfaces->snapshots.front().method, Method::Ax);
}

TEST(AutoScrollShotTest, AWideDocumentIsWalkedToTheRight) {
  Harness h;
  h.desk.horizontal = true;
  h.desk.length = 900;
  auto shot = h.run({Method::Auto, std::nullopt, Axis::Horizontal});
  ASSERT_TRUE(shot.ok()) << shot.error_text();
  EXPECT_EQ(shot->end, RunEnd::End);
  expect_document(*shot, h.desk);
  EXPECT_EQ(shot->viewport_px, 240u);
  for (const auto& t : h.input->turns()) EXPECT_TRUE(t.horizontal);
}

TEST(AutoScrollShotTest, RefusesRequestsItCannotRun) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    ScrollRequest request;
    NormArea area;
    std::string source;
    std::string error;
  };
  const ScrollRequest autorun{Method::Auto, std::nullopt, Axis::Vertical};
  const ScrollRequest ax{Method::Ax, "element:window:77:1", Axis::Vertical};
  json::Value over =
      json::Value::parse(R"({"mosaics":[{"quad":[[150,160],[200,160],[200,220],[150,220]]}]})");
  json::Value beside =
      json::Value::parse(R"({"mosaics":[{"quad":[[600,10],[700,10],[700,60],[600,60]]}]})");
  const Case cases[] = {
      {"window source", {}, autorun, kArea, "window:5", "no rect for that display"},
      {"no wheel", [](Harness& h) { h.wheel_available = false; }, autorun, kArea, "display:1",
       "no way to post a scroll wheel on this machine"},
      {"short area",
       {},
       autorun,
       NormArea{kArea.x, kArea.y, kArea.width, 20.0 / kDisplayH},
       "display:1",
       "the picked area is too small to scroll"},
      {"empty area",
       {},
       autorun,
       NormArea{0.5, 0.5, 0.0001, 0.2},
       "display:1",
       "the picked area is empty"},
      {"no element ref",
       {},
       ScrollRequest{Method::Ax, std::nullopt, Axis::Vertical},
       kArea,
       "display:1",
       "that area has no node in the tree to scroll"},
      {"bad element ref",
       {},
       ScrollRequest{Method::Ax, "element:win:77:1", Axis::Vertical},
       kArea,
       "display:1",
       "that area has no node in the tree to scroll"},
      {"unknown element", {}, ax, kArea, "display:1", "nothing to scroll behind that area"},
      {"not a scroll area",
       [](Harness& h) {
         platform::MemoryScrollAccess::Element e;
         e.window = kWindow;
         e.path = "1";
         e.role = "AXButton";
         e.rect = {100, 120, 240, 200};
         h.access->set_elements({e});
       },
       ax, kArea, "display:1", "AXButton is not an area to scroll"},
      {"element moved",
       [](Harness& h) {
         h.add_element(0.0, SourceRect{100, 120, 240, 114});
       },
       ax, kArea, "display:1",
       "the area moved since it was picked (57% of it is still inside AXScrollArea)"},
      {"unread overlay", [](Harness& h) { h.surfaces->overlay = true; }, autorun, kArea,
       "display:1",
       "the drawing on this screen could not be read, and a redaction on it would not reach a "
       "stitched picture"},
      {"redaction",
       [&](Harness& h) {
         h.surfaces->overlay = true;
         h.surfaces->scene = over;
       },
       autorun, kArea, "display:1",
       "part of that area is under a redaction, and a scrolling capture moves the document "
       "through it \u2014 move the redaction, or pick an area beside it"},
      {"grab failed", [](Harness& h) { h.grab_error = "the requested source is unavailable"; },
       autorun, kArea, "display:1", "the requested source is unavailable"},
      {"already running",
       [](Harness& h) { h.running.begin(Method::Manual, {}, 1, Axis::Vertical); }, autorun, kArea,
       "display:1", "a scrolling capture is already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.setup) c.setup(h);
    auto shot = h.run(c.request, c.area, c.source);
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error_text(), c.error);
    EXPECT_TRUE(h.input->turns().empty());
    EXPECT_TRUE(h.surfaces->calls.empty());
  }
  // A redaction beside the area lets the run go ahead.
  Harness h;
  h.surfaces->overlay = true;
  h.surfaces->scene = beside;
  EXPECT_TRUE(h.run(autorun).ok());
}

TEST(AutoScrollShotTest, ADocumentThatDoesNotMoveEndsAfterTwoMoreTries) {
  Harness h;
  h.desk.stuck = true;
  auto shot = h.run({Method::Auto, std::nullopt, Axis::Vertical});
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->end, RunEnd::End);
  EXPECT_EQ(shot->picture.tiles, 1u);
  EXPECT_EQ(shot->picture.height, 200u);
  // Three moves, each waiting out a settle time of 0.4, 0.8 and 1.6 s.
  EXPECT_EQ(h.input->turns().size(), 3u);
  EXPECT_GE(h.clock->elapsed(), 2800ms);
  EXPECT_LT(h.clock->elapsed(), 3400ms);
}

TEST(AutoScrollShotTest, StoppingEndsTheRunAndStillRestoresTheDocument) {
  Harness h;
  h.desk.length = 5000;
  h.desk.before_grab = [&](Desk& d) {
    if (d.offset > 600) stop_scrolling_capture(h.running, *h.surfaces);
  };
  auto shot = h.run({Method::Auto, std::nullopt, Axis::Vertical});
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->end, RunEnd::Cancelled);
  EXPECT_GT(shot->picture.tiles, 1u);
  EXPECT_EQ(h.desk.offset, 0);
  EXPECT_FALSE(h.running.active());
  // Stopping with no run does nothing.
  stop_scrolling_capture(h.running, *h.surfaces);
  EXPECT_FALSE(h.running.snapshot());
}

TEST(AutoScrollShotTest, FortyTilesAtMost) {
  Harness h;
  h.desk.length = 100'000;
  auto shot = h.run({Method::Auto, std::nullopt, Axis::Vertical});
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->end, RunEnd::Limit);
  EXPECT_EQ(shot->picture.tiles, 40u);
}

TEST(AutoScrollShotTest, TheWindowBehindMovingByTwoPixelsEndsTheRun) {
  for (double moved : {1.0, 2.0}) {
    SCOPED_TRACE(moved);
    Harness h;
    h.desk.length = 3000;
    h.windows = std::vector<VisibleWindow>{{kWindow, {50, 50, 600, 500}}};
    h.desk.before_grab = [&](Desk& d) {
      if (d.offset > 300)
        h.windows = std::vector<VisibleWindow>{{kWindow, {50 + moved, 50, 600, 500}}};
    };
    auto shot = h.run({Method::Auto, std::nullopt, Axis::Vertical});
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot->end, moved > 1.5 ? RunEnd::Moved : RunEnd::End);
  }
}

TEST(WindowBehindTest, PicksTheFirstWindowCoveringTheAreaAndMeasuresWhatIsUncovered) {
  const SourceRect area{100, 100, 200, 100};
  // A small window above covers a quarter of the area; the big one behind covers it all.
  const std::vector<VisibleWindow> windows{{1, {100, 100, 100, 50}}, {2, {0, 0, 800, 600}}};
  const WindowBehind w = window_behind_area(area, windows);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.window, 2u);
  EXPECT_NEAR(w.uncovered, 0.75, 1e-9);
  EXPECT_FALSE(window_behind_area(area, {{1, {100, 100, 100, 50}}}).found);
  EXPECT_EQ(window_behind_area(area, {}).uncovered, 1.0);

  WindowBehind start = w;
  WindowBehind now = w;
  EXPECT_FALSE(window_moved(start, now));
  now.rect.x += 1;
  EXPECT_FALSE(window_moved(start, now));
  now.rect.width += 2;
  EXPECT_TRUE(window_moved(start, now));
  now = w;
  now.uncovered -= 0.03;
  EXPECT_TRUE(window_moved(start, now));
  now = w;
  now.window = 3;
  EXPECT_TRUE(window_moved(start, now));
  EXPECT_FALSE(window_moved(start, std::nullopt));
}

// ---- manual runs ----

// The operator's hand: the document offset from a given moment of the run on.
struct Script {
  std::vector<std::pair<std::chrono::milliseconds, std::int64_t>> steps;
  std::int64_t at(std::chrono::steady_clock::duration t) const {
    std::int64_t o = 0;
    for (const auto& [from, offset] : steps) {
      if (t >= from) o = offset;
    }
    return o;
  }
};

Result<ScrollShot> manual_run(Harness& h, const Script& script) {
  h.desk.before_grab = [&h, script](Desk& d) { d.move_to(script.at(h.clock->elapsed())); };
  return h.run({Method::Manual, std::nullopt, Axis::Vertical});
}

TEST(ManualScrollShotTest, CommitsWhenTheViewHoldsOrMovesFarAndEndsAtTheTimeLimit) {
  Harness h;
  h.desk.length = 3000;
  // Small scroll (5 rows), then 35 % held, then 60 % at once.
  const Script script{{{0ms, 0}, {1000ms, 5}, {2000ms, 75}, {4000ms, 195}}};
  auto shot = manual_run(h, script);
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->end, RunEnd::Limit);
  EXPECT_GE(h.clock->elapsed(), 300s);
  EXPECT_EQ(shot->picture.tiles, 3u);
  EXPECT_EQ(shot->picture.height, 195u + 200u);
  EXPECT_TRUE(shot->viewports.empty());
  EXPECT_TRUE(h.input->turns().empty());
  // The first guide asks to scroll down with everything covered.
  ASSERT_FALSE(h.surfaces->guides.empty());
  EXPECT_EQ(h.surfaces->guides.front().covered, 100);
  EXPECT_EQ(h.surfaces->guides.front().go, Go::Down);
  // The HUD started at "scroll" with 200 tiles at most.
  EXPECT_EQ(h.surfaces->snapshots.front().hint, Hint::Scroll);
  EXPECT_EQ(h.surfaces->snapshots.front().max_tiles, 200u);
}

TEST(ManualScrollShotTest, GuidesTheOperatorBackAndForth) {
  Harness h;
  h.desk.length = 3000;
  // Commit 150 rows, go back 50, then jump far away, then stop.
  const Script script{{{0ms, 0}, {500ms, 150}, {2000ms, 100}, {3000ms, 2500}}};
  h.desk.before_grab = [&h, script](Desk& d) {
    d.move_to(script.at(h.clock->elapsed()));
    if (h.clock->elapsed() >= 4000ms) h.running.request_stop();
  };
  auto shot = h.run({Method::Manual, std::nullopt, Axis::Vertical});
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->end, RunEnd::Cancelled);
  EXPECT_EQ(shot->picture.tiles, 2u);
  bool back = false, far = false;
  for (const auto& g : h.surfaces->guides) {
    if (g.covered_from_bottom) {
      back = true;
      EXPECT_EQ(g.covered, 75);  // 50 of 200 rows behind
      EXPECT_EQ(g.go, Go::Down);
    }
    if (g.go == Go::Up) {
      far = true;
      EXPECT_FALSE(g.covered);
    }
  }
  EXPECT_TRUE(back);
  EXPECT_TRUE(far);
  std::vector<std::optional<Hint>> hints;
  for (const auto& s : h.surfaces->snapshots) {
    if (hints.empty() || hints.back() != s.hint) hints.push_back(s.hint);
  }
  EXPECT_NE(std::find(hints.begin(), hints.end(), Hint::TooFarBack), hints.end());
  EXPECT_NE(std::find(hints.begin(), hints.end(), Hint::TooFar), hints.end());
}

// The operator turns the wheel a notch (80 rows, 40 % of the view) every 800 ms down the
// whole document, while each grab takes as long as the case says, on a machine too busy
// to look at the view at every notch: between two looks it can move one notch further than
// a look can place against the picture. The view one look saw on the way, not yet held
// still, still belongs in the picture: the picture holds the whole document, row for row.
TEST(ManualScrollShotTest, ASlowLookAtTheViewLosesNoRowsOfTheDocument) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> grab_takes;  // in turn, over and over
  };
  const Case cases[] = {
      {"quick looks", {0ms}},
      {"every look a second long", {1000ms}},
      {"a slow look now and then", {100ms, 1200ms, 300ms}},
      {"looks that take longer and longer", {100ms, 600ms, 1100ms, 1400ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.desk.length = 1000;
    constexpr auto kFirstNotch = 2000ms;
    constexpr auto kNotchEvery = 800ms;
    constexpr std::int64_t kNotch = 80;
    std::size_t grab = 0;
    h.desk.before_grab = [&](Desk& d) {
      h.clock->sleep(c.grab_takes[grab++ % c.grab_takes.size()]);
      const auto t = h.clock->elapsed();
      const std::int64_t notches =
          t < kFirstNotch ? 0 : (t - kFirstNotch) / kNotchEvery + 1;
      d.move_to(notches * kNotch);
      // Past the end for a while, then the operator stops the run.
      if (t > kFirstNotch + 15 * kNotchEvery) h.running.request_stop();
    };
    auto shot = h.run({Method::Manual, std::nullopt, Axis::Vertical});
    ASSERT_TRUE(shot.ok()) << shot.error_text();
    EXPECT_EQ(shot->end, RunEnd::Cancelled);
    EXPECT_FALSE(shot->picture.failed);
    expect_document(*shot, h.desk);
  }
}

// ---- the frames ----

// A run looks at its area several times a second. Our own surfaces over the display (the
// controls HUD, the outline) are left out of its frames without being hidden for each look,
// which would make them blink and hand the window manager a window to unmap and map again
// every time; only a screen that cannot compose the picture hides them for it.
TEST(ScrollFramesTest, OurSurfacesStayOnTheScreenAndOutOfTheFrames) {
  auto screen = platform::MemoryScreen::with_display(320, 240);
  platform::MemoryScreen::Window hud, document;
  hud.info.id = 8;
  hud.info.title = "Orvane HUD";
  hud.info.rect = {0, 0, 320, 240};
  hud.info.process_id = static_cast<std::uint32_t>(::getpid());
  hud.info.viewable = true;
  hud.bgra = {9, 9, 9, 255};
  document.info.id = 6;
  document.info.title = "Document";
  document.info.rect = {0, 0, 100, 100};
  document.info.process_id = 4242;
  document.info.viewable = true;
  document.bgra = {10, 20, 200, 255};  // BGRA
  screen->set_windows({hud, document});
  auto engine = std::make_shared<screen_capture::CaptureEngine>(screen);
  engine->excluded_surfaces().add(8);
  // Hides what is shown, as the shell does: a window already hidden is not hidden again.
  struct Recorder : screen_capture::ExcludedSurfaces::Withdrawer {
    std::vector<std::string> calls;
    std::set<std::uint32_t> hidden;
    std::vector<std::uint32_t> withdraw(const std::vector<std::uint32_t>& w) override {
      std::vector<std::uint32_t> now;
      for (const auto id : w)
        if (hidden.insert(id).second) now.push_back(id);
      calls.push_back("withdraw " + std::to_string(now.size()));
      return now;
    }
    void restore(const std::vector<std::uint32_t>& w) override {
      for (const auto id : w) hidden.erase(id);
      calls.push_back("restore " + std::to_string(w.size()));
    }
  };
  auto recorder = std::make_shared<Recorder>();
  engine->excluded_surfaces().set_withdrawer(recorder);
  auto backend = screen_capture::make_capture_backend(engine);
  ASSERT_FALSE(backend->sources().empty());
  const std::string display = backend->sources().front().id;
  ScrollSystem sys = desktop_scroll_system(backend, nullptr);

  const PixelCrop crop{10, 10, 40, 40};
  for (int look = 0; look < 3; ++look) {
    auto tile = grab_tile(sys, display, crop, false);
    ASSERT_TRUE(tile.ok()) << tile.error_text();
    // The document under the HUD, in RGBA.
    EXPECT_EQ(std::vector<std::uint8_t>(tile->pixels.begin(), tile->pixels.begin() + 4),
              (std::vector<std::uint8_t>{200, 20, 10, 255}));
  }
  EXPECT_TRUE(recorder->calls.empty()) << recorder->calls.front();

  screen->set_compose(false);
  auto hidden = grab_tile(sys, display, crop, false);
  ASSERT_TRUE(hidden.ok()) << hidden.error_text();
  // Hidden once, looked at again after the read (none showed meanwhile), shown again.
  EXPECT_EQ(recorder->calls,
            (std::vector<std::string>{"withdraw 1", "withdraw 0", "restore 1"}));
}

// ---- the wire ----

TEST(ScrollRequestTest, ReadsTheScrollArgument) {
  auto ok = parse_scroll_request(json::Value::parse(
      R"({"method":"ax","area":"element:window:1:0","axis":"horizontal","x":1})"));
  ASSERT_TRUE(ok.ok()) << ok.error_text();
  EXPECT_EQ(ok->method, Method::Ax);
  EXPECT_EQ(ok->area, "element:window:1:0");
  EXPECT_EQ(ok->axis, Axis::Horizontal);
  auto plain = parse_scroll_request(json::Value::parse(R"({"method":"manual","area":null})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->axis, Axis::Vertical);
  EXPECT_FALSE(plain->area);
  EXPECT_EQ(parse_scroll_request(json::Value::parse(R"({"axis":"vertical"})")).error_text(),
            "missing field `method`");
  EXPECT_FALSE(parse_scroll_request(json::Value::parse(R"({"method":"wheel"})")).ok());
}

TEST(ScrollWireTest, ProgressAndGuideKeepTheirFieldOrder) {
  Running running;
  ASSERT_TRUE(running.begin(Method::Manual, std::nullopt, 200, Axis::Vertical));
  EXPECT_FALSE(running.begin(Method::Auto, std::nullopt, 200, Axis::Vertical));
  EXPECT_EQ(
      to_json(*running.snapshot()).dump(),
      R"({"method":"manual","area":null,"tiles":1,"maxTiles":200,"rows":200,"position":null,"quality":null,"stickyTop":0,"stickyBottom":0,"axis":"vertical","hint":"scroll","stopping":false})");
  EXPECT_FALSE(running.set_hint(Hint::Scroll));
  EXPECT_TRUE(running.set_hint(Hint::Moved));
  running.request_stop();
  EXPECT_TRUE(running.is_stopping());
  EXPECT_FALSE(running.snapshot()->hint);  // none while stopping
  running.finish();
  EXPECT_FALSE(running.snapshot());
  EXPECT_FALSE(running.set_hint(Hint::Scroll));

  ScrollGuide g;
  g.region = {0.1, 0.2, 0.3, 0.4};
  g.covered = 40;
  g.covered_from_bottom = true;
  g.sticky_top = 5;
  g.go = Go::Hold;
  EXPECT_EQ(
      to_json(g).dump(),
      R"({"region":{"x":0.1,"y":0.2,"width":0.3,"height":0.4},"axis":"vertical","covered":40.0,"coveredFrom":"bottom","stickyTop":5,"stickyBottom":0,"position":null,"go":"hold"})");
}

}  // namespace
}  // namespace orvane::scroll_shot
