// The desk geometry: placing, clamping, snapping into free gaps, rings of mounts, edge
// contacts, touches, and numbers that are not finite.
#include "desk_layout/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/testkit/log_capture.hpp"

namespace orvane::desk_layout {
namespace {

DeskMember member(std::string id, std::vector<DeskDisplay> screens, bool live = true) {
  DeskMember m;
  m.host_id = id;
  m.host_name = "name of " + id;
  m.screens = std::move(screens);
  m.live = live;
  m.connected = true;
  return m;
}

const std::vector<DeskDisplay> kHome2560{{"display:1", 0, 0, 2560, 1440}};
const std::vector<DeskDisplay> kScreen1080{{"s", 0, 0, 1920, 1080}};

TEST(DeskGeometry, HomeAloneIsTheBoundingBoxOfItsDisplays) {
  const auto g = layout_desk({{"a", 0, 0, 1920, 1080}, {"b", 1920, 0, 1280, 1024}}, {}, {});
  ASSERT_EQ(g.machines.size(), 1u);
  EXPECT_EQ(g.home().id, "@home");
  EXPECT_EQ(g.home().desk_frame(), (Rect{0, 0, 3200, 1080}));
  EXPECT_EQ(g.home().offset, (Point{0, 0}));
  EXPECT_EQ(layout_desk({}, {}, {}).home().desk_frame(), (Rect{0, 0, 0, 0}));
}

// A peer with one 1920 x 1080 screen right of a 2560 x 1440 home: the saved at is kept, the
// effective one clamped to [-0.6667, 0.9167].
TEST(DeskGeometry, MountsAreClampedForTheMinimumOverlap) {
  struct Case {
    double at;
    Point offset;
    double seam;
  };
  const Case cases[] = {
      {0.9, {2560, 1296}, 144},
      {0.95, {2560, 1320}, 120},
      {-1, {2560, -960}, 120},
      {0, {2560, 0}, 1080},
  };
  for (const auto& c : cases) {
    Layout l;
    l.mounts["P"] = {"@home", Side::right, c.at};
    const auto g = layout_desk(kHome2560, l, {member("P", kScreen1080)});
    const PlacedMachine* p = g.find("P");
    ASSERT_NE(p, nullptr) << c.at;
    EXPECT_NEAR(p->offset.x, c.offset.x, 1e-9) << c.at;
    EXPECT_NEAR(p->offset.y, c.offset.y, 1e-9) << c.at;
    EXPECT_NEAR(seam_length(g, "P"), c.seam, 1e-9) << c.at;
    EXPECT_EQ(p->mount->at, c.at);
  }
  EXPECT_EQ(clamp_at_for_overlap(0.5, 100, 0), 0.5);  // lo 1, hi 0: clamped into [0, 1]
  EXPECT_EQ(clamp_at_for_overlap(2, 100, 0), 1);
  EXPECT_EQ(clamp_at_for_overlap(0.5, 0, 10), 0);
}

TEST(DeskGeometry, APeerWithoutScreensGetsTheDefaultFrame) {
  Layout l;
  l.mounts["P"] = {"@home", Side::bottom, 0};
  const auto g = layout_desk(kHome2560, l, {member("P", {}, false)});
  const PlacedMachine* p = g.find("P");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->desk_frame(), (Rect{0, 1440, 1440, 900}));
  EXPECT_FALSE(p->has_screens);
}

TEST(DeskGeometry, RingsAreLeftOffAndLaterParentsArePlacedInALaterPass) {
  {
    Layout l;
    l.mounts["A"] = {"B", Side::right, 0};
    l.mounts["B"] = {"A", Side::right, 0};
    testkit::LogCapture logs;
    const auto g = layout_desk(kHome2560, l, {member("A", kScreen1080), member("B", kScreen1080)});
    EXPECT_EQ(g.machines.size(), 1u);
    EXPECT_EQ(logs.count("roam: mounted to a machine that isn't on the desk; leaving it off"), 2u);
  }
  Layout l;
  l.mounts["A"] = {"B", Side::bottom, 0};
  l.mounts["B"] = {"@home", Side::right, 0};
  const auto ab = layout_desk(kHome2560, l, {member("A", kScreen1080), member("B", kScreen1080)});
  const auto ba = layout_desk(kHome2560, l, {member("B", kScreen1080), member("A", kScreen1080)});
  ASSERT_EQ(ab.machines.size(), 3u);
  EXPECT_EQ(ab.machines[1].id, "B");
  EXPECT_EQ(ab.find("A")->offset, ba.find("A")->offset);
  EXPECT_EQ(ab.find("A")->offset, (Point{2560, 1080}));
}

TEST(DeskGeometry, UnhangKeepsTheDeskPositionOfWhatHungOnTheMachine) {
  Layout l;
  l.mounts["B"] = {"@home", Side::bottom, 0.25};
  l.mounts["C"] = {"B", Side::right, 0};
  const auto g =
      layout_desk(kHome2560, l, {member("B", {{"b", 0, 0, 1000, 500}}), member("C", kScreen1080)});
  // C's desk x is 640 + 1000 = 1640: 1640 / 2560 = 0.640625 on home's bottom side.
  ASSERT_TRUE(l.unhang(g, "B"));
  EXPECT_FALSE(l.mounts.contains("B"));
  EXPECT_EQ(l.mounts.at("C"), (Mount{"@home", Side::bottom, 1640.0 / 2560}));
  EXPECT_FALSE(l.unhang(g, "B"));
  // Clamped for the overlap: C at desk x 2500 may go no further than 2560 - 120.
  Layout far;
  far.mounts["B"] = {"@home", Side::bottom, 0.6};
  far.mounts["C"] = {"B", Side::right, 0};
  const auto g2 = layout_desk(kHome2560, far,
                              {member("B", {{"b", 0, 0, 1000, 500}}), member("C", kScreen1080)});
  ASSERT_TRUE(far.unhang(g2, "B"));
  EXPECT_NEAR(far.mounts.at("C").at, (2560.0 - 120) / 2560, 1e-12);
}

TEST(DeskGeometry, PlaceAtSnapsIntoTheNearestFreeGapOnly) {
  Layout l;
  l.mounts["A"] = {"@home", Side::right, 0.25};  // covers y 360..1360 of 1440
  const std::vector<DeskDisplay> tall{{"t", 0, 0, 500, 1000}};
  const auto g =
      layout_desk(kHome2560, l, {member("A", tall), member("B", {{"b", 0, 0, 300, 300}})});
  // Free on home's right: [0, 360) and [1360, 1440) (80 long: below 120, dropped).
  const auto gaps = free_gaps(g, "@home");
  EXPECT_EQ(gaps[1], (std::vector<FreeGap>{{0, 360}}));
  EXPECT_EQ(free_gaps(g, "@home", std::string_view("A"))[1], (std::vector<FreeGap>{{0, 1440}}));
  // B (300 high) asked at y 720: moved into [0, 360) as far as needed.
  EXPECT_NEAR(place_at(g, "B", "@home", Side::right, 300, 0.5), 60.0 / 1440, 1e-12);
  // A child taller than the nearest gap keeps its requested place (only clamped).
  EXPECT_NEAR(place_at(g, "B", "@home", Side::right, 500, 0.5), 0.5, 1e-12);
  // Unknown parent: unchanged; parent of no extent: 0.
  EXPECT_EQ(place_at(g, "B", "nobody", Side::right, 300, 0.7), 0.7);
  EXPECT_EQ(place_at(layout_desk({}, {}, {}), "B", "@home", Side::right, 300, 0.7), 0);
}

TEST(DeskGeometry, EdgeContactsGiveTheParentItsOverlapAndLaterPiecesWin) {
  Layout l;
  l.mounts["A"] = {"@home", Side::right, 0};
  l.mounts["B"] = {"@home", Side::right, 400.0 / 1080};
  const auto g =
      layout_desk({{"h", 0, 0, 1920, 1080}}, l,
                  {member("A", {{"a", 0, 0, 800, 600}}), member("B", {{"b", 0, 0, 800, 600}})});
  const auto contacts = edge_contacts(g, 0, Side::right);
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0], (EdgeContact{*g.position("A"), 0, 600}));
  EXPECT_EQ(contacts[1], (EdgeContact{*g.position("B"), 600, 1000}));
  EXPECT_EQ(edge_contacts(g, *g.position("B"), Side::left),
            (std::vector<EdgeContact>{{0, 0, 600}}));

  // The parent claims [100, 300) of M's left side; a machine hung there spanning [0, 400)
  // keeps the later of its two 100-long pieces.
  Layout m;
  m.mounts["M"] = {"@home", Side::right, -0.5};  // home spans [100, 300) of M's left side
  m.mounts["N"] = {"M", Side::left, 0};
  const auto g2 =
      layout_desk({{"h", 0, 100, 50, 200}}, m,
                  {member("M", {{"m", 0, 0, 500, 500}}), member("N", {{"n", 0, 0, 10, 400}})});
  const std::size_t pm = *g2.position("M");
  const auto c2 = edge_contacts(g2, pm, Side::left);
  ASSERT_EQ(c2.size(), 2u);
  EXPECT_EQ(c2[0].neighbour, 0u);
  EXPECT_EQ(c2[1], (EdgeContact{*g2.position("N"), 300, 400}));
}

// A machine placed by hand at `x`, beside a 1000 x 1000 home screen.
DeskGeometry beside_home(double x) {
  DeskGeometry g = layout_desk({{"h", 0, 0, 1000, 1000}}, {}, {});
  PlacedMachine p;
  p.id = "P";
  p.screens = {{"p", 0, 0, 500, 500}};
  p.size = {500, 500};
  p.offset = {x, 200};
  p.has_screens = true;
  g.index["P"] = g.machines.size();
  g.machines.push_back(p);
  return g;
}

TEST(DeskGeometry, TouchesUseTheirTolerances) {
  EXPECT_TRUE(home_screen_touches(beside_home(1000.4), "h", "P"));
  EXPECT_FALSE(home_screen_touches(beside_home(1000.5), "h", "P"));
  EXPECT_FALSE(home_screen_touches(beside_home(1000), "h", "@home"));
  EXPECT_FALSE(home_screen_touches(beside_home(1000), "nope", "P"));
  EXPECT_FALSE(home_screen_touches(beside_home(1000), "h", "nobody"));
}

TEST(DeskGeometry, NumbersThatAreNotFiniteNeverAbortALayout) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  Layout l;
  l.mounts["nan"] = {"@home", Side::right, 0};
  l.mounts["huge"] = {"@home", Side::bottom, 0};
  l.mounts["onhuge"] = {"huge", Side::right, 0.5};
  l.mounts["ok"] = {"@home", Side::left, 0};
  l.mounts["badat"] = {"@home", Side::top, nan};
  const auto g = layout_desk(
      {{"h", 0, 0, 1920, 1080}, {"bad", nan, 0, 10, 10}}, l,
      {member("nan", {{"n", nan, 0, 100, 100}, {"n2", 0, 0, inf, 100}}),
       member("huge", {{"x", big, big, big, big}, {"y", -big, -big, big, big}}),
       member("onhuge", kScreen1080), member("ok", kScreen1080), member("badat", kScreen1080)});
  EXPECT_EQ(g.home().screens.size(), 1u);
  for (const auto& m : g.machines) {
    const Rect f = m.desk_frame();
    EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.x + f.width) &&
                std::isfinite(f.y + f.height))
        << m.id;
  }
  // Two screens each usable but so far apart that their box is not: the later one is left
  // out, and the machine's frame stays finite.
  const auto apart = layout_desk({{"l", -big, 0, 10, 10}, {"r", big / 2, 0, 10, 10}}, {}, {});
  EXPECT_EQ(apart.home().screens.size(), 1u);
  const Rect home_frame = apart.home().desk_frame();
  EXPECT_TRUE(std::isfinite(home_frame.x + home_frame.width) && std::isfinite(home_frame.width));
  // Bad screens are dropped: "nan" is placed with the default frame.
  ASSERT_NE(g.find("nan"), nullptr);
  EXPECT_FALSE(g.find("nan")->has_screens);
  ASSERT_NE(g.find("ok"), nullptr);
  ASSERT_NE(g.find("badat"), nullptr);
  EXPECT_TRUE(std::isfinite(g.find("badat")->offset.x));
  for (const auto& m : g.machines) {
    const FreeGaps gaps = free_gaps(g, m.id);
    for (Side s : kSides) {
      for (const auto& gap : gaps[static_cast<std::size_t>(s)]) {
        EXPECT_TRUE(std::isfinite(gap.from) && std::isfinite(gap.to));
      }
    }
    EXPECT_TRUE(std::isfinite(seam_length(g, m.id)));
  }
  EXPECT_TRUE(std::isfinite(place_at(g, "x", "@home", Side::right, nan, nan)));
  EXPECT_TRUE(std::isfinite(place_at(g, "x", "@home", Side::right, inf, 0.5)));
}

TEST(DeskGeometry, MembersTakeLiveScreensElseTheSavedOnesScaled) {
  Peer live;
  live.host_id = "L";
  live.screens = {{"saved", 0, 0, 100, 100}};
  Peer saved = live;
  saved.host_id = "S";
  std::map<std::string, DeskPeer> entries;
  entries["L"].live_screens = {{"live", 0, 0, 5, 5}};
  entries["L"].connected = true;
  entries["L"].loan = LentLoan{"display:1"};
  entries["L"].lent_source = "display:+7";
  const auto members = build_desk_members({live, saved}, entries, 1.5);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(members[0].live);
  EXPECT_TRUE(members[0].connected);
  EXPECT_EQ(members[0].screens[0].id, "live");
  EXPECT_EQ(members[0].borrowed,
            std::make_pair(std::string("display:+7"), std::string("display:1")));
  EXPECT_FALSE(members[1].live);
  EXPECT_FALSE(members[1].connected);
  EXPECT_EQ(members[1].screens[0].width, 150);
  EXPECT_EQ(saved_screens_size({}, 2), (Size{1440, 900}));
  EXPECT_EQ(saved_screens_size({{"a", 0, 0, 10, 20}, {"b", 10, 0, 10, 40}}, 2), (Size{40, 80}));
}

TEST(DeskGeometry, LoanRowsShowTheBorrowedDisplayInDeskSpace) {
  Layout l;
  l.mounts["P"] = {"@home", Side::right, 0};
  l.loans = {{"h", "P"}, {"h2", "Q"}};
  DeskMember p = member("P", {{"p", 0, 0, 1920, 1080}, {"A", -1920, 0, 1920, 1200}});
  p.borrowed = std::make_pair(std::string("A"), std::string("h"));
  const auto g = layout_desk({{"h", 0, 0, 1920, 1080}}, l, {p});
  const PlacedMachine* placed = g.find("P");
  ASSERT_EQ(placed->borrowed.size(), 1u);
  EXPECT_EQ(placed->screens.size(), 1u);  // the shown display is not part of the frame
  const auto rows = loan_view_rows(g, l);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].display);
  EXPECT_EQ(*rows[0].display, (DeskDisplay{"A", 0, 0, 1920, 1200}));
  EXPECT_TRUE(rows[0].touches);  // A's right edge meets P's screen
  EXPECT_FALSE(rows[1].display);
  EXPECT_FALSE(rows[1].touches);
  EXPECT_EQ(side_towards_home(g, "P"), Side::left);
  EXPECT_EQ(side_towards_home(g, "@home"), std::nullopt);
}

}  // namespace
}  // namespace orvane::desk_layout
