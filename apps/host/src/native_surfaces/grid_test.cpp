#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "native_surfaces/attach_paint.hpp"
#include "native_surfaces/grid_render.hpp"
#include "native_surfaces/grid_surface.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::native_surfaces {
namespace {

namespace gm = grid_message;

surface::AttachHintPayload hint_at(double x, std::string phase = "drawing") {
  surface::AttachHintPayload h;
  h.rect = surface::RectPayload{x, 100, 80, 40};
  h.rungs = {{"Screen", "screen", std::nullopt},
             {"Editor", "window", std::nullopt},
             {"Save", "element", std::string("AXButton")}};
  h.index = 2;
  h.phase = std::move(phase);
  return h;
}

struct GridDriven {
  std::vector<GridFramesJob> jobs;
  GridRenderer renderer{[this](GridFramesJob j) {
    jobs.push_back(std::move(j));
    return true;
  }};
  void place(double scale = 1, double now = 0) {
    renderer.handle(gm::Displays{{{"display:1", {0, 0, 800 * scale, 600 * scale, scale}}}}, now);
  }
  std::vector<std::size_t> slots_of(std::size_t i) const {
    std::vector<std::size_t> out;
    for (const auto& u : jobs.at(i).updates) out.push_back(u.slot);
    return out;
  }
  void present_last() { jobs.back().in_flight->store(false); }
};

TEST(GridRenderer, PaintsTheFrameStripsFirstAtTheDisplayScale) {
  GridDriven d;
  d.place(1.5);
  d.renderer.pass(10);  // less than 16 ms after the start
  EXPECT_TRUE(d.jobs.empty());
  d.renderer.pass(16);
  ASSERT_EQ(d.jobs.size(), 1u);
  EXPECT_EQ(d.slots_of(0), (std::vector<std::size_t>{0, 1, 2, 3}));
  const auto& top = *d.jobs[0].updates[0].frame;
  EXPECT_EQ(top.width, 1200);
  EXPECT_EQ(top.height, 3);
  EXPECT_EQ((*top.pixels)[3], static_cast<std::uint8_t>(std::lround(0.55 * 255)));
  const auto& right = *d.jobs[0].updates[3].frame;
  EXPECT_EQ(right.x, 798);
  EXPECT_EQ(right.y, 2);
}

TEST(GridRenderer, InFlightAndPacingHoldPaintsBack) {
  GridDriven d;
  d.place();
  d.renderer.pass(16);
  d.renderer.handle(gm::Clip{"display:1", std::nullopt}, 20);
  d.renderer.pass(40);  // in flight
  EXPECT_EQ(d.jobs.size(), 1u);
  d.present_last();
  d.renderer.pass(41);
  EXPECT_EQ(d.jobs.size(), 2u);
  EXPECT_EQ(d.slots_of(1), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(GridRenderer, AnEmptyClipHidesEveryLayerAndNoClipBringsThemBack) {
  GridDriven d;
  d.place();
  d.renderer.handle(gm::Hint{"display:1", hint_at(100)}, 0);
  d.renderer.pass(16);
  ASSERT_EQ(d.jobs.size(), 1u);
  EXPECT_EQ(d.slots_of(0), (std::vector<std::size_t>{0, 1, 2, 3, 5, 6}));
  d.present_last();
  d.renderer.handle(gm::Clip{"display:1", std::vector<ClipBox>{}}, 20);
  d.renderer.pass(40);
  ASSERT_EQ(d.jobs.size(), 2u);
  for (const auto& u : d.jobs[1].updates) EXPECT_FALSE(u.frame) << u.slot;
  EXPECT_EQ(d.slots_of(1), (std::vector<std::size_t>{0, 1, 2, 3, 5, 6}));
  d.present_last();
  d.renderer.handle(gm::Clip{"display:1", std::nullopt}, 60);
  d.renderer.pass(60);
  for (const auto& u : d.jobs[2].updates) EXPECT_TRUE(u.frame) << u.slot;
}

TEST(GridRenderer, DisplaysKeepUnchangedStatesAndRebuildChangedOnes) {
  GridDriven d;
  d.place();
  d.renderer.handle(gm::Hint{"display:1", hint_at(100)}, 0);
  d.renderer.pass(16);
  d.present_last();
  d.place(1, 20);
  EXPECT_FALSE(d.renderer.display("display:1")->hint.empty());
  d.place(2, 30);
  EXPECT_TRUE(d.renderer.display("display:1")->hint.empty());
  EXPECT_TRUE(d.renderer.display("display:1")->frame_pending);
  d.renderer.handle(gm::Hint{"display:9", hint_at(100)}, 40);  // unknown: dropped
  EXPECT_EQ(d.renderer.display("display:9"), nullptr);
}

TEST(GridRenderer, CursorPositionsShowOrHideTheReveal) {
  struct Case {
    std::optional<std::pair<double, double>> at;
    double target;
  };
  const Case cases[] = {
      {std::pair{800.0, 600.0}, 1}, {std::pair{800.5, 0.0}, 0},
      {std::pair{-1.0, 5.0}, 0},    {std::nullopt, 0},
      {std::pair{0.0, 0.0}, 1},
  };
  GridDriven d;
  d.place();
  for (const auto& c : cases) {
    d.renderer.handle(gm::Cursor{"display:1", c.at}, 0);
    EXPECT_EQ(d.renderer.display("display:1")->fade.target, c.target);
  }
}

TEST(GridRenderer, TheCursorGridShowsAroundThePointer) {
  GridDriven d;
  d.place();
  d.renderer.pass(16);
  d.present_last();
  d.renderer.handle(gm::Cursor{"display:1", std::pair{400.0, 300.0}}, 20);
  bool painted = false;
  for (double now = 40; now < 600 && !painted; now += 20) {
    d.renderer.pass(now);
    if (!d.jobs.empty() && d.jobs.back().in_flight->load()) {
      for (const auto& u : d.jobs.back().updates) painted = painted || (u.slot == 4 && u.frame);
      d.present_last();
    }
  }
  EXPECT_TRUE(painted);
}

// The pointer's position comes every 33 ms whether it moved or not. After a short move it
// rests: the grid shows, fades once the hold has run out after the last move, its slot is
// cleared, and from then on nothing is painted while the same position keeps coming. A
// pointer that leaves the display and stays away likewise stops the painting once the grid
// has faded out.
TEST(GridRenderer, APointerAtRestLetsTheGridFadeAndThePaintingStop) {
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> rest;
  };
  for (const Case& k : {Case{"resting on the display", std::pair{420.0, 300.0}},
                        Case{"gone from the display", std::nullopt}}) {
    SCOPED_TRACE(k.name);
    GridDriven d;
    d.place();
    d.renderer.pass(16);
    d.present_last();
    bool shown = false;
    double last_job = 0;
    std::optional<bool> last_grid;  // whether the last update of the grid's slot drew it
    for (double now = 20, next_cursor = 20; now < 12000; now += 4) {
      if (now >= next_cursor) {
        next_cursor += 33;
        // A move of 100 units over the first 330 ms, then the resting position.
        const auto at = now < 350 ? std::optional(std::pair{320.0 + (now - 20) / 3.3, 300.0})
                                  : k.rest;
        d.renderer.handle(gm::Cursor{"display:1", at}, now);
      }
      const std::size_t before = d.jobs.size();
      d.renderer.pass(now);
      if (d.jobs.size() == before) continue;
      last_job = now;
      for (const auto& u : d.jobs.back().updates) {
        if (u.slot != 4) continue;
        last_grid = u.frame.has_value();
        shown = shown || last_grid == true;
      }
      d.present_last();
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(last_grid, std::optional(false));
    // The hold (2.4 s after the last move) and the four sweeps of the trail (2.4 s).
    EXPECT_LT(last_job, 350 + 2400 + 2400 + 700);
    // Faded: the thread waits for the next message; a move gives it work again.
    EXPECT_FALSE(d.renderer.has_work(12000));
    d.renderer.handle(gm::Cursor{"display:1", std::pair{100.0, 100.0}}, 12000);
    EXPECT_TRUE(d.renderer.has_work(12000));
  }
}

// Without a compositing manager the cursor grid is drawn opaque: every pixel of its pictures
// is either the grid's purple or not shown (no dark under-lines, no faint trail shown in its
// bare colour), and it is gone once the trail has faded under its threshold, well before the
// sweeps have wiped the trail. A manager that comes back has it drawn blended again.
TEST(GridRenderer, WithoutACompositingManagerTheCursorGridIsOpaqueAndGoneAsItFades) {
  GridDriven d;
  d.place();
  d.renderer.handle(gm::Look{false}, 0);
  d.renderer.pass(16);
  d.present_last();
  std::size_t frames = 0, shown_pixels = 0, other_pixels = 0;
  double last_shown = 0, cleared = 0;
  for (double now = 20, next_cursor = 20; now < 8000 && cleared == 0; now += 4) {
    if (now >= next_cursor) {
      next_cursor += 33;
      const double x = now < 350 ? 320.0 + (now - 20) / 3.3 : 420.0;
      d.renderer.handle(gm::Cursor{"display:1", std::pair{x, 300.0}}, now);
    }
    const std::size_t before = d.jobs.size();
    d.renderer.pass(now);
    if (d.jobs.size() == before) continue;
    for (const auto& u : d.jobs.back().updates) {
      if (u.slot != 4) continue;
      if (!u.frame) {
        cleared = now;
        continue;
      }
      ++frames;
      last_shown = now;
      const auto& px = *u.frame->pixels;
      for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i + 3] == 0) continue;
        const bool purple =
            px[i] == 184 && px[i + 1] == 105 && px[i + 2] == 131 && px[i + 3] == 255;
        (purple ? shown_pixels : other_pixels) += 1;
      }
    }
    d.present_last();
  }
  EXPECT_GT(frames, 0u);
  EXPECT_GT(shown_pixels, 0u);
  EXPECT_EQ(other_pixels, 0u) << "pixels neither the grid's purple nor unshown";
  ASSERT_GT(cleared, 0) << "the grid's slot was never cleared";
  // The hold (2.4 s after the last move at 350 ms), then the trail's fade to under half.
  EXPECT_GT(last_shown, 350 + 2400);
  EXPECT_LT(cleared, 350 + 2400 + 1200);

  // A compositing manager again: the grid comes back blended where the pointer moves.
  d.renderer.handle(gm::Look{true}, 8000);
  d.renderer.handle(gm::Cursor{"display:1", std::pair{200.0, 200.0}}, 8000);
  bool blended = false;
  for (double now = 8020; now < 8400 && !blended; now += 4) {
    const std::size_t before = d.jobs.size();
    d.renderer.pass(now);
    if (d.jobs.size() == before) continue;
    for (const auto& u : d.jobs.back().updates) {
      if (u.slot != 4 || !u.frame) continue;
      const auto& px = *u.frame->pixels;
      for (std::size_t i = 3; i < px.size() && !blended; i += 4) blended = px[i] > 0 && px[i] < 255;
    }
    d.present_last();
  }
  EXPECT_TRUE(blended);
}

TEST(GridRenderer, HintScopesTheCursorGrid) {
  struct Case {
    const char* what;
    std::uint64_t index;
    bool mark;
    bool scoped;
  };
  const Case cases[] = {
      {"aimed at the screen", 0, false, false},
      {"aimed at the screen, a mark", 0, true, true},
      {"aimed at an element", 2, false, true},
      {"index beyond the rungs", 7, false, false},
  };
  GridDriven d;
  d.place();
  for (const auto& c : cases) {
    auto h = hint_at(100);
    h.index = c.index;
    h.mark = c.mark;
    d.renderer.handle(gm::Hint{"display:1", h}, 0);
    EXPECT_EQ(d.renderer.display("display:1")->fade.region.has_value(), c.scoped) << c.what;
  }
}

TEST(AttachPaint, MovesStartFromWhereThePreviousMoveIs) {
  HintAnimation a;
  a.update(hint_at(100), 0);
  EXPECT_FALSE(a.is_animating(0));  // the first hint is placed at once
  a.update(hint_at(200), 1000);
  EXPECT_TRUE(a.is_animating(1075));
  const double half = cubic_bezier_ease(0.2, 0.8, 0.2, 1.0, 0.5);
  const double at75 = 100 + 100 * half;
  EXPECT_NEAR(a.outline->at(1075).x, at75, 1e-9);
  a.update(hint_at(300), 1075);
  EXPECT_NEAR(a.outline->from.x, at75, 1e-9);
  EXPECT_FALSE(a.is_animating(1075 + 150));
  a.update(std::nullopt, 2000);
  EXPECT_TRUE(a.empty());
}

TEST(AttachPaint, EaseIsTheCssCurve) {
  EXPECT_EQ(cubic_bezier_ease(0.2, 0.8, 0.2, 1.0, 0), 0);
  EXPECT_EQ(cubic_bezier_ease(0.2, 0.8, 0.2, 1.0, 1), 1);
  EXPECT_NEAR(cubic_bezier_ease(0, 0, 1, 1, 0.3), 0.3, 1e-6);  // linear
  EXPECT_GT(cubic_bezier_ease(0.2, 0.8, 0.2, 1.0, 0.5), 0.8);
}

TEST(AttachPaint, IconsAndRows) {
  struct Case {
    const char* kind;
    std::optional<std::string> role;
    AttachIcon icon;
  };
  const Case cases[] = {
      {"element", "AXButton", AttachIcon::button}, {"element", "Button", AttachIcon::button},
      {"screen", "AXButton", AttachIcon::screen},  {"element", std::nullopt, AttachIcon::element},
      {"element", "AXTextArea", AttachIcon::text}, {"mark", std::nullopt, AttachIcon::mark},
  };
  for (const auto& c : cases) EXPECT_EQ(attach_icon_kind(c.kind, c.role), c.icon) << c.kind;
  const auto h = hint_at(0);
  const auto rows = build_panel_rows(h.rungs, 3);  // just past the last rung
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].blank && rows[1].blank && rows[2].blank);
  EXPECT_EQ(rows[3].name, "Save");
  EXPECT_EQ(rows[4].name, "Editor");
  EXPECT_EQ(rows[3].opacity, 0.5);
  EXPECT_EQ(rows[4].opacity, 0.25);
  for (const auto& r : rows) EXPECT_FALSE(r.current);
}

TEST(AttachPaint, LayersStayInsideTheDisplay) {
  HintAnimation a;
  auto h = hint_at(-20);
  a.update(h, 0);
  auto outlines = paint_attach_outlines(a, 0, 2, 800, 600);
  ASSERT_TRUE(outlines);
  EXPECT_EQ(outlines->rect.x, 0);
  EXPECT_EQ(outlines->canvas.width(), std::lround(2 * outlines->rect.w));
  auto panel = paint_attach_panel(a, 1, 800, 100);  // shorter than the panel
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->rect.y, 0);
  EXPECT_EQ(panel->rect.x, 28);
  EXPECT_GE(panel->rect.w, 190);
  EXPECT_FALSE(paint_attach_panel(a, 1, 28, 600));
  h.panel = false;
  a.update(h, 10);
  EXPECT_FALSE(paint_attach_panel(a, 1, 800, 600));
}

// ---- the surface ----

struct GridFixture {
  std::shared_ptr<platform::MemoryNativeWindows> windows =
      std::make_shared<platform::MemoryNativeWindows>();
  std::shared_ptr<GridSurface> grid;
  GridFixture() {
    GridSurfaceConfig c;
    c.services.windows = windows;
    c.services.run_on_main = [](base::stall::JobName, std::function<void()> job) {
      job();
      return true;
    };
    grid = std::make_shared<GridSurface>(std::move(c));
  }
  ~GridFixture() { grid->close(); }
};

TEST(GridSurface, SyncAnswersWhetherEveryDisplayGotAWindow) {
  GridFixture f;
  const InkRects two{{"display:1", {0, 0, 800, 600}}, {"display:2", {800, 0, 800, 600}}};
  EXPECT_FALSE(f.grid->sync({}));
  EXPECT_TRUE(f.grid->sync(two));
  const auto first = f.windows->live();
  EXPECT_TRUE(f.grid->sync(two));
  EXPECT_EQ(f.windows->live(), first);
  EXPECT_TRUE(f.grid->cursor("display:1", std::pair{1.0, 1.0}));
  EXPECT_FALSE(f.grid->cursor("display:7", std::nullopt));
  auto moved = two;
  moved["display:2"].height = 500;
  EXPECT_TRUE(f.grid->sync(moved));
  const auto live = f.windows->live();
  EXPECT_EQ(std::count(live.begin(), live.end(), first[0]), 1);
  EXPECT_EQ(std::count(live.begin(), live.end(), first[1]), 0);
  f.windows->fail_creations(1);
  EXPECT_FALSE(f.grid->sync({{"display:3", {0, 0, 10, 10}}, {"display:1", {0, 0, 800, 600}}}));
  EXPECT_TRUE(f.windows->live().empty());
  EXPECT_FALSE(f.grid->running());
  EXPECT_FALSE(f.grid->attach_hint("display:1", std::nullopt));
}

TEST(GridSurface, TheFrameStripsReachTheWindow) {
  GridFixture f;
  ASSERT_TRUE(f.grid->sync({{"display:1", {0, 0, 200, 100}}}));
  const auto id = f.windows->live().at(0);
  auto alpha_at = [&](int x, int y) {
    const auto shown = f.windows->shown(id);
    return shown.empty() ? -1 : int(shown[(std::size_t(y) * 200 + x) * 4 + 3]);
  };
  EXPECT_TRUE(testkit::wait_for([&] { return alpha_at(0, 0) > 0; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(5)));
  EXPECT_GT(alpha_at(199, 99), 0);
  EXPECT_EQ(alpha_at(100, 50), 0);
}

}  // namespace
}  // namespace orvane::native_surfaces
