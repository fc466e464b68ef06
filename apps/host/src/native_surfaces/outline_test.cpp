#include <gtest/gtest.h>

#include "native_surfaces/outline_surface.hpp"

namespace orvane::native_surfaces {
namespace {

namespace om = outline_message;

OutlineSpec scroll_spec(ScrollGuide g) {
  OutlineSpec s;
  s.scroll = true;
  s.guide = g;
  return s;
}

ScrollGuide guide_with(std::optional<std::uint32_t> covered, std::optional<double> position,
                       std::uint8_t go = 3) {
  ScrollGuide g;
  g.region = {0.1, 0.1, 0.5, 0.5};
  g.covered = covered;
  g.position = position;
  g.go = go;
  return g;
}

struct OutlineDriven {
  std::vector<OutlineFramesJob> jobs;
  OutlineRenderer renderer{[this](OutlineFramesJob j) {
    jobs.push_back(std::move(j));
    return true;
  }};
  void set(const OutlineSpec& spec, double now, double scale = 1) {
    renderer.handle(om::Set{spec, "scroll-outline:display:1", 1000, 800, scale}, now);
  }
  const OutlineEntry& entry() const { return *renderer.entry("scroll-outline:display:1"); }
  void present_last() { jobs.back().in_flight->store(false); }
};

TEST(OutlineSurface, ARecordOutlineIsFourBarsAndNothingElse) {
  OutlineDriven d;
  OutlineSpec record;
  record.region = {0.1, 0.2, 0.5, 0.5};
  d.renderer.handle(om::Set{record, "record-outline:display:1", 1000, 800, 1}, 0);
  d.renderer.handle(om::Guide{guide_with(50, 0.5, 0)}, 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.jobs.size(), 1u);
  ASSERT_EQ(d.jobs[0].updates.size(), 4u);
  for (const auto& u : d.jobs[0].updates) {
    ASSERT_TRUE(u.frame);
    EXPECT_TRUE(u.frame->w == 2 || u.frame->h == 2);
    EXPECT_EQ((*u.frame->pixels)[3], static_cast<std::uint8_t>(std::lround(0.7 * 255)));
  }
  EXPECT_EQ(d.jobs[0].updates[0].frame->x, 100);
  EXPECT_EQ(d.jobs[0].updates[0].frame->y, 160);
}

TEST(OutlineSurface, CoveredAndPositionPieces) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> covered;
    std::optional<double> position;
    std::uint8_t band_kind;
    double band_h;
    std::uint8_t bar_kind;
  };
  // The inner area of the region is 396 high.
  const Case cases[] = {
      {"a full band past 100", 250, std::nullopt, 1, 396, 4},
      {"one percent", 1, std::nullopt, 1, 3.96, 4},
      {"position 0.004 rounds away", std::nullopt, 0.004, 4, 0, 4},
      {"no position", std::nullopt, std::nullopt, 4, 0, 4},
      {"half way", std::nullopt, 0.5, 4, 0, 0},
  };
  for (const auto& c : cases) {
    OutlineDriven d;
    d.set(scroll_spec(guide_with(c.covered, c.position)), 0);
    const auto pieces = build_outline_pieces(d.entry(), 0, 1);
    EXPECT_EQ(pieces[4].kind, c.band_kind) << c.what;
    if (c.band_kind == 1) {
      EXPECT_NEAR(pieces[4].h, std::round(c.band_h), 1) << c.what;
    }
    EXPECT_EQ(pieces[5].kind, c.bar_kind) << c.what;
  }
}

TEST(OutlineSurface, TheBandMovesOver120MsAndAnEqualTargetDoesNotRestart) {
  OutlineDriven d;
  d.set(scroll_spec(guide_with(10, std::nullopt)), 0);
  d.renderer.handle(om::Guide{guide_with(60, std::nullopt)}, 100);
  EXPECT_NEAR(d.entry().covered.at(160), 35, 1e-9);
  d.renderer.handle(om::Guide{guide_with(60, std::nullopt)}, 160);
  EXPECT_EQ(d.entry().covered.start, 100);
  EXPECT_EQ(d.entry().covered.at(220), 60);
}

TEST(OutlineSurface, TheBadgePulsesOrBobs) {
  OutlineDriven hold;
  hold.set(scroll_spec(guide_with(std::nullopt, std::nullopt, 1)), 0);
  EXPECT_EQ(build_outline_pieces(hold.entry(), 0, 1)[8].detail, 255);
  EXPECT_NEAR(build_outline_pieces(hold.entry(), 900, 1)[8].detail, 140, 1);
  OutlineDriven down;
  down.set(scroll_spec(guide_with(std::nullopt, std::nullopt, 0)), 0);
  const double y0 = build_outline_pieces(down.entry(), 0, 1)[8].y;
  EXPECT_NEAR(build_outline_pieces(down.entry(), 700, 1)[8].y - y0, 6, 0.5);
  OutlineDriven across;
  auto g = guide_with(std::nullopt, std::nullopt, 2);
  g.axis = 1;
  across.set(scroll_spec(g), 0);
  EXPECT_EQ(build_outline_pieces(across.entry(), 0, 1)[8].rotate, 1);
}

TEST(OutlineSurface, OnlyChangedPiecesAreSentAndAScaleChangeRepaintsAll) {
  OutlineDriven d;
  d.set(scroll_spec(guide_with(50, 0.5)), 0);
  d.renderer.pass(0);
  ASSERT_EQ(d.jobs.size(), 1u);
  EXPECT_EQ(d.jobs[0].updates.size(), 6u);
  d.present_last();
  d.renderer.pass(20);
  EXPECT_EQ(d.jobs.size(), 1u);  // nothing changed
  d.set(scroll_spec(guide_with(50, 0.5)), 40, 2);
  d.renderer.pass(40);
  ASSERT_EQ(d.jobs.size(), 2u);
  EXPECT_EQ(d.jobs[1].updates.size(), 6u);
  EXPECT_EQ(d.jobs[1].updates[0].frame->width, 2 * d.jobs[0].updates[0].frame->width);
}

TEST(OutlineSurface, WindowsPerLabel) {
  auto windows = std::make_shared<platform::MemoryNativeWindows>();
  OutlineSurfaceConfig c;
  c.services.windows = windows;
  c.services.run_on_main = [](base::stall::JobName, std::function<void()> job) {
    job();
    return true;
  };
  auto outlines = std::make_shared<OutlineSurface>(std::move(c));
  OutlineSpec record;
  record.region = {0, 0, 1, 1};
  const base::RealRect display{0, 0, 800, 600};
  ASSERT_TRUE(outlines->start("record-outline:display:1", display, record));
  const auto first = windows->live();
  ASSERT_TRUE(outlines->start("record-outline:display:1", display, record));
  EXPECT_EQ(windows->live(), first);
  ASSERT_TRUE(outlines->start("record-outline:display:1", {0, 0, 800, 500}, record));
  EXPECT_NE(windows->live(), first);
  EXPECT_EQ(windows->live().size(), 1u);
  outlines->remove("record-outline:");
  EXPECT_TRUE(windows->live().empty());
  windows->fail_creations(1);
  EXPECT_FALSE(
      outlines->start("scroll-outline:display:1", display, scroll_spec(guide_with(1, 0.1))));
  EXPECT_FALSE(outlines->has("scroll-outline:display:1"));
  outlines->close();
}

TEST(OutlineSurface, GuidesReadFromTheirJsonForm) {
  const auto g = read_scroll_guide(
      json::Value{{"position", 0.25},
                  {"covered", 40},
                  {"region", {{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.6}}},
                  {"stickyTop", 5},
                  {"axis", 1},
                  {"go", 1}});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->position, 0.25);
  EXPECT_EQ(g->covered, 40u);
  EXPECT_EQ(g->region, (HintRect{0.1, 0.2, 0.5, 0.6}));
  EXPECT_EQ(g->sticky_top, 5u);
  EXPECT_EQ(g->axis, 1);
  EXPECT_EQ(g->go, 1);
  EXPECT_FALSE(read_scroll_guide(json::Value{{"position", 0.25}}));
}

TEST(OutlineSurface, GuidesTakeTheWordsAScrollingCaptureSends) {
  struct Case {
    json::Value axis, from, go;
    int want_axis, want_from, want_go;
  };
  const Case cases[] = {
      {"vertical", "top", "down", 0, 0, 0},    {"horizontal", "bottom", "hold", 1, 1, 1},
      {"vertical", "top", "up", 0, 0, 2},      {"vertical", "top", nullptr, 0, 0, 3},
      {"sideways", "middle", "wait", 0, 0, 3},
  };
  for (const auto& c : cases) {
    const auto g = read_scroll_guide(
        json::Value{{"region", {{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.6}}},
                    {"axis", c.axis},
                    {"coveredFrom", c.from},
                    {"go", c.go}});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->axis, c.want_axis) << c.axis.dump();
    EXPECT_EQ(g->covered_from, c.want_from) << c.from.dump();
    EXPECT_EQ(g->go, c.want_go) << c.go.dump();
  }
}

}  // namespace
}  // namespace orvane::native_surfaces
