#include "capture_shot/regions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::capture_shot {
namespace {

TEST(RegionToPixels, RoundsClampsAndRefusesEmptyAreas) {
  struct Case {
    Region r;
    std::uint32_t w, h;
    std::optional<PixelRect> expect;
  };
  const Case cases[] = {
      {{0.5, 0, 0.0001, 1}, 1000, 10, std::nullopt},  // 500 .. round(500.1) = 500
      {{0.9, 0, 0.5, 1}, 100, 10, PixelRect{90, 0, 10, 10}},
      {{-0.2, -1, 0.7, 3}, 100, 10, PixelRect{0, 0, 50, 10}},
      {{0.25, 0.25, 0.5, 0.5}, 3, 3, PixelRect{1, 1, 1, 1}},  // 0.75 rounds away from zero
      {{0.3, 0.3, -0.1, 0.2}, 100, 100, std::nullopt},        // inverted
      {{0.1, 0.1, 0.5, 0.5}, 0, 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(region_to_pixels(c.r, c.w, c.h), c.expect);
}

TEST(AreaEntries, OriginalAndSavedEntriesAndTheirJson) {
  EXPECT_EQ(json::write(to_json(original_area_entry({0.1, 0.2, 0.3, 0.4}))),
            R"({"id":"original","kind":"original","app":"Original area","x":0.1,"y":0.2,)"
            R"("width":0.3,"height":0.4})");
  SavedArea blank{"top", "   ", std::string(""), 0, 0, 1, 0.5};
  EXPECT_EQ(json::write(to_json(saved_area_entry(blank))),
            R"({"id":"saved:top","kind":"saved","app":"Saved area","x":0.0,"y":0.0,)"
            R"("width":1.0,"height":0.5})");
  SavedArea named{"side", " Side bar ", std::string("#ff0000"), 0, 0, 0.25, 1};
  AreaEntry e = saved_area_entry(named);
  EXPECT_EQ(e.app, " Side bar ");
  EXPECT_EQ(e.color, "#ff0000");
  EXPECT_EQ(to_json(e)["color"], "#ff0000");
}

UiNode area(std::string id, std::string role, std::array<std::int64_t, 4> box,
            std::vector<UiNode> children = {}) {
  UiNode n;
  n.id = std::move(id);
  n.role = std::move(role);
  n.bbox = box;
  n.children = std::move(children);
  return n;
}

UiWindow window(std::string id, std::string app, std::vector<UiNode> areas) {
  UiWindow w;
  w.id = std::move(id);
  w.app = std::move(app);
  w.root = area("0", "AXWindow", {0, 0, 1000, 1000}, std::move(areas));
  return w;
}

TEST(ElementAreas, InterleavesWindowsAndCapsAtSix) {
  auto scroll = [](std::string id) { return area(id, "AXScrollArea", {0, 0, 500, 500}); };
  std::vector<UiWindow> windows = {
      window("window:1", "One", {scroll("a"), scroll("b"), scroll("c")}),
      window("window:2", "Two", {area("x", "AXButton", {0, 0, 500, 500})}),
      window("window:3", "Three",
             {scroll("p"), scroll("q"), scroll("r"), scroll("s"), scroll("t")}),
  };
  std::vector<std::string> ids;
  for (const auto& e : element_area_entries(windows, 1000, 1000)) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"element:window:1:a", "element:window:3:p",
                                           "element:window:1:b", "element:window:3:q",
                                           "element:window:1:c", "element:window:3:r"}));
}

TEST(ElementAreas, WebAreasFirstSmallAndCoveredOnesLeftOut) {
  UiNode covered = area("hidden", "AXWebArea", {0, 0, 800, 800});
  covered.covered = true;
  UiNode labelled = area("page", "AXWebArea", {-100, 100, 400, 2000});
  labelled.label = "  Article  ";
  std::vector<UiWindow> windows = {
      window("window:9", "Browser",
             {area("narrow", "AXScrollArea", {0, 0, 59, 500}),  // 5.9 % wide
              area("wide-enough", "AXScrollArea", {0, 0, 60, 500}), covered, labelled})};
  auto entries = element_area_entries(windows, 1000, 1000);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "element:window:9:page");
  EXPECT_EQ(entries[0].app, "Page content");
  EXPECT_EQ(entries[0].title, "Article");
  EXPECT_EQ(entries[0].role, "AXWebArea");
  EXPECT_DOUBLE_EQ(entries[0].x, 0);
  EXPECT_DOUBLE_EQ(entries[0].y, 0.1);
  EXPECT_DOUBLE_EQ(entries[0].width, 0.3);  // visible part only
  EXPECT_DOUBLE_EQ(entries[0].height, 0.9);
  EXPECT_TRUE(entries[0].scrolls);  // its own box is taller than what shows
  EXPECT_EQ(entries[1].app, "Scrollable area");
  EXPECT_EQ(entries[1].title, "Browser");
  EXPECT_FALSE(entries[1].scrolls);
  EXPECT_EQ(
      json::write(to_json(entries[1])),
      R"({"id":"element:window:9:wide-enough","kind":"element","app":"Scrollable area",)"
      R"("title":"Browser","role":"AXScrollArea","x":0.0,"y":0.0,"width":0.06,"height":0.5})");
  EXPECT_TRUE(element_area_entries(windows, 0, 1000).empty());
}

TEST(ElementAreas, ScrollsByViewFractionTallContentOrScrollBar) {
  auto with_view = [](double fraction) {
    UiNode n = area("v", "AXScrollArea", {0, 0, 500, 400});
    n.view = std::array<double, 2>{1.0, fraction};
    return n;
  };
  auto scrolls = [](UiNode n) {
    auto e = element_area_entries({window("window:1", "A", {std::move(n)})}, 1000, 1000);
    return e.at(0).scrolls;
  };
  EXPECT_FALSE(scrolls(with_view(0.9)));  // about 444 of a 448 limit
  EXPECT_TRUE(scrolls(with_view(0.85)));  // about 471
  EXPECT_TRUE(scrolls(with_view(0.0)));   // no share in view: scrolls
  EXPECT_TRUE(scrolls(
      area("t", "AXScrollArea", {0, 0, 500, 400}, {area("c", "AXGroup", {0, 0, 500, 449})})));
  EXPECT_FALSE(scrolls(
      area("t", "AXScrollArea", {0, 0, 500, 400}, {area("c", "AXGroup", {0, 0, 500, 448})})));
  UiNode bar = area("b", "AXScrollBar", {488, 0, 12, 400},
                    {area("t", "AXValueIndicator", {488, 0, 12, 100})});
  EXPECT_TRUE(scrolls(
      area("s", "AXScrollArea", {0, 0, 500, 400}, {area("g", "AXGroup", {0, 0, 10, 10}, {bar})})));
}

TEST(CameraInset, SizeLimitsCornersAndPortraitClips) {
  struct Case {
    const char* what;
    InsetPlacement p;
    std::optional<Region> crop;
    std::uint32_t cw, ch;
    InsetRect expect;
  };
  const Case cases[] = {
      // s = 0.1: u = 192, v = 108, m = round(1080 × 0.025) = 27.
      {"small size uses 0.1",
       {0.05f, 3},
       std::nullopt,
       1920,
       1080,
       {1920 - 192 - 27, 1080 - 108 - 27, 192, 108}},
      {"large size uses 0.5", {0.9f, 0}, std::nullopt, 1920, 1080, {27, 27, 960, 540}},
      // Portrait 9:16 at 0.5: u = 960, v = 1707 > 540: v = 540, u = round(540 × 0.5625) = 304.
      {"portrait clip shrunk to half the height",
       {0.5f, 1},
       std::nullopt,
       1080,
       1920,
       {1920 - 304 - 27, 27, 304, 540}},
      // Crop to the right half: r = 0.5, u = round(0.25 × 1920 × 0.5) = 240, v = 135, m = 24.
      {"inside a crop",
       {0.25f, 2},
       Region{0.5, 0, 0.5, 1},
       1920,
       1080,
       {960 + 24, 1080 - 135 - 24, 240, 135}},
      {"empty crop uses the whole frame",
       {0.25f, 0},
       Region{0.5, 0, 0, 1},
       1920,
       1080,
       {27, 27, 480, 270}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_rect_px(1920, 1080, c.p, c.crop, c.cw, c.ch), c.expect) << c.what;
  }
  // A clip of height 0 counts as square.
  EXPECT_EQ(place_rect_px(100, 100, {0.5f, 0}, std::nullopt, 10, 0), (InsetRect{3, 3, 50, 50}));
}

}  // namespace
}  // namespace orvane::capture_shot
