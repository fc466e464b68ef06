#include "capture_window/placement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_window/capture_item.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::capture_window {
namespace {

TEST(CaptureWindowPlacement, DefaultSizeIsFourFifthsOfTheDisplayWithinItsBounds) {
  struct Case {
    WindowRect display;
    WindowRect want;
  };
  const Case cases[] = {
      {{0, 0, 2560, 1440}, {560, 260, 1440, 920}},  // capped
      {{0, 0, 1280, 720}, {128, 72, 1024, 576}},    // 80 %
      {{0, 0, 800, 400}, {40, 0, 720, 400}},        // minimum width, display height
      {{1920, -200, 1280, 720}, {2048, -128, 1024, 576}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placement_rect(std::nullopt, c.display, 0), c.want) << c.display.width;
  }
  // Nowhere to go and nothing remembered: the window keeps what it has.
  EXPECT_EQ(placement_rect(std::nullopt, std::nullopt, 2), std::nullopt);
}

TEST(CaptureWindowPlacement, OtherOpenWindowsCascadeItAndTheDisplayHoldsIt) {
  const WindowRect display{0, 0, 1280, 720};
  // Two others: 56 down and right of the centred place.
  EXPECT_EQ(placement_rect(std::nullopt, display, 2), (WindowRect{184, 128, 1024, 576}));
  // Far enough down the cascade it is pulled back inside.
  EXPECT_EQ(placement_rect(std::nullopt, display, 9), (WindowRect{256, 144, 1024, 576}));
  // A remembered rectangle moves with the cascade too, and is then fitted.
  EXPECT_EQ(placement_rect(WindowRect{100, 50, 800, 500}, display, 1),
            (WindowRect{128, 78, 800, 500}));
  EXPECT_EQ(placement_rect(WindowRect{1000, 600, 800, 500}, display, 1),
            (WindowRect{480, 220, 800, 500}));
}

TEST(CaptureWindowPlacement, FittingKeepsTheMinimumTheAreaAllowsAndStaysInside) {
  struct Case {
    WindowRect rect;
    std::optional<WindowRect> area;
    WindowRect want;
  };
  const Case cases[] = {
      // Wider than the area: the area's width.
      {{-50, 10, 3000, 500}, WindowRect{0, 0, 1920, 1080}, {0, 10, 1920, 500}},
      // Smaller than 720 × 420: grown to it.
      {{100, 100, 300, 200}, WindowRect{0, 0, 1920, 1080}, {100, 100, 720, 420}},
      // An area smaller than the minimum: the area.
      {{100, 100, 300, 200}, WindowRect{10, 20, 600, 400}, {10, 20, 600, 400}},
      // Off the right and bottom edges: moved in.
      {{1800, 1000, 800, 600}, WindowRect{0, 0, 1920, 1080}, {1120, 480, 800, 600}},
      // No area: the minimum only, the position as it was.
      {{-5000, 7, 300, 900}, std::nullopt, {-5000, 7, 720, 900}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_rect_in_area(c.rect, c.area), c.want) << c.rect.x;
}

// The position is the frame's corner and the size the inside's: the frame around the inside
// stays in the area too.
TEST(CaptureWindowPlacement, TheFrameAroundAWindowStaysInsideTheAreaToo) {
  const Frame xfwm4{5, 5, 29, 5};
  struct Case {
    WindowRect rect;
    WindowRect area;
    WindowRect want;
  };
  const Case cases[] = {
      // Off the bottom by its frame: moved up by the frame's height too.
      {{162, 108, 1299, 864}, {0, 0, 1624, 906}, {162, 8, 1299, 864}},
      // Off the right: moved left by the frame's width too.
      {{1000, 10, 900, 500}, {0, 0, 1624, 906}, {714, 10, 900, 500}},
      // Larger than the area less the frame: that size, at the area's corner.
      {{50, 50, 3000, 2000}, {0, 0, 1920, 1080}, {0, 0, 1910, 1046}},
      // Lower than the minimum and the frame: the height the area leaves.
      {{0, 0, 800, 600}, {0, 0, 1920, 440}, {0, 0, 800, 406}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_rect_in_area(c.rect, c.area, xfwm4), c.want) << c.rect.x;
  }
  EXPECT_EQ(placement_rect(WindowRect{162, 108, 1299, 864}, WindowRect{0, 0, 1624, 906}, 0, xfwm4),
            (WindowRect{162, 8, 1299, 864}));
  // Given in the display's pixels, the frame is in logical ones at the display's scale.
  EXPECT_EQ(logical_frame({6, 6, 45, 6}, 1.5), (Frame{4, 4, 30, 4}));
  EXPECT_EQ(logical_frame({5, 5, 29, 5}, 0), (Frame{5, 5, 29, 5}));
}

// A remembered rectangle on the HUD's display is fitted beside the panels docked there (the
// drawing palette along the bottom), on another display into that display whole.
TEST(CaptureWindowPlacement, ARememberedRectangleIsFittedBesideTheDockedPanelsOfItsDisplay) {
  const WindowRect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 720};
  const WindowRect beside_palette{0, 0, 1624, 906};
  EXPECT_EQ(area_on_monitor(left, beside_palette), beside_palette);
  EXPECT_EQ(area_on_monitor(right, beside_palette), right);
  EXPECT_EQ(area_on_monitor(left, std::nullopt), left);
  // The walk's editor, remembered from when no palette showed, is moved up clear of it.
  EXPECT_EQ(fit_rect_in_area({162, 108, 1309, 898}, area_on_monitor(left, beside_palette)),
            (WindowRect{162, 8, 1309, 898}));
}

TEST(CaptureWindowPlacement, MonitorsAreFoundInLogicalPixels) {
  using platform::shell::Monitor;
  const std::vector<Monitor> monitors{{"left", {0, 0}, {2880, 1620}, 1.5},
                                      {"right", {2880, 0}, {1920, 1080}, 1.0}};
  EXPECT_EQ(logical_bounds(monitors[0]), (WindowRect{0, 0, 1920, 1080}));
  EXPECT_EQ(monitor_at(monitors, 1919.5, 1079), (WindowRect{0, 0, 1920, 1080}));
  // Each monitor by its own scale; the right and bottom edges lie outside, the left inside.
  EXPECT_EQ(monitor_at(monitors, 2880, 10), (WindowRect{2880, 0, 1920, 1080}));
  EXPECT_EQ(monitor_at(monitors, 1920, 10), std::nullopt);
  EXPECT_EQ(monitor_at(monitors, 10, 1080), std::nullopt);
  EXPECT_EQ(window_material(), Material::none);
  // The HUD's display, given in screen pixels, meets its monitor's scale.
  EXPECT_EQ(logical_area_of_display(monitors, 0, 0, 2880, 1620), (WindowRect{0, 0, 1920, 1080}));
  EXPECT_EQ(logical_area_of_display(monitors, 2880, 0, 1920, 1080),
            (WindowRect{2880, 0, 1920, 1080}));
  EXPECT_EQ(logical_area_of_display(monitors, 0, 0, 1920, 1080), std::nullopt);
}

TEST(CaptureWindowTitle, TheNameOrThePlaceholderTrimmed) {
  struct Case {
    const char* title;
    const char* placeholder;
    const char* want;
  };
  const Case cases[] = {
      {"Harbour", "Notes - todo", "Orvane Editor - Harbour"},
      {"  \t", "  Notes - todo ", "Orvane Editor - Notes - todo"},
      {"   ", "", "Orvane Editor"},
      {"", "", "Orvane Editor"},
      // Unicode white space (no-break space, ideographic space, line separator) at the ends.
      {"\xC2\xA0"
       "Caf\xC3\xA9 au lait\xE3\x80\x80\xE2\x80\xA8",
       "", "Orvane Editor - Caf\xC3\xA9 au lait"},
      {"\xE3\x80\x80", "\xC2\xA0", "Orvane Editor"},
      // A stray byte is not white space.
      {" \xFF ", "x", "Orvane Editor - \xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_window_title(CaptureItem{"image", "", c.title, c.placeholder, "id"}), c.want)
        << c.title;
  }
}

TEST(CaptureItemReading, FourTextsRequiredThePlaceholderMayBeLeftOut) {
  auto read = [](const char* text) { return json::decode_text<CaptureItem>(text); };
  auto item = read(R"({"kind":"image","src":"s","title":"t","captureId":"c","extra":[1]})");
  ASSERT_TRUE(item.ok()) << item.error_text();
  EXPECT_EQ(*item, (CaptureItem{"image", "s", "t", "", "c"}));
  item = read(R"(["video","s","t","p","c"])");
  ASSERT_TRUE(item.ok()) << item.error_text();
  EXPECT_EQ(*item, (CaptureItem{"video", "s", "t", "p", "c"}));
  EXPECT_EQ(json::write(to_json(*item)),
            R"({"kind":"video","src":"s","title":"t","placeholder":"p","captureId":"c"})");

  for (const char* bad : {
           R"({"kind":"image","src":"s","title":"t"})",
           R"({"kind":"image","src":"s","title":null,"captureId":"c"})",
           R"({"kind":"image","src":"s","title":"t","placeholder":null,"captureId":"c"})",
           R"({"kind":"image","src":"s","title":"t","captureId":7})",
           R"({"kind":"image","kind":"video","src":"s","title":"t","captureId":"c"})",
           R"("image")",
       }) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace orvane::capture_window
