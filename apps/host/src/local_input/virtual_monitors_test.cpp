// Virtual monitors against an in-memory display server, and the display helper's lines.
#include <gtest/gtest.h>

#include "local_input/display_helper.hpp"
#include "local_input/virtual_monitors.hpp"
#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::local_input {
namespace {

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  VirtualMonitors::Clock clock() {
    return {[this] { return t; }, [this](std::chrono::milliseconds d) { t += d; }};
  }
};

std::shared_ptr<platform::MemoryVirtualDisplayServer> server_with_one() {
  auto s = std::make_shared<platform::MemoryVirtualDisplayServer>();
  s->set_monitors({{"screen", {0, 0, 1920, 1080}, true}});
  return s;
}

TEST(VirtualMonitorsTest, ADisplayArrivingLateIsReturnedAndDestroyedOnce) {
  auto server = server_with_one();
  server->arrive_after = 30;  // three seconds of polls
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  auto made = vm.create(1280, 720, {0x6A36, 0x6B1D, 7});
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(made));
  const std::uint32_t n = std::get<std::uint32_t>(made);
  EXPECT_EQ(n, screen_capture::display_number_of_device_path("ZQV6B1D-7"));
  EXPECT_GE(clock.t.time_since_epoch(), std::chrono::seconds(2));
  EXPECT_EQ(vm.created_displays(), std::vector<std::uint32_t>{n});
  EXPECT_EQ(vm.list_virtual_displays(), std::vector<std::uint32_t>{n});
  const auto rects = vm.display_rects();
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[1].second, (base::RealRect{1920, 0, 1280, 720}));
  EXPECT_TRUE(vm.is_separate_display(n));
  vm.destroy(12345);  // not ours: nothing sent
  EXPECT_TRUE(server->removed().empty());
  vm.destroy(n);
  vm.destroy(n);
  EXPECT_EQ(server->removed(), std::vector<std::string>{"ZQV6B1D-7"});
}

TEST(VirtualMonitorsTest, GivesUpAfterTenSecondsAndRemovesTheMonitor) {
  auto server = server_with_one();
  server->arrive_after = -1;
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  auto made = vm.create(800, 600, {0x6A36, 0x6B1D, 9});
  ASSERT_TRUE(std::holds_alternative<VirtualMonitorError>(made));
  EXPECT_EQ(virtual_monitor_error_text(std::get<VirtualMonitorError>(made)), "creation-failed");
  EXPECT_EQ(clock.t.time_since_epoch(), std::chrono::seconds(10));
  EXPECT_EQ(server->removed(), std::vector<std::string>{"ZQV6B1D-9"});
  EXPECT_TRUE(vm.created_displays().empty());
}

TEST(VirtualMonitorsTest, WokenDisplaysAreSwitchedOffAgain) {
  auto server = server_with_one();
  server->wakes = {{"HDMI-2", {0, 1080, 1024, 768}, true}};
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(vm.create(640, 480, {0x6A36, 0x6B1D, 1})));
  EXPECT_EQ(server->switched_off(), std::vector<std::string>{"HDMI-2"});
}

TEST(VirtualMonitorsTest, RefusalsMapToTheirCodes) {
  struct Case {
    bool supported;
    std::uint32_t width;
    std::string add_failure;
    const char* want;
  };
  const std::vector<Case> cases = {
      {false, 100, "", "unsupported"},
      {true, 0, "", "invalid-dimensions"},
      {true, 20000, "", "invalid-dimensions"},
      {true, 100, "no output", "creation-failed"},
  };
  for (const auto& c : cases) {
    auto server = server_with_one();
    server->supported = c.supported;
    server->add_failure = c.add_failure;
    FakeClock clock;
    VirtualMonitors vm(server, clock.clock());
    auto made = vm.create(c.width, 100, {});
    ASSERT_TRUE(std::holds_alternative<VirtualMonitorError>(made)) << c.want;
    EXPECT_EQ(virtual_monitor_error_text(std::get<VirtualMonitorError>(made)), c.want);
    EXPECT_EQ(clock.t.time_since_epoch().count(), 0) << "no waiting for " << c.want;
  }
  auto server = server_with_one();
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  for (std::uint32_t i = 0; i < VirtualMonitors::kMaxMonitors; ++i) {
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(vm.create(100, 100, {0x6A36, 0x6B1D, i})));
  }
  auto over = vm.create(100, 100, {0x6A36, 0x6B1D, 99});
  EXPECT_EQ(std::get<VirtualMonitorError>(over), VirtualMonitorError::limit_reached);
  EXPECT_TRUE(is_virtual_monitor_path("zqv6b1d-3"));
  EXPECT_FALSE(is_virtual_monitor_path("HDMI-1"));
}

TEST(VirtualMonitorsTest, PlacingAfterTheOthersAndByLayout) {
  auto server = std::make_shared<platform::MemoryVirtualDisplayServer>();
  server->set_monitors({{"screen", {0, 0, 1920, 1080}, true, true},
                        {"ZQV6B1D-1", {0, 1080, 800, 600}, true, false},
                        {"ZQV6B1D-2", {3000, 50, 640, 480}, true, false}});
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  const std::uint32_t one = screen_capture::display_number_of_device_path("ZQV6B1D-1");
  const std::uint32_t two = screen_capture::display_number_of_device_path("ZQV6B1D-2");
  const std::uint32_t screen = screen_capture::display_number_of_device_path("screen");
  auto rect_of = [&](std::uint32_t n) {
    for (const auto& [number, r] : vm.display_rects()) {
      if (number == n) return r;
    }
    return base::RealRect{};
  };
  // Already right of every other display and not the primary one: left where it is.
  EXPECT_TRUE(vm.place_after_others(two));
  EXPECT_EQ(rect_of(two), (base::RealRect{3000, 50, 640, 480}));
  // Below the screen: moved to the largest right edge of the others, top unchanged.
  EXPECT_TRUE(vm.place_after_others(one));
  EXPECT_EQ(rect_of(one), (base::RealRect{3640, 1080, 800, 600}));
  EXPECT_FALSE(vm.place_after_others(12345));

  // Beside an anchor at an offset; the side when the anchor is gone.
  EXPECT_TRUE(vm.place(one, Placement{LayoutSide::bottom, screen, 100, 1080}));
  EXPECT_EQ(rect_of(one), (base::RealRect{100, 1080, 800, 600}));
  EXPECT_TRUE(vm.place(one, Placement{LayoutSide::bottom, 999, 0, 0}));
  EXPECT_EQ(rect_of(one), (base::RealRect{0, 1080, 800, 600}));
  EXPECT_TRUE(vm.place(one, Placement{LayoutSide::bottom, std::nullopt, 0, 0}));  // no move
  // No room left of the screen's origin.
  EXPECT_FALSE(vm.place(one, Placement{LayoutSide::left, std::nullopt, 0, 0}));
  EXPECT_FALSE(vm.place(777, Placement{}));

  const std::vector<std::pair<std::uint32_t, base::RealRect>> others = {
      {1, {0, 0, 1920, 1080}}, {2, {1920, 200, 1280, 1024}}};
  struct Case {
    Placement placement;
    LayoutPoint want;
  };
  const Case cases[] = {
      {{LayoutSide::right, std::nullopt, 0, 0}, {3200, 0}},
      {{LayoutSide::left, std::nullopt, 0, 0}, {-800, 0}},
      {{LayoutSide::top, std::nullopt, 0, 0}, {0, -600}},
      {{LayoutSide::bottom, std::nullopt, 0, 0}, {0, 1224}},
      // A remembered spot: kept while it shares an edge with a display, dropped for the
      // side when it covers one or touches none.
      {{LayoutSide::left, 2, 0, 1024}, {1920, 1224}},
      {{LayoutSide::left, 2, 1280, 0}, {3200, 200}},
      {{LayoutSide::left, 2, -800, 10}, {-800, 0}},
      {{LayoutSide::left, 2, 5000, 5000}, {-800, 0}},
      {{LayoutSide::top, 9, 0, 0}, {0, -600}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_by_layout(c.placement, others, 800, 600), c.want);
  }
  EXPECT_EQ(place_by_layout(Placement{}, {}, 800, 600), (LayoutPoint{0, 0}));
  const std::vector<std::pair<std::uint32_t, base::RealRect>> pair = {
      {1, {0, 0, 1920, 1080}}, {2, {1920, 0, 1920, 1080}}};
  EXPECT_EQ(place_by_layout({LayoutSide::right, std::nullopt, 0, 0}, pair, 1280, 720),
            (LayoutPoint{3840, 0}));
  EXPECT_EQ(place_by_layout({LayoutSide::top, std::nullopt, 0, 0}, pair, 1280, 720),
            (LayoutPoint{0, -720}));
}

TEST(VirtualMonitorsTest, TheReadyAnswerIsCachedAndSetUpAsksAgain) {
  auto server = server_with_one();
  FakeClock clock;
  VirtualMonitors vm(server, clock.clock());
  EXPECT_TRUE(vm.virtual_monitor_state());
  server->supported = false;
  clock.t += std::chrono::milliseconds(4999);
  EXPECT_TRUE(vm.virtual_monitor_state());  // four whole seconds: still the cached answer
  clock.t += std::chrono::milliseconds(1);
  EXPECT_FALSE(vm.virtual_monitor_state());
  server->supported = true;
  EXPECT_EQ(vm.set_up_display_helper().error().text(), "this build ships no display helper");
  EXPECT_TRUE(vm.virtual_monitor_state());  // the set-up cleared the cache
  server->supported = false;
  EXPECT_FALSE(vm.remove_display_helper().ok());
  EXPECT_FALSE(vm.virtual_monitor_state());
}

TEST(DisplayHelperTest, LinesAndAnswers) {
  EXPECT_EQ(destroy_request_line(7), "{\"op\":\"destroy\",\"serial\":7}\n");
  EXPECT_EQ(create_request_line(1920, 1080, 60, 0x6A36, 0x6B1D, 3),
            "{\"op\":\"create\",\"width\":1920,\"height\":1080,\"refresh_hz\":60,\"vendor_id\":"
            "27190,\"product_id\":27421,\"serial\":3}\n");
  struct Case {
    std::string line;
    std::optional<std::string> want;  // the error's text, none for success
  };
  const std::vector<Case> cases = {
      {"{\"ok\":true}\r", std::nullopt},
      {"{\"version\":\"1\",\"ok\":true}", std::nullopt},
      {"{\"ok\":false}", "the display helper refused: failed"},
      {"{\"ok\":false,\"error\":\"limit\"}", "the display helper refused: limit"},
      {"{\"ok\":true,\"ok\":true}", "the display helper refused: failed"},
      {"{\"error\":\"refused\"}", "the display helper refused: failed"},
      {"\xff", "the connection to the display helper went"},
  };
  for (const auto& c : cases) {
    auto err = parse_helper_answer(c.line);
    if (c.want) {
      ASSERT_TRUE(err) << c.line;
      EXPECT_EQ(err->text(), *c.want);
    } else {
      EXPECT_FALSE(err) << c.line << " " << (err ? err->text() : "");
    }
  }
  HelperLineBuffer buffer;
  std::string line;
  buffer.push(std::string(512, 'x'));
  EXPECT_FALSE(buffer.take(line));
  buffer.push("y");
  auto lost = buffer.take(line);
  ASSERT_TRUE(lost && *lost);
  EXPECT_EQ((*lost)->text(), "the connection to the display helper went");
  HelperLineBuffer ok;
  ok.push("{\"ok\":true}\nrest");
  auto got = ok.take(line);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(line, "{\"ok\":true}");
  EXPECT_FALSE(ok.take(line));  // the rest went with the line
  EXPECT_EQ(run_display_helper_setup("install S-1").error().text(),
            "this build ships no display helper");
}

}  // namespace
}  // namespace orvane::local_input
