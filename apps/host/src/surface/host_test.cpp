#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "platform/window_events/window_events.hpp"
#include "runtime/runtime.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"
#include "surface/neighbours.hpp"

namespace orvane::surface {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

std::string display_id(const char* device_path) {
  return screen_capture::display_source_id(
      screen_capture::display_number_of_device_path(device_path));
}

TEST(OverlaySources, TheSetFollowsDrawingPointerStyleViewedSourceAndHolds) {
  const std::map<std::string, SourceRect> rects = {
      {"display:1", {0, 0, 100, 100}},
      {"display:2", {100, 0, 100, 100}},
      {"window:5", {10, 10, 20, 20}},
  };
  auto bounds = [&](std::string_view id) -> std::optional<SourceRect> {
    auto it = rects.find(std::string(id));
    if (it == rects.end()) return std::nullopt;
    return it->second;
  };
  using S = HostDrawState;
  using Ids = std::vector<std::string>;
  struct Case {
    const char* what;
    OverlayInputs in;
    Ids expected;
  };
  const Ids displays{"display:1", "display:2", "display:9"};
  const Case cases[] = {
      {"off", {S::off, "os", {}, displays, {}, {}}, {}},
      {"idle still covers every display",
       {S::idle, "os", {}, displays, {}, {}},
       {"display:1", "display:2"}},
      {"a presentation pointer covers every display",
       {S::off, "laser", {}, displays, {}, {}},
       {"display:1", "display:2"}},
      {"a viewed window alone, beside holds",
       {S::drawing, "os", "window:5", displays, {"display:1"}, {"display:2"}},
       {"display:2", "window:5"}},
      {"a viewed display", {S::off, "os", "display:2", displays, {}, {}}, {"display:2"}},
      {"displays holding a drawing",
       {S::off, "os", {}, displays, {"display:1", "window:5", "display:9"}, {}},
       {"display:1"}},
      {"a held window that is gone", {S::off, "os", {}, displays, {}, {"window:77"}}, {}},
  };
  for (const auto& c : cases) {
    Ids got;
    for (const auto& [id, r] : overlay_source_set(c.in, bounds)) got.push_back(id);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// A surface host over a memory shell, a made-up desktop of two displays and a Hub.
struct HostRig {
  explicit HostRig(double right_scale = 1.0,
                   const std::function<void(SurfaceHostConfig&)>& tweak = {}) {
    auto screen = std::make_shared<platform::MemoryScreen>();
    screen->set_monitors({
        {{11, "DP-1", {0, 0, 1920, 1080}}, {"DP-1", "Left", "DP-1"}, 1.0, {}},
        {{12, "DP-2", {1920, 0, 1280, 1024}}, {"DP-2", "Right", "DP-2"}, right_scale, {}},
    });
    hub = harness.open();
    SurfaceHostConfig c;
    c.shell = memory;
    c.origin = "orvane://localhost";
    c.runtime = runtime;
    c.stacking = stacking;
    c.displays = std::make_shared<screen_capture::Displays>(screen);
    c.hub = [h = hub] { return h; };
    c.exclude_from_capture = [this](std::uint32_t w, bool on) {
      std::lock_guard lock(mu);
      excluded[w] = on;
    };
    c.start_poller = false;
    if (tweak) tweak(c);
    host = SurfaceHost::create(std::move(c));
  }
  // Runs main-thread jobs until `done` holds (window work arrives from its thread).
  bool settle(const std::function<bool()>& done) {
    return testkit::wait_for(
        [&] {
          memory->run_pending();
          return done();
        },
        10s, 5ms);
  }
  // Makes every surface window's page answer ready, as the page would.
  void pages_answer_ready() {
    for (const auto& label : memory->window_labels()) {
      auto w = memory->memory_window(label);
      auto record = host->surfaces().record_of(label);
      if (!record) continue;
      std::uint64_t gen = 0;
      {
        std::lock_guard lock(record->mu);
        if (record->ready) continue;
      }
      const std::string url = "orvane://localhost/" + w->options().url;
      (void)w->navigate(url);
      w->page_load(url, shell::PageLoad::started);
      w->page_load(url, shell::PageLoad::finished);
      {
        std::lock_guard lock(record->mu);
        gen = record->generation;
      }
      host->surfaces().mark_surface_ready(label, gen);
    }
  }
  std::vector<std::string> labels() const { return memory->window_labels(); }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<shell::MemoryShell> memory = std::make_shared<shell::MemoryShell>();
  std::shared_ptr<platform::MemorySurfaceStacking> stacking =
      std::make_shared<platform::MemorySurfaceStacking>();
  std::shared_ptr<runtime::Runtime> runtime = runtime::Runtime::start(1);
  std::mutex mu;
  std::map<std::uint32_t, bool> excluded;
  std::shared_ptr<SurfaceHost> host;
};

TEST(OverlayWindows, APenPutsATakingOverlayOnEveryDisplayAndNoneLetsThePointerThrough) {
  HostRig rig;
  const std::string left = "overlay:" + display_id("DP-1");
  const std::string right = "overlay:" + display_id("DP-2");
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(right) != nullptr; }));
  auto w = rig.memory->memory_window(left);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options().title, "Orvane Overlay");
  EXPECT_EQ(w->options().url, "overlay.html");
  EXPECT_EQ(w->inner_size().value(), (shell::Size{1920, 1080}));
  EXPECT_FALSE(w->is_visible());  // its page has not answered yet
  EXPECT_FALSE(w->click_through());
  // The grid windows come with a drawing tool.
  EXPECT_TRUE(rig.memory->memory_window("overlay-grid:" + display_id("DP-2")));
  rig.pages_answer_ready();
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return w->is_visible(); }));

  // Every overlay in place is told a new tool.
  rig.host->apply_draw_tool("rect");
  rig.memory->run_pending();
  int told = 0;
  for (const auto& e : rig.memory->delivered()) {
    if ((e.label == left || e.label == right) && e.event == "overlay:control" &&
        e.payload_json == R"({"kind":"tool","tool":"rect"})") {
      ++told;
    }
  }
  EXPECT_EQ(told, 2);

  rig.host->apply_draw_tool("none");
  ASSERT_TRUE(rig.settle([&] { return w->click_through(); }));
  EXPECT_TRUE(w->is_visible());
  EXPECT_FALSE(rig.memory->memory_window("overlay-grid:" + display_id("DP-2")));
}

// Each HUD window, and each crop and pointer window, is kept above the drawing overlay of the
// display that holds it while the overlays are on top, and above none while they are lowered
// (a capture window focused).
TEST(OverlayWindows, EachHudIsKeptAboveTheOverlayOfItsDisplayWhileTheOverlaysAreOnTop) {
  HostRig rig;
  const std::string left = "overlay:" + display_id("DP-1");
  const std::string right = "overlay:" + display_id("DP-2");
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] {
    return rig.memory->memory_window(left) != nullptr &&
           rig.memory->memory_window(right) != nullptr;
  }));
  rig.pages_answer_ready();
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(right)->is_visible(); }));
  struct Hud {
    const char* label;
    double x;
    std::uint32_t id;
    std::string overlay;
    std::int64_t key = kHudKey;
  };
  const std::vector<Hud> huds{{"hud", 0, 701, left},
                              {"controls-hud", 1920, 702, right},
                              {"crop:DP-2", 1920, 704, right, kCropKey},
                              // Not named as the host's own pointer windows: a window sync
                              // still to come would close it as one it no longer needs.
                              {"pointer:DP-1", 0, 705, left, kPointerKey}};
  for (const auto& h : huds) {
    shell::WindowOptions o;
    o.label = h.label;
    o.x = h.x;
    o.y = 0;
    ASSERT_TRUE(rig.memory->create_window(o).ok());
    rig.memory->memory_window(h.label)->native = h.id;
    rig.stacking->add_window(h.id);
    rig.host->layers().register_layer(h.id, h.key);
  }
  // Not a HUD: kept above nothing.
  shell::WindowOptions settings;
  settings.label = "main";
  ASSERT_TRUE(rig.memory->create_window(settings).ok());
  rig.memory->memory_window("main")->native = 703;
  rig.host->keep_above_overlays();
  for (const auto& h : huds) {
    EXPECT_EQ(rig.memory->memory_window(h.label)->stays_above(), h.overlay) << h.label;
  }
  EXPECT_EQ(rig.memory->memory_window("main")->stays_above(), std::nullopt);
  rig.host->set_overlay_lowered(1, true);
  rig.memory->run_pending();
  for (const auto& h : huds) {
    EXPECT_EQ(rig.memory->memory_window(h.label)->stays_above(), std::nullopt) << h.label;
  }
  EXPECT_FALSE(rig.memory->memory_window(left)->is_always_on_top());
  rig.host->set_overlay_lowered(1, false);
  rig.memory->run_pending();
  for (const auto& h : huds) {
    EXPECT_EQ(rig.memory->memory_window(h.label)->stays_above(), h.overlay) << h.label;
  }
}

// The overlays and grids made while the overlays are lowered (a capture window focused) start
// off the top, and go back on top with the others.
TEST(OverlayWindows, OverlaysMadeWhileTheOverlaysAreLoweredStartLowered) {
  HostRig rig;
  const std::vector<std::string> made{
      "overlay:" + display_id("DP-1"), "overlay:" + display_id("DP-2"),
      "overlay-grid:" + display_id("DP-1"), "overlay-grid:" + display_id("DP-2")};
  rig.host->set_overlay_lowered(1, true);
  rig.memory->run_pending();
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] {
    return std::all_of(made.begin(), made.end(),
                       [&](const std::string& l) { return rig.memory->memory_window(l); });
  }));
  for (const auto& label : made) {
    EXPECT_FALSE(rig.memory->memory_window(label)->is_always_on_top()) << label;
  }
  rig.host->set_overlay_lowered(1, false);
  rig.memory->run_pending();
  for (const auto& label : made) {
    EXPECT_TRUE(rig.memory->memory_window(label)->is_always_on_top()) << label;
  }
}

TEST(OverlayWindows, ASyncThatFindsNothingChangedAsksNothingOfTheWindows) {
  int ink_shown = 0;
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    c.native_ink_active = [](std::string_view) { return true; };
    c.show_native_ink = [&](std::string_view, bool) { ++ink_shown; };
  });
  rig.host->apply_draw_tool("pen");
  const std::string right = "overlay:" + display_id("DP-2");
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(right) != nullptr; }));
  // Every family in place and shown: overlay, grid and pointer windows.
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, true);
  rig.pages_answer_ready();
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, true);
  for (const auto& label : rig.labels()) {
    ASSERT_TRUE(rig.memory->memory_window(label)->is_visible()) << label;
    rig.memory->memory_window(label)->calls.clear();
  }
  ASSERT_EQ(rig.labels().size(), 6u);
  const auto restacks = rig.stacking->restacks().size();
  const int ink_before = ink_shown;
  for (int pass = 0; pass < 3; ++pass) {
    rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, true);
  }
  for (const auto& label : rig.labels()) {
    EXPECT_EQ(rig.memory->memory_window(label)->calls, std::vector<std::string>{}) << label;
  }
  EXPECT_EQ(rig.stacking->restacks().size(), restacks);
  EXPECT_EQ(ink_shown, ink_before);

  // A change is still carried out: the pen put down lets the pointer through again.
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), false, false, true);
  EXPECT_TRUE(rig.memory->memory_window(right)->click_through());
  EXPECT_GT(ink_shown, ink_before);
}

// The native ink goes directly below its overlay and the native grid directly below the
// ink, and there they stay from sync to sync: each asked for the place directly below the
// overlay, the two took it in turns, and every sync restacked our windows twice.
TEST(OverlayWindows, TheNativeInkAndGridKeepTheirPlacesBelowTheOverlayFromSyncToSync) {
  SurfaceHost* made = nullptr;
  // Overlay, ink and grid windows of the i-th display: 100 + i, 500 + i and 600 + i.
  const std::vector<std::string> displays{display_id("DP-1"), display_id("DP-2")};
  const auto native_below = [&](std::uint32_t first, std::string_view source,
                                std::uint32_t anchor) {
    const auto i = std::find(displays.begin(), displays.end(), source) - displays.begin();
    const std::uint32_t id = first + static_cast<std::uint32_t>(i);
    made->layers().register_layer(id, kOverlayKey);
    made->layers().order_below(id, anchor);
    return id;
  };
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    c.native_ink_active = [](std::string_view) { return true; };
    c.stack_native_ink = [&](std::string_view source, std::uint32_t overlay) {
      return native_below(500, source, overlay);
    };
    c.sync_native_grid = [](const SourceSet&) { return true; };
    c.stack_native_grid = [&](std::string_view source, std::uint32_t anchor) {
      (void)native_below(600, source, anchor);
    };
  });
  made = rig.host.get();
  for (std::uint32_t w : {100u, 101u, 500u, 501u, 600u, 601u}) rig.stacking->add_window(w);
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] {
    return rig.memory->memory_window("overlay:" + displays[1]) != nullptr &&
           rig.memory->memory_window("overlay:" + displays[0]) != nullptr;
  }));
  std::uint32_t next = 100;
  for (const auto& source : displays) rig.memory->memory_window("overlay:" + source)->native = next++;
  // Every window in place and shown.
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, false);
  rig.pages_answer_ready();
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, false);
  const auto order = rig.host->layers().order();
  for (std::uint32_t i = 0; i < displays.size(); ++i) {
    const std::vector<std::uint32_t> family{100 + i, 500 + i, 600 + i};
    EXPECT_NE(std::search(order.begin(), order.end(), family.begin(), family.end()), order.end())
        << displays[i];
  }
  const auto restacks = rig.stacking->restacks().size();
  for (int pass = 0; pass < 3; ++pass) {
    rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, false);
  }
  EXPECT_EQ(rig.stacking->restacks().size(), restacks);
  EXPECT_EQ(rig.host->layers().order(), order);
}

// An overlay window made anew under another native id (a compositing manager came or went)
// keeps its place in the stacking with the native ink below it, and a panel's exclusion from
// one-shot captures moves to its new id.
TEST(OverlayWindows, SurfacesMadeAnewKeepTheirLayerTheInkBelowAndTheirCaptureExclusion) {
  SurfaceHost* made = nullptr;
  const std::string source = display_id("DP-1");
  std::uint32_t ink_anchor = 0;
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    c.native_ink_active = [](std::string_view) { return true; };
    c.stack_native_ink = [&](std::string_view, std::uint32_t overlay) -> std::uint32_t {
      ink_anchor = overlay;
      made->layers().register_layer(500, kOverlayKey);
      made->layers().order_below(500, overlay);
      return 500;
    };
  });
  made = rig.host.get();
  for (std::uint32_t w : {100u, 101u, 200u, 500u}) rig.stacking->add_window(w);
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(
      rig.settle([&] { return rig.memory->memory_window("overlay:" + source) != nullptr; }));
  auto overlay = rig.memory->memory_window("overlay:" + source);
  overlay->native = 100;
  if (auto other = rig.memory->memory_window("overlay:" + display_id("DP-2"))) other->native = 101;
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, false);
  rig.pages_answer_ready();
  rig.host->sync_overlay_windows(rig.host->overlay_sources(), true, true, false);
  // A panel kept out of one-shot captures.
  auto built = rig.host->surfaces().begin_webview_creation(
      rig.host->surfaces().create_surface_webview("hud", "hud.html"));
  ASSERT_TRUE(built.ok());
  auto panel = rig.memory->memory_window("hud");
  panel->native = 300;
  rig.host->set_surface_capture_exclusion(*panel, true);
  const auto below = [&](std::uint32_t top) {
    const auto order = rig.host->layers().order();
    const auto at = std::find(order.begin(), order.end(), top);
    return at != order.end() && at + 1 != order.end() && *(at + 1) == 500;
  };
  ASSERT_TRUE(below(100));

  overlay->replace_native(200);
  EXPECT_TRUE(rig.settle([&] { return ink_anchor == 200 && below(200); }))
      << "the ink is stacked below " << ink_anchor;
  const auto order = rig.host->layers().order();
  EXPECT_EQ(std::count(order.begin(), order.end(), 100u), 0);
  panel->replace_native(301);
  std::lock_guard lock(rig.mu);
  EXPECT_FALSE(rig.excluded[300]);
  EXPECT_TRUE(rig.excluded[301]);
}

TEST(OverlayWindows, TheInkWindowGoesAwayBeforeTheOverlayTakesThePointerAndAHoldLetsItThrough) {
  // What the ink window of the left display was told, with whether its overlay let the
  // pointer through at that moment.
  struct Shown {
    bool visible;
    bool overlay_let_through;
  };
  std::vector<Shown> shown;
  std::shared_ptr<shell::MemoryShell> memory;
  const std::string left = display_id("DP-1");
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    memory = std::dynamic_pointer_cast<shell::MemoryShell>(c.shell);
    c.native_ink_active = [](std::string_view) { return true; };
    c.show_native_ink = [&](std::string_view source, bool visible) {
      if (source != left) return;
      auto overlay = memory->memory_window("overlay:" + left);
      shown.push_back({visible, overlay && overlay->click_through()});
    };
  });
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] { return !shown.empty(); }));
  auto w = rig.memory->memory_window("overlay:" + left);
  ASSERT_TRUE(w);
  EXPECT_FALSE(shown.front().visible);
  EXPECT_TRUE(shown.front().overlay_let_through) << "hidden before the overlay takes the pointer";
  EXPECT_FALSE(w->click_through());

  // A scrolling capture holds the overlays' input: the wheel goes through, the pen stays.
  std::thread held([&] { rig.host->hold_overlay_input(true); });
  ASSERT_TRUE(rig.settle([&] { return w->click_through(); }));
  held.join();
  EXPECT_EQ(rig.hub->area<HostDrawing>().tool(), "pen");
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(shown.back().visible) << "the ink window shows the ink again";
  std::thread released([&] { rig.host->hold_overlay_input(false); });
  ASSERT_TRUE(rig.settle([&] { return !w->click_through(); }));
  released.join();
  EXPECT_FALSE(shown.back().visible);

  rig.host->apply_draw_tool("none");
  ASSERT_TRUE(rig.settle([&] { return w->click_through(); }));
  EXPECT_TRUE(shown.back().visible);
}

TEST(OverlayWindows, HudDisplaysMarkTheDisplayAtTheOriginPrimary) {
  HostRig rig;
  const auto list = rig.host->list_hud_displays();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].dump(), R"({"id":")" + display_id("DP-1") +
                                R"(","primary":true,"x":0.0,"y":0.0,"w":1920.0,"h":1080.0})");
  EXPECT_EQ(list[1]["primary"], false);
  EXPECT_EQ(rig.host->primary_display_id(), display_id("DP-1"));
}

TEST(OverlayWindows, DrawControlsReachEveryOverlayOrOnlyTheDrawingOne) {
  HostRig rig;
  rig.host->apply_draw_tool("pen");
  const std::string left = "overlay:" + display_id("DP-1");
  const std::string right = "overlay:" + display_id("DP-2");
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(right) != nullptr; }));
  auto count = [&](const std::string& label, const std::string& payload) {
    int n = 0;
    for (const auto& e : rig.memory->delivered()) {
      if (e.label == label && e.event == "overlay:control" && e.payload_json == payload) ++n;
    }
    return n;
  };
  rig.host->forward_draw_control(json::Value{{"kind", "undo"}});
  rig.host->forward_draw_control(json::Value{{"kind", "style"}, {"style", {{"size", 4}}}});
  rig.host->forward_draw_control(json::Value("just text"));
  rig.memory->run_pending();
  // With no drawing source the primary display's overlay gets the rest.
  EXPECT_EQ(count(left, R"({"kind":"undo"})"), 1);
  EXPECT_EQ(count(right, R"({"kind":"undo"})"), 0);
  EXPECT_EQ(count(left, R"({"kind":"style","style":{"size":4}})"), 1);
  EXPECT_EQ(count(right, R"({"kind":"style","style":{"size":4}})"), 1);
  EXPECT_EQ(count(left, R"("just text")"), 1);
  EXPECT_EQ(rig.host->overlay_pointer_payload().dump(), R"({"pointer":"os","style":{"size":4}})");
  // The same tool twice tells nobody twice.
  const auto before = count(left, R"({"kind":"tool","tool":"pen"})");
  rig.host->apply_draw_tool("pen");
  rig.memory->run_pending();
  EXPECT_EQ(count(left, R"({"kind":"tool","tool":"pen"})"), before);
}

TEST(Outlines, ACloseAfterAShowLeavesNoOutlineWhicheverRunsFirst) {
  for (bool close_first : {true, false}) {
    HostRig rig;
    const std::string source = display_id("DP-1");
    const json::Value frame{{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.5}};
    rig.host->show_record_outline(source, frame);
    if (!close_first) {
      // The open job reached the main thread before the close was posted.
      ASSERT_TRUE(testkit::wait_for([&] { return rig.memory->pending_jobs() > 0; }, 10s, 2ms));
    }
    rig.host->close_record_outline();
    // Everything queued runs; the window-work thread may still hand the job over.
    std::this_thread::yield();
    for (int i = 0; i < 3; ++i) {
      (void)testkit::wait_for([&] { return rig.memory->pending_jobs() > 0; }, 200ms, 5ms);
      rig.memory->run_pending();
    }
    EXPECT_FALSE(rig.memory->memory_window("record-outline:" + source)) << close_first;
    EXPECT_FALSE(rig.host->record_frame());
  }
}

TEST(Outlines, ARecordOutlineCoversTheDisplayAndIsToldItsFrame) {
  HostRig rig;
  const std::string source = display_id("DP-2");
  const json::Value frame{{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.5}};
  rig.host->show_record_outline(source, frame);
  const std::string label = "record-outline:" + source;
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(label) != nullptr; }));
  auto w = rig.memory->memory_window(label);
  EXPECT_EQ(w->options().title, "Orvane Recording Area");
  EXPECT_EQ(w->options().url, "overlay-grid.html");
  EXPECT_TRUE(w->click_through());
  EXPECT_EQ(w->outer_position().value(), (shell::Position{1920, 0}));
  bool told = false;
  for (const auto& e : rig.memory->delivered()) {
    told |= e.label == label && e.event == "overlay-grid:record-frame" &&
            e.payload_json == frame.dump();
  }
  EXPECT_TRUE(told);
  // A window source keeps the frame but opens nothing.
  rig.host->show_record_outline("window:5", frame);
  EXPECT_EQ(rig.host->record_frame(), frame);
}

}  // namespace
}  // namespace orvane::surface

#include "surface/preview_layer.hpp"

namespace orvane::surface {
namespace {

TEST(PreviewLayers, AtMostFourAreKeptEveryWriteAnswersNotShownAndAWindowDropsItsOwn) {
  PreviewLayers layers;
  const std::vector<std::uint8_t> red{255, 0, 0, 255, 255, 0, 0, 255,
                                      255, 0, 0, 255, 255, 0, 0, 255};
  auto first = layers.layer_for("capture:1", "a");
  for (const char* slot : {"b", "c", "d"}) (void)layers.layer_for("capture:1", slot);
  EXPECT_EQ(layers.layer_for("capture:1", "a"), first);  // used again: now the newest
  (void)layers.layer_for("capture:2", "e");              // drops "b", the oldest
  EXPECT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers.layer_for("capture:1", "a"), first);

  // A whole frame is written (premultiplied 0xAARRGGBB), still answered as not shown.
  EXPECT_FALSE(layers.write("capture:1", "a", {red, 2, 2, 0, 0, 2, 2}));
  {
    std::lock_guard lock(first->mu);
    EXPECT_EQ(first->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255,
                                                        255, 0, 0, 255, 255}));
    EXPECT_TRUE(first->updated_at.has_value());
  }
  // A part reaching outside the frame writes nothing.
  EXPECT_FALSE(layers.write("capture:1", "a", {red, 2, 2, 1, 1, 2, 2}));

  layers.forget_window("capture:1");
  EXPECT_EQ(layers.size(), 1u);
}

}  // namespace
}  // namespace orvane::surface

namespace orvane::surface {
namespace {

TEST(OverlayWindows, AHeldSourceGetsItsOverlayAndLeavesTheSetWithItsLastHold) {
  HostRig rig;
  const std::string right = display_id("DP-2");
  // Taken at once, each told once the window is made; a hold let go before its window
  // work ran makes none.
  std::atomic<int> made{0};
  auto first = rig.host->acquire_source_overlay(right, [&] { ++made; });
  auto second = rig.host->acquire_source_overlay(right, [&] { ++made; });
  rig.host->acquire_source_overlay(display_id("DP-1"), [&] { ++made; }).reset();
  ASSERT_TRUE(rig.settle([&] { return made.load() == 3; }));
  EXPECT_TRUE(rig.memory->memory_window("overlay:" + right));
  EXPECT_FALSE(rig.memory->memory_window("overlay:" + display_id("DP-1")));
  EXPECT_EQ(rig.host->overlay_sources().count(right), 1u);
  // A window source that does not exist is only counted.
  EXPECT_TRUE(rig.host->acquire_source_overlay("window:424242"));

  first.reset();
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return rig.memory->pending_jobs() == 0; }));
  EXPECT_TRUE(rig.memory->memory_window("overlay:" + right));
  second.reset();
  rig.host->refresh_overlay_sources();
  EXPECT_TRUE(rig.settle([&] { return !rig.memory->memory_window("overlay:" + right); }));
}

}  // namespace
}  // namespace orvane::surface

namespace orvane::surface {
namespace {

int count_events(const HostRig& rig, const std::string& label, const std::string& event,
                 const std::string& payload) {
  int n = 0;
  for (const auto& e : rig.memory->delivered()) {
    if (e.label == label && e.event == event && e.payload_json == payload) ++n;
  }
  return n;
}

TEST(OverlayWindows, EveryEnsureClearsTheSourcesOverlayNoteAndADestroyedOverlayForgetsIt) {
  HostRig rig;
  const std::string left = display_id("DP-1");
  auto& notes = rig.hub->area<SourceDrawingNotes>();
  notes.note_pointer_surface(left, 7u);
  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] { return notes.entry(display_id("DP-2")).has_value(); }));
  EXPECT_EQ(notes.entry(left), (SourceDrawingEntry{std::nullopt, 7u}));
  // A pointer window notes that no native pointer surface draws the source.
  (void)rig.hub->area<HostDrawing>().set_pointer_style("laser");
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return !notes.pointer_surface(left).has_value(); }));
  EXPECT_TRUE(rig.memory->memory_window("overlay-pointer:" + left));

  rig.hub->area<HostDrawing>().stop();
  (void)rig.hub->area<HostDrawing>().set_pointer_style("os");
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return !rig.memory->memory_window("overlay:" + left); }));
  EXPECT_FALSE(notes.entry(left));
  EXPECT_FALSE(notes.entry(display_id("DP-2")));
}

TEST(OverlayWindows, TheDrawingSyncHidesThePointerForAnyStyleButTheSystems) {
  HostRig rig;
  std::vector<bool> hidden;
  wiring::ScopedFill hide(slots::hide_pointer_for_drawing, [&](bool on) { hidden.push_back(on); });
  for (const char* style : {"laser", "arrowhead", "os"}) {
    (void)rig.hub->area<HostDrawing>().set_pointer_style(style);
    rig.host->sync_host_drawing();
  }
  EXPECT_EQ(hidden, (std::vector<bool>{true, true, false}));
}

TEST(OverlayWindows, ANativePointerReplacesThePointerPagesOfTheDisplaysItCovers) {
  std::mutex mu;
  std::vector<std::size_t> starts;
  int stops = 0;
  std::vector<std::string> controls;
  std::atomic<bool> native{true};
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    c.start_native_pointer = [&](const SourceSet& displays) {
      std::lock_guard lock(mu);
      starts.push_back(displays.size());
      return native.load();
    };
    c.stop_native_pointer = [&] {
      std::lock_guard lock(mu);
      ++stops;
    };
    c.native_pointer_control = [&](const json::Value& control) {
      std::lock_guard lock(mu);
      controls.push_back(control.dump());
    };
  });
  const std::string pointer_page = "overlay-pointer:" + display_id("DP-1");
  (void)rig.hub->area<HostDrawing>().set_pointer_style("laser");
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle(
      [&] { return rig.memory->memory_window("overlay:" + display_id("DP-2")) != nullptr; }));
  EXPECT_FALSE(rig.memory->memory_window(pointer_page));
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back(), 2u);
  }
  // A start that answers false keeps the pages drawing.
  native = false;
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window(pointer_page) != nullptr; }));
  rig.host->emit_overlay_control(json::Value{{"kind", "pointer"}, {"pointer", "aim"}});
  (void)rig.hub->area<HostDrawing>().set_pointer_style("os");
  rig.host->refresh_overlay_sources();
  ASSERT_TRUE(rig.settle([&] {
    std::lock_guard lock(mu);
    return stops > 0;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(controls, std::vector<std::string>{R"({"kind":"pointer","pointer":"aim"})"});
}

TEST(CropWindows, ASelectionTakenInOneCropWindowDeselectsEveryOther) {
  HostRig rig;
  for (const char* label : {"crop:display:1", "crop:display:2", "crop:", "cropper", "overlay:x"}) {
    shell::WindowOptions o;
    o.label = label;
    ASSERT_TRUE(rig.memory->create_window(o).ok());
  }
  rig.host->deselect_other_crop_windows("crop:display:1");
  rig.memory->run_pending();
  std::vector<std::string> told;
  for (const auto& e : rig.memory->delivered()) {
    if (e.event == "crop:deselect") {
      EXPECT_EQ(e.payload_json, "null");
      told.push_back(e.label.value_or(""));
    }
  }
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"crop:", "crop:display:2"}));
}

TEST(AttachTargets, APullPokesTheWatcherDropsTheCacheAndReadsAfresh) {
  HostRig rig;
  std::vector<std::string> calls;
  wiring::ScopedFill poke(slots::poke_arrangement_watcher, [&] { calls.push_back("poke"); });
  wiring::ScopedFill forget(slots::forget_attach_cache, [&](std::string_view source) {
    calls.push_back("forget " + std::string(source));
  });
  wiring::ScopedFill read(
      slots::read_attach_window,
      [&](std::string_view source, bool fresh) -> std::optional<AttachWindowRead> {
        calls.push_back("read " + std::string(source) + (fresh ? " fresh" : ""));
        if (source != display_id("DP-2")) return std::nullopt;
        return AttachWindowRead{json::Value{{"id", "root"}}, true};
      });
  const std::string right = display_id("DP-2");
  EXPECT_EQ(rig.host->pull_attach_targets(right).dump(),
            R"({"captureRect":[1920.0,0.0,1280.0,1024.0],"root":{"id":"root"},"axReady":true})");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"poke", "forget " + right, "read " + right + " fresh"}));
  EXPECT_EQ(rig.host->pull_attach_targets("window:424242").dump(),
            R"({"captureRect":null,"root":null,"axReady":false})");
}

TEST(AttachTargets, WithoutTheWindowAttachAreaThereIsNoTreeYet) {
  HostRig rig;
  EXPECT_EQ(rig.host->pull_attach_targets(display_id("DP-1")).dump(),
            R"({"captureRect":[0.0,0.0,1920.0,1080.0],"root":null,"axReady":false})");
}

// A HUD shell that lets every following panel move and notes what it was asked.
struct FakePanels : HudPanels {
  std::vector<HudWindowState> states;
  std::size_t dragging = 0;
  std::vector<std::string> moves;
  std::atomic<int> refreshed = 0;
  std::vector<HudWindowState> window_states() override { return states; }
  bool pointer_beyond_panel_display(const std::string&, double, double) override { return true; }
  void move_panel_to_display(const std::string& label, const std::string& display) override {
    moves.push_back(label + " -> " + display);
  }
  std::size_t drag_following_count() override { return dragging; }
  void refresh_controls_hud() override { ++refreshed; }
};

TEST(OverlayPoller, DrawingAndFollowingPanelsGoWithThePointerFromDisplayToDisplay) {
  HostRig rig(2.0);
  const std::string left = display_id("DP-1");
  const std::string right = display_id("DP-2");
  auto panels = std::make_shared<FakePanels>();
  panels->states = {
      {"hud:a", PanelFollow::drawing}, {"hud:b", PanelFollow::always}, {"hud:c", PanelFollow::off}};
  wiring::ScopedFill hud(slots::hud_panels, [&] { return std::shared_ptr<HudPanels>(panels); });
  SurfaceHost::PollerState state;

  // Drawing off: only the panel that always follows moves, and nothing is drawn on.
  rig.stacking->set_pointer(platform::PointerSpot{100, 50});
  EXPECT_EQ(rig.host->poller_turn(state), 150ms);
  EXPECT_EQ(panels->moves, (std::vector<std::string>{"hud:b -> " + left}));
  EXPECT_FALSE(rig.hub->area<HostDrawing>().source());

  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(rig.settle([&] { return rig.host->overlay_sources().size() == 2; }));
  // The controls HUD hears of the new tool.
  const int tool_told = panels->refreshed;
  EXPECT_EQ(tool_told, 1);
  state.last_sync = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.host->poller_turn(state), 33ms);
  EXPECT_EQ(rig.hub->area<HostDrawing>().source(), left);
  EXPECT_EQ(panels->refreshed, tool_told + 1);
  EXPECT_EQ(panels->moves, (std::vector<std::string>{"hud:b -> " + left, "hud:a -> " + left}));
  rig.memory->run_pending();
  EXPECT_EQ(count_events(rig, "overlay:" + left, "overlay:pointer", R"({"x":100.0,"y":50.0})"), 1);

  // Over to the right display, at twice the scale: the left one's marks go.
  rig.stacking->set_pointer(platform::PointerSpot{2000, 50});
  EXPECT_EQ(rig.host->poller_turn(state), 33ms);
  (void)rig.host->poller_turn(state);
  rig.memory->run_pending();
  EXPECT_EQ(rig.hub->area<HostDrawing>().source(), right);
  EXPECT_EQ(panels->refreshed, tool_told + 2);
  EXPECT_EQ(panels->moves.size(), 4u);
  EXPECT_EQ(count_events(rig, "overlay:" + left, "overlay:pointer", "null"), 1);
  EXPECT_EQ(count_events(rig, "overlay-grid:" + left, "overlay-grid:cursor", R"({"x":-1,"y":-1})"),
            1);
  // Two turns with the pointer still: each page is told the mark once.
  EXPECT_EQ(count_events(rig, "overlay:" + right, "overlay:pointer", R"({"x":40.0,"y":25.0})"), 1);
  EXPECT_EQ(
      count_events(rig, "overlay-grid:" + right, "overlay-grid:cursor", R"({"x":40.0,"y":25.0})"),
      1);
  // The pointer moves: the new mark is told.
  rig.stacking->set_pointer(platform::PointerSpot{2002, 50});
  (void)rig.host->poller_turn(state);
  rig.memory->run_pending();
  EXPECT_EQ(count_events(rig, "overlay:" + right, "overlay:pointer", R"({"x":41.0,"y":25.0})"), 1);

  // The pointer at rest: the turns read nothing more of the settings and tell nothing; the
  // grid's switch is read again on its notice.
  const std::size_t told_before = rig.memory->delivered().size();
  ASSERT_TRUE(rig.hub->settings().set_cursor_grid(false).ok());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.host->poller_turn(state), 33ms);
  rig.memory->run_pending();
  EXPECT_EQ(rig.memory->delivered().size(), told_before);
  rig.host->note_cursor_grid_changed();
  (void)rig.host->poller_turn(state);
  rig.memory->run_pending();
  EXPECT_EQ(count_events(rig, "overlay-grid:" + right, "overlay-grid:cursor", R"({"x":-1,"y":-1})"),
            1);

  // The tool "none": no pointer position, the grid mark hidden.
  rig.host->apply_draw_tool("none");
  (void)rig.host->poller_turn(state);
  rig.memory->run_pending();
  EXPECT_EQ(count_events(rig, "overlay:" + right, "overlay:pointer", "null"), 1);

  // Drawing off again: a panel that follows only while drawing is forgotten, so it moves
  // at once when drawing comes back.
  rig.hub->area<HostDrawing>().stop();
  EXPECT_EQ(rig.host->poller_turn(state), 150ms);
  panels->dragging = 1;
  EXPECT_EQ(rig.host->poller_turn(state), 33ms);
  panels->states = {{"hud:a", PanelFollow::drawing}};
  EXPECT_EQ(rig.host->poller_turn(state), 200ms);
  EXPECT_EQ(panels->moves.size(), 4u);
}

// A pointer signal that notes how long each wait was allowed to last.
class NotedSignal : public platform::DesktopSignal {
 public:
  Woken wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    waits_.push_back(timeout);
    cv_.wait_for(lock, timeout, [&] { return moved_ || interrupted_; });
    const Woken out = moved_ ? Woken::changed : Woken::quiet;
    moved_ = interrupted_ = false;
    return out;
  }
  void interrupt() override {
    {
      std::lock_guard lock(mu_);
      interrupted_ = true;
    }
    cv_.notify_all();
  }
  void move() {
    {
      std::lock_guard lock(mu_);
      moved_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::chrono::milliseconds> waits_;
  bool moved_ = false, interrupted_ = false;
};

// The poller on its thread, with the pointer at rest: with drawing off and only a panel that
// always follows, it sleeps on the pointer's signal until the resting sync is due (a move
// wakes it, and it sleeps so again), not reading the pointer on a clock; with drawing on it
// reads a resting pointer often.
TEST(OverlayPoller, WithDrawingOffARestingPointerLeavesItAsleepUntilThePointerMoves) {
  auto signal = std::make_shared<NotedSignal>();
  HostRig rig(1.0, [&](SurfaceHostConfig& c) {
    c.start_poller = true;
    c.pointer_signal = [signal] { return std::shared_ptr<platform::DesktopSignal>(signal); };
  });
  auto panels = std::make_shared<FakePanels>();
  panels->states = {{"hud", PanelFollow::always}};
  wiring::ScopedFill hud(slots::hud_panels, [&] { return std::shared_ptr<HudPanels>(panels); });
  rig.host->refresh_overlay_sources();
  const auto waited = [&](std::size_t n) {
    return testkit::wait_for([&] { return signal->waits().size() >= n; }, 10s);
  };
  ASSERT_TRUE(waited(1)) << "the poller never slept on the pointer's signal";
  EXPECT_EQ(signal->waits()[0], 5000ms);
  signal->move();
  ASSERT_TRUE(waited(2));
  EXPECT_EQ(signal->waits()[1], 5000ms);

  rig.host->apply_draw_tool("pen");
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto w = signal->waits();
        return std::find(w.begin(), w.end(), 150ms) != w.end();
      },
      10s));
}

}  // namespace
}  // namespace orvane::surface

#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "hub/settings/settings.hpp"
#include "surface/bodies.hpp"

namespace orvane::surface {
namespace {

// The host drawing commands as the pages call them, over the rig's host and Hub: the state
// each leaves, the overlay controls each sends and whether "drawing:changed" goes out.
struct CommandRig : HostRig {
  CommandRig() {
    install_surface_commands(*calls.bodies);
    calls.state->manage(commands::shared::hub, hub);
    calls.state->manage(commands::shared::surface_host, host);
  }
  // Calls the command; answers the overlay controls sent to the left display's overlay
  // window (once it exists) and the names of the Hub's events, each since the last call.
  std::pair<std::vector<std::string>, std::vector<std::string>> call(const char* name,
                                                                     const char* args = "{}") {
    const auto reply = calls.call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
    EXPECT_EQ(reply.body, "null") << name;
    memory->run_pending();
    std::vector<std::string> controls;
    const auto delivered = memory->delivered();
    for (std::size_t i = seen; i < delivered.size(); ++i) {
      const auto& e = delivered[i];
      if (e.label == "overlay:" + display_id("DP-1") && e.event == "overlay:control") {
        controls.push_back(e.payload_json);
      }
    }
    seen = delivered.size();
    std::vector<std::string> events;
    for (const auto& e : harness.sink->take()) events.push_back(e.name + " " + e.payload);
    return {controls, events};
  }
  HostDrawing& d() { return hub->area<HostDrawing>(); }
  commands::testing::Calls calls;
  std::size_t seen = 0;
};

TEST(HostDrawingCommands, OnOffTogglesAndPointerStylesMoveTheStateAndTellTheOverlays) {
  CommandRig rig;
  const std::string left = display_id("DP-1");
  using Strings = std::vector<std::string>;
  const std::string changed = R"(drawing:changed {"enabled":false})";
  // Off: switching off still clears the source and announces.
  (void)rig.d().set_source("display:77");
  auto [c0, e0] = rig.call("set_host_drawing", R"({"on": false})");
  EXPECT_EQ(rig.d().source(), std::nullopt);
  EXPECT_EQ(e0, Strings{changed});
  EXPECT_TRUE(c0.empty());

  // On over the left display: the pen, that display, the tool to the overlays.
  (void)rig.call("set_host_drawing", R"({"on": true})");
  ASSERT_TRUE(rig.settle([&] { return rig.memory->memory_window("overlay:" + left) != nullptr; }));
  EXPECT_EQ(rig.d().state(), HostDrawState::drawing);
  EXPECT_EQ(rig.d().tool(), "pen");
  EXPECT_EQ(rig.d().source(), left);

  // Again while drawing with another tool: the pen once more, announced again.
  (void)rig.d().set_tool("highlighter");
  auto [c1, e1] = rig.call("set_host_drawing", R"({"on": true})");
  EXPECT_EQ(rig.d().tool(), "pen");
  EXPECT_EQ(c1, Strings{R"({"kind":"tool","tool":"pen"})"});
  EXPECT_EQ(e1, Strings{changed});

  // A pointer over no listed display keeps the source.
  rig.stacking->set_pointer(platform::PointerSpot{-5000, -5000});
  (void)rig.d().set_source("display:77");
  (void)rig.call("set_host_drawing", R"({"on": true})");
  EXPECT_EQ(rig.d().source(), "display:77");
  rig.stacking->set_pointer(platform::PointerSpot{100, 100});

  // An effect puts the tool down: the pointer first, then the tool "none".
  auto [c2, e2] = rig.call("set_draw_pointer", R"({"pointer": "laser"})");
  EXPECT_EQ(
      c2, (Strings{R"({"kind":"pointer","pointer":"laser"})", R"({"kind":"tool","tool":"none"})"}));
  EXPECT_TRUE(e2.empty());
  EXPECT_EQ(rig.d().state(), HostDrawState::idle);
  // The same style again, or a name that is none, changes nothing and sends nothing.
  EXPECT_EQ(rig.call("set_draw_pointer", R"({"pointer": "laser"})").first, Strings{});
  EXPECT_EQ(rig.d().pointer_style(), "laser");

  // The pen toggle from idle: the pen, one control, no announcement.
  auto [c3, e3] = rig.call("toggle_host_drawing");
  EXPECT_EQ(rig.d().state(), HostDrawState::drawing);
  EXPECT_EQ(c3, Strings{R"({"kind":"tool","tool":"pen"})"});
  EXPECT_TRUE(e3.empty());
  // ... and from drawing it ends drawing.
  auto [c4, e4] = rig.call("toggle_host_drawing");
  EXPECT_EQ(rig.d().state(), HostDrawState::off);
  EXPECT_EQ(e4, Strings{changed});
  EXPECT_TRUE(c4.empty());

  // Closing also takes the style back to the system pointer; discarding keeps it.
  (void)rig.call("set_host_drawing", R"({"on": true})");
  (void)rig.call("close_host_drawing");
  EXPECT_EQ(rig.d().pointer_style(), "os");
  EXPECT_EQ(rig.d().state(), HostDrawState::off);
  (void)rig.d().set_pointer_style("arrowhead");
  (void)rig.call("set_host_drawing", R"({"on": true})");
  auto [c5, e5] = rig.call("discard_host_drawing");
  EXPECT_EQ(rig.d().state(), HostDrawState::off);
  EXPECT_EQ(rig.d().pointer_style(), "arrowhead");
  // The clear and the end each announce.
  EXPECT_EQ(e5, (Strings{changed, changed}));

  // The tray's draw item: from idle it ends drawing.
  (void)rig.d().set_tool("none");
  ASSERT_EQ(rig.d().state(), HostDrawState::off);
  rig.host->toggle_host_drawing_on_off();
  EXPECT_EQ(rig.d().state(), HostDrawState::drawing);
  (void)rig.d().set_tool("none");
  ASSERT_EQ(rig.d().state(), HostDrawState::idle);
  rig.host->toggle_host_drawing_on_off();
  EXPECT_EQ(rig.d().state(), HostDrawState::off);

  // A missing argument fails before anything runs.
  const auto bad = rig.calls.call("set_host_drawing", "{}");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(rig.d().state(), HostDrawState::off);
}

TEST(HostDrawingCommands, TheCursorGridSwitchIsStoredAnnouncedAndRefreshesTheOverlays) {
  CommandRig rig;
  // Drawing was switched on behind the host's back: only a refresh brings the windows.
  rig.d().start();
  auto [controls, events] = rig.call("set_cursor_grid", R"({"on": false})");
  EXPECT_EQ(events, std::vector<std::string>{R"(cursor-grid:changed {"on":false})"});
  EXPECT_EQ(rig.hub->settings().cursor_grid(), false);
  const std::string grid = "overlay-grid:" + display_id("DP-1");
  EXPECT_TRUE(rig.settle([&] { return rig.memory->memory_window(grid) != nullptr; }));
  const auto bad = rig.calls.call("set_cursor_grid", "{}");
  EXPECT_EQ(commands::testing::error_of(bad),
            "invalid args `on` for command `set_cursor_grid`: command set_cursor_grid missing "
            "required key on");
}

}  // namespace
}  // namespace orvane::surface
