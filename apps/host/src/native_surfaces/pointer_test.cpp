#include <future>

#include <gtest/gtest.h>

#include "commands/test_support.hpp"
#include "hub/test_support.hpp"
#include "native_surfaces/commands.hpp"
#include "native_surfaces/export_pointer.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "native_surfaces/pointer_plugins_memory.hpp"
#include "native_surfaces/pointer_plugins_runtime.hpp"
#include "native_surfaces/pointer_render.hpp"
#include "native_surfaces/pointer_surface.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::native_surfaces {
namespace {

namespace pm = pointer_message;

MousePayload move_to(double x, double y) {
  MousePayload p;
  p.kind = "move";
  p.x = x;
  p.y = y;
  return p;
}

DiscoveredCursor cursor(std::string reference) {
  DiscoveredCursor c;
  c.reference = std::move(reference);
  return c;
}

// The render thread's state machine driven by hand, with a clock the test sets.
struct PointerDriven {
  std::shared_ptr<MemoryPointerPlugins> plugins = std::make_shared<MemoryPointerPlugins>();
  std::shared_ptr<PointerFeedSets> sets = std::make_shared<PointerFeedSets>();
  std::vector<PointerFrameJob> frames;
  std::vector<std::string> erased;
  int exclusion_jobs = 0;
  std::unique_ptr<PointerRenderer> renderer;

  explicit PointerDriven(std::string style = "laser", std::vector<DiscoveredCursor> found = {},
                         std::optional<PluginsRoot> root = std::nullopt) {
    plugins->shared->found = std::move(found);
    PointerPosts posts;
    posts.present = [this](PointerFrameJob j) {
      frames.push_back(std::move(j));
      return true;
    };
    posts.erase = [this](const std::string& s) {
      erased.push_back(s);
      return true;
    };
    posts.capture_exclusion = [this] {
      ++exclusion_jobs;
      return true;
    };
    renderer = std::make_unique<PointerRenderer>(
        PointerRenderInputs{plugins, std::move(root), "", {}, std::move(style), ""}, sets,
        std::move(posts));
  }
  void place(double scale = 1, double t = 0) {
    renderer->handle(pm::Displays{{{"display:1", {0, 0, 800 * scale, 600 * scale, scale}},
                                   {"display:2", {800, 0, 800, 600, 1}}}},
                     t);
  }
  void mouse(const std::string& source, std::optional<MousePayload> p, double t) {
    renderer->handle(pm::Mouse{source, std::move(p)}, t);
  }
  void presented() {
    for (auto& f : frames) f.in_flight->store(false);
  }
  // What the surface's exclusion job does: the backdrop displays become the excluded ones.
  void exclude_backdrop() {
    auto copy = sets->backdrop_copy();
    std::lock_guard lock(sets->excluded_mu);
    sets->excluded = copy;
  }
};

// The program's pointer plugins over the fixture plugin folders: the disc cursor is found,
// loaded and painted by the render thread's state machine.
TEST(PointerRenderer, TheRuntimePluginsPaintTheFixtureDiscWhereThePointerIs) {
  auto plugins = std::make_shared<RuntimePointerPlugins>();
  const PluginsRoot root{std::filesystem::path(ORVANE_POINTER_FIXTURES), 0};
  const auto found = plugins->discover({root});
  ASSERT_GE(found.size(), 4u);
  EXPECT_EQ(found[0].reference, "fixture/disc");
  EXPECT_FALSE(plugins->feeds_supported());  // no feed starter handed in
  std::vector<PointerFrameJob> frames;
  PointerPosts posts;
  posts.present = [&](PointerFrameJob j) {
    frames.push_back(std::move(j));
    return true;
  };
  PointerRenderer renderer(PointerRenderInputs{plugins, root, "", {"hostile"}, "fixture/disc", ""},
                           std::make_shared<PointerFeedSets>(), std::move(posts));
  EXPECT_EQ(renderer.loaded_cursors(), 4u);  // the hostile plugin is disabled
  renderer.handle(pm::Displays{{{"display:1", {0, 0, 800, 600, 1}}}}, 0);
  renderer.handle(pm::Mouse{"display:1", move_to(300, 200)}, 0.01);
  renderer.pass(0.01);
  ASSERT_EQ(frames.size(), 1u);
  const LayerFrame& f = frames[0].frame;
  ASSERT_LE(f.x, 300);
  ASSERT_LE(f.y, 200);
  const std::size_t at =
      (std::size_t(200 - f.y) * std::size_t(f.width) + std::size_t(300 - f.x)) * 4;
  EXPECT_EQ((*f.pixels)[at], 0x60);  // BGRA
  EXPECT_EQ((*f.pixels)[at + 1], 0xc0);
  EXPECT_EQ((*f.pixels)[at + 2], 0x20);
  EXPECT_EQ((*f.pixels)[at + 3], 255);
  // The sprite renderer draws the same cursor.
  auto tiles = plugins->tiles("fixture/disc", "");
  tiles->set_cursors(found);
  const SpriteImage sprite = tiles->render_sprite(50, 50, 1, 1, 0);
  const std::size_t mid =
      (std::size_t(50 - sprite.y) * sprite.side + std::size_t(50 - sprite.x)) * 4;
  EXPECT_EQ(sprite.rgba[mid], 0x20);
  EXPECT_EQ(sprite.rgba[mid + 3], 255);
}

TEST(PointerRenderer, ALiveHistoryNeverGrowsPastItsCap) {
  PointerDriven d;
  d.place();
  for (std::size_t i = 0; i < pointer::kMaxLiveEvents + 5; ++i)
    d.mouse("display:2", move_to(double(i % 700), 10), 0.001);
  EXPECT_EQ(d.renderer->display("display:2")->history.events().size(), pointer::kMaxLiveEvents);
}

TEST(PointerRenderer, PaintsOnMouseEventsOneSpriteInFlightAndErasesOnce) {
  PointerDriven d;
  d.place(2);
  d.renderer->pass(0.0);
  EXPECT_TRUE(d.frames.empty());  // no pointer yet
  d.mouse("display:1", move_to(100, 50), 0.01);
  d.renderer->pass(0.01);
  ASSERT_EQ(d.frames.size(), 1u);
  const auto& f = d.frames[0];
  EXPECT_EQ(f.source, "display:1");
  EXPECT_EQ(f.frame.x, 92);
  EXPECT_EQ(f.frame.width, 32);  // at the display's scale
  ASSERT_EQ(f.frame.pixels->size(), 32u * 32 * 4);
  EXPECT_EQ((*f.frame.pixels)[3], 255);
  // In flight: moves wait, and are painted once the job ran.
  d.mouse("display:1", move_to(110, 50), 0.02);
  d.renderer->pass(0.02);
  EXPECT_EQ(d.frames.size(), 1u);
  d.presented();
  d.renderer->pass(0.03);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[1].frame.x, 102);
  d.presented();
  // Recent motion keeps repainting; a still pointer after 0.6 s paints nothing.
  d.renderer->pass(0.5);
  EXPECT_EQ(d.frames.size(), 3u);
  d.presented();
  d.renderer->pass(2.0);
  d.renderer->pass(2.1);
  EXPECT_EQ(d.frames.size(), 3u);
  // The pointer leaves: one erasure, then nothing.
  d.mouse("display:1", std::nullopt, 2.2);
  d.renderer->pass(2.2);
  d.renderer->pass(2.3);
  EXPECT_EQ(d.erased, std::vector<std::string>{"display:1"});
  EXPECT_EQ(d.frames.size(), 3u);
  d.mouse("display:9", move_to(1, 1), 2.4);  // no such display: ignored
  EXPECT_EQ(d.renderer->display("display:9"), nullptr);
}

// A pointer at rest is painted again once when how it looks changes (style, colour, plugin
// values, plugins switched off), and not again until something else changes.
TEST(PointerRenderer, ARestingPointerIsPaintedAgainWhenItsLookChanges) {
  PointerDriven d;
  d.place();
  d.mouse("display:1", move_to(100, 50), 0);
  d.renderer->pass(0);
  d.presented();
  d.renderer->pass(2.0);
  ASSERT_EQ(d.frames.size(), 1u);  // at rest: nothing more
  double t = 2.0;
  std::size_t painted = 1;
  for (PointerMessage change : {PointerMessage(pm::Pointer{"aim"}), PointerMessage(pm::Color{"#00ff00"}),
                                PointerMessage(pm::Values{{{"glow/ring", json::Value(3)}}}),
                                PointerMessage(pm::Disabled{{"glow"}})}) {
    t += 1;
    d.renderer->handle(std::move(change), t);
    d.renderer->pass(t);
    EXPECT_EQ(d.frames.size(), ++painted) << "at " << t;
    d.presented();
    d.renderer->pass(t + 0.5);
    EXPECT_EQ(d.frames.size(), painted) << "at " << t + 0.5;
  }
}

TEST(PointerRenderer, DisplaysKeepUnchangedStatesAndRebuildChangedOnes) {
  PointerDriven d;
  d.place();
  d.mouse("display:1", move_to(1, 1), 0);
  d.mouse("display:2", move_to(2, 2), 0);
  d.place(1, 0.1);
  EXPECT_TRUE(d.renderer->display("display:1")->pointer);
  d.place(1.5, 0.2);  // display:1's scale changed
  EXPECT_FALSE(d.renderer->display("display:1")->pointer);
  EXPECT_EQ(d.renderer->display("display:1")->logical_w, 800);
  EXPECT_TRUE(d.renderer->display("display:2")->pointer);
  d.renderer->handle(pm::Displays{}, 0.3);
  EXPECT_EQ(d.renderer->display("display:2"), nullptr);
}

TEST(PointerRenderer, StyleColourValuesAndDisabledReachTheRenderer) {
  PointerDriven d("laser", {cursor("glow/ring"), cursor("spark/star")}, PluginsRoot{"/p", 1});
  EXPECT_EQ(d.renderer->loaded_cursors(), 2u);
  d.renderer->handle(pm::Pointer{"aim"}, 0);
  d.renderer->handle(pm::Color{"#ff0000"}, 0);
  d.renderer->handle(pm::Values{{{"glow/ring", json::Value(3)}}}, 0);
  d.renderer->handle(pm::Disabled{{"glow"}}, 0);
  {
    std::lock_guard lock(d.plugins->shared->mu);
    EXPECT_EQ(d.plugins->shared->last_style, "aim");
    EXPECT_EQ(d.plugins->shared->last_color, "#ff0000");
    EXPECT_EQ(d.plugins->shared->last_values.size(), 1u);
    EXPECT_EQ(d.plugins->shared->loaded, std::vector<std::string>{"spark/star"});
    // The folders changed on disk: the next pass loads them again, still without "glow".
    d.plugins->shared->next_poll =
        std::vector<DiscoveredCursor>{cursor("glow/ring"), cursor("new/one"), cursor("x/y")};
  }
  d.renderer->pass(0.1);
  EXPECT_EQ(d.renderer->loaded_cursors(), 2u);
  EXPECT_FALSE(d.renderer->handle(pm::Stop{}, 0.2));
}

TEST(PointerRenderer, AFeedStartsOnlyAfterTheWindowLeftCaptureLingersAndIsGated) {
  PointerDriven d("glow/ring", {cursor("glow/ring")}, PluginsRoot{"/p", 0});
  d.plugins->shared->wants_backdrop.insert("glow/ring");
  d.place();
  d.mouse("display:1", move_to(10, 10), 0);
  d.renderer->pass(0);
  // The display wants a feed at once, the feed waits for the exclusion.
  EXPECT_EQ(d.sets->backdrop_copy(), std::set<std::string>{"display:1"});
  EXPECT_EQ(d.exclusion_jobs, 1);
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::none);
  // No feeds on this machine: the failure holds starts back for 5 s.
  d.exclude_backdrop();
  d.renderer->pass(0.1);
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::none);
  d.plugins->shared->feeds = true;
  d.renderer->pass(5.1);
  EXPECT_TRUE(d.plugins->shared->feed_starts.empty());
  d.renderer->pass(5.2);
  EXPECT_EQ(d.plugins->shared->feed_starts, std::vector<std::string>{"display:1"});
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::running);
  // A new feed frame repaints with the frame as backdrop.
  d.presented();
  d.plugins->shared->feed_frame = 7;
  const auto painted = d.frames.size();
  d.renderer->pass(9.0);
  EXPECT_EQ(d.frames.size(), painted + 1);
  EXPECT_TRUE(d.plugins->shared->last_paint_had_backdrop);
  // The pointer leaves: the feed lingers 3 s, unless it comes back in between.
  d.mouse("display:1", std::nullopt, 10);
  d.renderer->pass(10);
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::stopping);
  d.mouse("display:1", move_to(10, 10), 12);
  d.renderer->pass(12);
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::running);
  d.mouse("display:1", std::nullopt, 13);
  d.renderer->pass(13);
  d.renderer->pass(16);
  EXPECT_EQ(d.plugins->shared->feeds_alive, 1);
  d.renderer->pass(16.1);
  EXPECT_EQ(d.renderer->display("display:1")->feed_state, PointerRenderer::FeedState::none);
  EXPECT_EQ(d.plugins->shared->feeds_alive, 0);
  d.renderer->pass(16.2);
  EXPECT_TRUE(d.sets->backdrop_copy().empty());
  EXPECT_EQ(d.exclusion_jobs, 2);
}

TEST(PointerPayload, ReadsObjectsAndArraysAndRefusesMissingFields) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"kind":"move","x":1,"y":2.5})", true},
      {R"({"kind":"down","x":1,"y":2,"button":"primary","clicks":2,"mods":["shift"]})", true},
      {R"(["move",1,2,null,null,0.5,-1,[],12.0])", true},
      {R"({"x":1,"y":2})", false},
      {R"({"kind":"move","x":"1","y":2})", false},
      {R"({"kind":"move","x":1,"y":2,"clicks":1.5})", false},
      {R"(["move",1])", false},
      {"7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_mouse_payload(json::parse(c.text).value()).has_value(), c.reads) << c.text;
  }
  const auto p = read_mouse_payload(json::parse(R"(["up",3,4,"middle",1])").value());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->button, "middle");
  EXPECT_EQ(p->clicks, 1);
  PointerHistory h;
  h.push(pointer_event_of(move_to(0, 0), 2));
  h.push(pointer_event_of(move_to(0, 0), 1));
  EXPECT_EQ(h.events()[1].at_secs, 2);
  auto down =
      *read_mouse_payload(json::parse(R"(["down",3,4,"primary",2,null,null,["shift"]])").value());
  const PointerEvent e = pointer_event_of(std::move(down), 5);
  EXPECT_EQ(std::tie(e.kind, e.x, e.y, e.at_secs, e.by),
            std::make_tuple("down", 3.0, 4.0, 5.0, std::uint8_t(0)));
  EXPECT_EQ(e.button, "primary");
  EXPECT_EQ(e.clicks, 2u);
  EXPECT_EQ(e.mods, std::vector<std::string>{"shift"});
  auto kept =
      drop_disabled_cursors({cursor("a/1"), cursor("b/1"), cursor("a"), cursor("ab/1")}, {"a"});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].reference, "b/1");
  EXPECT_EQ(kept[1].reference, "ab/1");
}

// ---- the surface ----

struct PointerFixture {
  std::shared_ptr<platform::MemoryNativeWindows> windows =
      std::make_shared<platform::MemoryNativeWindows>();
  std::shared_ptr<MemoryPointerPlugins> plugins = std::make_shared<MemoryPointerPlugins>();
  std::shared_ptr<std::atomic<bool>> shared_running = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<std::uint32_t, bool>> exclusions;
  std::mutex mu;
  std::shared_ptr<PointerSurface> surface;
  explicit PointerFixture(bool with_plugins = true) {
    PointerSurfaceConfig c;
    c.services.windows = windows;
    c.services.run_on_main = [](base::stall::JobName, std::function<void()> job) {
      job();
      return true;
    };
    c.services.exclude_from_capture = [this](std::uint32_t w, bool on) {
      std::lock_guard lock(mu);
      exclusions.emplace_back(w, on);
    };
    if (with_plugins) c.plugins = [p = plugins] { return p; };
    c.overlay_pointer_payload = [] {
      return json::parse(R"({"pointer":"laser","style":{"color":"#123456"}})").value();
    };
    c.shared_source_running = [r = shared_running](std::string_view) { return r->load(); };
    surface = std::make_shared<PointerSurface>(std::move(c));
  }
  ~PointerFixture() { surface->stop(); }
};

const InkRects kTwo{{"display:1", {0, 0, 800, 600}}, {"display:2", {800, 0, 800, 600}}};

TEST(PointerSurface, StartAnswersWhetherEveryDisplayGotAWindow) {
  PointerFixture f;
  EXPECT_FALSE(f.surface->start({}));
  EXPECT_EQ(f.surface->windows_made(), 0u);
  EXPECT_TRUE(f.surface->start(kTwo));
  const auto first = f.windows->live();
  ASSERT_EQ(first.size(), 2u);
  // Counted once the displays take mouse events, for the pointer HUD to hand them the place
  // of a pointer at rest.
  EXPECT_EQ(f.surface->windows_made(), 2u);
  EXPECT_TRUE(f.surface->mouse_event("display:2", std::nullopt));
  EXPECT_TRUE(f.surface->start(kTwo));  // the same displays: no new window
  EXPECT_EQ(f.windows->live(), first);
  EXPECT_EQ(f.surface->windows_made(), 2u);
  auto moved = kTwo;
  moved["display:2"].height = 500;
  EXPECT_TRUE(f.surface->start(moved));
  EXPECT_EQ(f.surface->windows_made(), 3u);
  const auto live = f.windows->live();
  EXPECT_EQ(std::count(live.begin(), live.end(), first[0]), 1);
  EXPECT_EQ(std::count(live.begin(), live.end(), first[1]), 0);
  EXPECT_EQ(f.surface->window_of("display:2"), live.back());
  f.windows->fail_creations(1);
  EXPECT_FALSE(f.surface->start({{"display:3", {0, 0, 10, 10}}, {"display:1", {0, 0, 800, 600}}}));
  EXPECT_TRUE(f.windows->live().empty());
  EXPECT_FALSE(f.surface->running());
  EXPECT_FALSE(f.surface->mouse_event("display:1", std::nullopt));
  // Without a cursor renderer nothing starts and no window is made.
  PointerFixture bare(false);
  EXPECT_FALSE(bare.surface->start(kTwo));
  EXPECT_TRUE(bare.windows->creations().empty());
}

TEST(PointerSurface, MouseEventsReachTheWindowAndPresentingClearsInFlight) {
  PointerFixture f;
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  EXPECT_FALSE(f.surface->mouse_event("display:7", std::nullopt));
  EXPECT_TRUE(
      f.surface->mouse_event("display:1", json::parse(R"({"kind":"move","x":50,"y":40})").value()));
  const auto id = f.windows->live().at(0);
  const auto c = memory_style_color("laser");
  auto pixel = [&](int x, int y) {
    const auto shown = f.windows->shown(id);
    return shown.empty()
               ? std::array<int, 4>{-1, -1, -1, -1}
               : std::array<int, 4>{shown[(y * 200 + x) * 4], shown[(y * 200 + x) * 4 + 1],
                                    shown[(y * 200 + x) * 4 + 2], shown[(y * 200 + x) * 4 + 3]};
  };
  EXPECT_TRUE(testkit::wait_for([&] { return pixel(50, 40)[3] == 255; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(5)));
  EXPECT_EQ(pixel(50, 40)[0], c[0]);
  EXPECT_EQ(pixel(10, 10)[3], 0);
  // A payload that does not read takes the pointer off the display.
  EXPECT_TRUE(f.surface->mouse_event("display:1", json::Value("nonsense")));
  EXPECT_TRUE(testkit::wait_for([&] { return pixel(50, 40)[3] == 0; }, std::chrono::seconds(10),
                                std::chrono::milliseconds(5)));
  // A frame for a display without a window presents nothing and still clears its flag.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  f.surface->present_frame({"display:9", {}, flag});
  EXPECT_FALSE(flag->load());
}

TEST(PointerSurface, StyleControlsSendOnlyWhatTheyCarry) {
  struct Case {
    const char* control;
    const char* style;
    const char* color;
  };
  const Case cases[] = {
      {R"({"kind":"pointer","pointer":"aim"})", "aim", "#123456"},
      {R"({"kind":"pointer"})", "aim", "#123456"},
      {R"({"kind":"style","style":{"width":3}})", "aim", "#123456"},
      {R"({"kind":"styleSelection","style":{"color":"red"}})", "aim", "red"},
      {R"({"kind":"other","pointer":"laser"})", "aim", "red"},
  };
  PointerFixture f;
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  for (const auto& c : cases) {
    f.surface->apply_style_control(json::parse(c.control).value());
    EXPECT_TRUE(testkit::wait_for(
        [&] {
          std::lock_guard lock(f.plugins->shared->mu);
          return f.plugins->shared->last_style == c.style &&
                 f.plugins->shared->last_color == c.color;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(2)))
        << c.control;
  }
}

TEST(PointerSurface, WindowsLeaveCaptureWhileShared) {
  PointerFixture f;
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  const auto id = f.windows->live().at(0);
  auto last = [&] {
    std::lock_guard lock(f.mu);
    return f.exclusions.empty() ? std::pair<std::uint32_t, bool>{0, false} : f.exclusions.back();
  };
  f.shared_running->store(true);
  f.surface->sync_capture_exclusion();
  EXPECT_EQ(last(), (std::pair<std::uint32_t, bool>{id, true}));
  f.shared_running->store(false);
  f.surface->sync_capture_exclusion();
  EXPECT_EQ(last(), (std::pair<std::uint32_t, bool>{id, false}));
}

// Stopping never waits for the render thread: one still loading the plugin cursors ends by
// itself once they are loaded, and a surface started again meanwhile gets a thread of its own,
// with feed sets of its own: those of the thread let go of are not cleared under it.
TEST(PointerSurface, StopDoesNotWaitForARenderThreadStillLoadingCursors) {
  PointerFixture f;
  std::promise<void> release;
  {
    std::lock_guard lock(f.plugins->shared->mu);
    f.plugins->shared->hold_discovery = release.get_future().share();
  }
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  const std::shared_ptr<PointerFeedSets> first = f.surface->feed_sets();
  ASSERT_TRUE(first);
  {
    std::lock_guard lock(first->backdrop_mu);
    first->backdrop = {"display:1"};  // as the thread would after loading
  }
  const auto began = std::chrono::steady_clock::now();
  f.surface->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
  EXPECT_FALSE(f.surface->running());
  EXPECT_FALSE(f.surface->feed_sets());
  EXPECT_EQ(first->backdrop_copy(), std::set<std::string>{"display:1"});
  EXPECT_TRUE(f.windows->live().empty());
  EXPECT_EQ(f.plugins->shared->discoveries_ended.load(), 0);
  {
    std::lock_guard lock(f.plugins->shared->mu);
    f.plugins->shared->hold_discovery.reset();
  }
  release.set_value();
  EXPECT_TRUE(testkit::wait_for([&] { return f.plugins->shared->discoveries_ended.load() >= 1; },
                                std::chrono::seconds(10), std::chrono::milliseconds(2)));
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  const std::shared_ptr<PointerFeedSets> second = f.surface->feed_sets();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->backdrop_copy().empty());
  EXPECT_FALSE(second->is_excluded("display:1"));
  EXPECT_TRUE(f.surface->mouse_event("display:1", std::nullopt));
  EXPECT_TRUE(testkit::wait_for([&] { return f.plugins->shared->discoveries_ended.load() >= 2; },
                                std::chrono::seconds(10), std::chrono::milliseconds(2)));
}

TEST(PointerSurface, PluginCommandsReachARunningSurface) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  commands::testing::Calls calls;
  install_native_surface_commands(*calls.bodies);
  calls.state->manage("Hub", hub);
  PointerFixture f;
  install_pointer_surface(f.surface);
  ASSERT_TRUE(f.surface->start({{"display:1", {0, 0, 200, 100}}}));
  {
    std::lock_guard lock(f.plugins->shared->mu);
    f.plugins->shared->last_values = {{"x", json::Value(1)}};
  }
  EXPECT_EQ(calls.call("plugins_set_values", R"({"values":"not json"})").body, "null");
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        std::lock_guard lock(f.plugins->shared->mu);
        return f.plugins->shared->last_values.empty();
      },
      std::chrono::seconds(10), std::chrono::milliseconds(2)));
  EXPECT_EQ(pointer_config().values_text, "not json");
  install_pointer_surface(nullptr);
}

// The framed pointer record of a frame whose recording showed the system pointer names the
// kind "os": its tile draws nothing, since the overlay holds the system pointer's picture
// (TrackOverlayPainter.AFramedFrameDrawsItsPointerOnce); a drawn kind draws.
TEST(ExportPointer, AnOsRecordDrawsNothingOverTheFrame) {
  RuntimePointerPlugins plugins;
  auto tiles = plugins.tiles("", "");
  tiles->set_cursors(plugins.discover({}));
  for (const auto& [style, drawn] :
       std::vector<std::pair<std::string, bool>>{{"os", false}, {"laser", true}, {"aim", true}}) {
    ExportPointerRequest r;
    r.style = style;
    r.x = 32;
    r.y = 32;
    r.frame = {0, 0, 64, 64};
    r.pixels = ExportFramePixels{std::vector<std::uint8_t>(64 * 64 * 4, 0), 64, 64};
    r.frame_reply = std::make_shared<base::Queue<ExportFramePixels>>();
    paint_export_cursor_frame(*tiles, r);
    auto back = r.frame_reply->try_pop();
    ASSERT_TRUE(back) << style;
    std::size_t shown = 0;
    for (std::size_t i = 3; i < back->bgra.size(); i += 4) shown += back->bgra[i] != 0;
    EXPECT_EQ(shown > 0, drawn) << style << ": " << shown;
  }
}

// A backdrop cursor in an export: with a GPU device the two-step form asks for the crop
// under the tile and the cursor shows it around its disc; without one no crop is asked.
TEST(ExportPointer, ABackdropCursorIsHandedTheCropUnderItsTile) {
  RuntimePointerPlugins plugins;
  auto tiles = plugins.tiles("", "");
  tiles->set_cursors(plugins.discover({{std::filesystem::path(ORVANE_POINTER_FIXTURES), 0}}));
  ExportPointerRequest r;
  r.style = "fixture/wgsl-disc";
  r.x = 32;
  r.y = 32;
  r.frame = {0, 0, 64, 64};
  r.place_reply = std::make_shared<base::Queue<std::optional<ExportCursorPlace>>>();
  r.crop_pixels = std::make_shared<base::Queue<std::vector<std::uint8_t>>>();
  r.tile_reply = std::make_shared<base::Queue<std::optional<CursorTile>>>();
  const bool gpu = plugin_gpu() != nullptr;
  std::vector<std::uint8_t> blue;
  if (gpu) {
    blue.assign(std::size_t(24) * 24 * 4, 0);
    for (std::size_t i = 0; i < blue.size(); i += 4) blue[i] = 255, blue[i + 3] = 255;
  }
  r.crop_pixels->try_push(blue);
  paint_export_cursor_frame(*tiles, r);
  auto place = r.place_reply->try_pop();
  ASSERT_TRUE(place && *place);
  auto tile = r.tile_reply->try_pop();
  ASSERT_TRUE(tile && *tile);
  if (!gpu) {
    EXPECT_FALSE((*place)->crop);
    return;
  }
  ASSERT_TRUE((*place)->crop);
  EXPECT_EQ(*(*place)->crop, (std::array<std::int64_t, 4>{20, 20, 44, 44}));
  ASSERT_EQ((*tile)->width, 24);
  const auto& px = (*tile)->bgra;
  EXPECT_EQ(px[(12 * 24 + 12) * 4 + 1], 0xc0);  // the disc
  EXPECT_EQ(px[(1 * 24 + 1) * 4], 255);         // the crop around it, blue
  EXPECT_EQ(px[(1 * 24 + 1) * 4 + 3], 255);
}

TEST(ExportPointer, FramesComeBackWithTheCursorAndTheTwoStepFormAnswersInTurn) {
  MemoryPointerPlugins plugins;
  auto tiles = plugins.tiles("", "");
  ExportPointerRequest with_pixels;
  with_pixels.style = "laser";
  with_pixels.x = 10;
  with_pixels.y = 10;
  with_pixels.frame = {0, 0, 32, 32};
  with_pixels.pixels = ExportFramePixels{std::vector<std::uint8_t>(32 * 32 * 4, 0), 32, 32};
  with_pixels.frame_reply = std::make_shared<base::Queue<ExportFramePixels>>();
  paint_export_cursor_frame(*tiles, with_pixels);
  auto back = with_pixels.frame_reply->try_pop();
  ASSERT_TRUE(back);
  const auto c = memory_style_color("laser");
  EXPECT_EQ(back->bgra[(10 * 32 + 10) * 4], c[0]);
  EXPECT_EQ(back->bgra[(10 * 32 + 10) * 4 + 3], 255);
  EXPECT_EQ(back->bgra[(30 * 32 + 30) * 4 + 3], 0);

  ExportPointerRequest two_step;
  two_step.style = "laser";
  two_step.x = 10;
  two_step.y = 10;
  two_step.frame = {0, 0, 32, 32};
  two_step.place_reply = std::make_shared<base::Queue<std::optional<ExportCursorPlace>>>();
  two_step.crop_pixels = std::make_shared<base::Queue<std::vector<std::uint8_t>>>();
  two_step.tile_reply = std::make_shared<base::Queue<std::optional<CursorTile>>>();
  two_step.crop_pixels->try_push({});
  paint_export_cursor_frame(*tiles, two_step);
  auto place = two_step.place_reply->try_pop();
  ASSERT_TRUE(place && *place);
  EXPECT_FALSE((*place)->crop);  // no GPU: nothing is sampled behind the cursor
  auto tile = two_step.tile_reply->try_pop();
  ASSERT_TRUE(tile && *tile);
  EXPECT_EQ((*tile)->x, 6);
  two_step.x = 500;  // off the frame: not visible, and nothing more is asked
  paint_export_cursor_frame(*tiles, two_step);
  auto hidden = two_step.place_reply->try_pop();
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
}

TEST(ExportPointer, RecordsBecomeRequestsAndRowsGetTheirTile) {
  const auto record =
      json::parse(R"({"kind":"laser","at":[10,12],"unit":2,"t":1.5,"clip":[4,4,20,20]})");
  ASSERT_TRUE(record.ok());
  const ExportPointerRequest r = export_pointer_request(*record, 32, 24, {});
  EXPECT_EQ(r.style, "laser");
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 12);
  EXPECT_EQ(r.scale, 2);
  EXPECT_EQ(r.time, 1.5);
  EXPECT_EQ(r.frame, (std::array<double, 4>{4, 4, 20, 20}));
  // A record without a place parks the pointer off the frame, over the whole frame.
  const ExportPointerRequest bare = export_pointer_request(json::Value::object(), 32, 24, {});
  EXPECT_EQ(bare.x, -10000);
  EXPECT_EQ(bare.scale, 1);
  EXPECT_EQ(bare.frame, (std::array<double, 4>{0, 0, 32, 24}));

  std::vector<std::uint8_t> rows(32 * 24 * 4, 0);
  ExportPointerChannel::Requests closed;
  closed.close();
  EXPECT_FALSE(draw_row_pointer(closed, r, rows, 32, 24));
  auto plugins = std::make_shared<MemoryPointerPlugins>();
  slots::pointer_plugins.fill([plugins] { return plugins; });
  auto channel = paint_export_shader_cursor();
  auto tile = draw_row_pointer(channel.requests(), r, rows, 32, 24);
  ASSERT_TRUE(tile);
  EXPECT_LE(tile->x, 10);  // around the pointer
  EXPECT_GE(tile->x + tile->width, 10);
  EXPECT_EQ(tile->bgra.size(), std::size_t(tile->width) * tile->height * 4);
  ExportPointerRequest away = r;
  away.x = 500;  // off the frame: no tile
  EXPECT_FALSE(draw_row_pointer(channel.requests(), away, rows, 32, 24));
  channel.close();
  slots::pointer_plugins.clear();
}

TEST(ExportPointer, TheThreadAnswersRequestsAndAChannelWithoutRendererIsClosed) {
  slots::pointer_plugins.clear();
  EXPECT_FALSE(paint_export_shader_cursor()->try_push(ExportPointerRequest{}));
  auto plugins = std::make_shared<MemoryPointerPlugins>();
  slots::pointer_plugins.fill([plugins] { return plugins; });
  auto channel = paint_export_shader_cursor();
  ExportPointerRequest r;
  r.style = "aim";
  r.frame = {0, 0, 16, 16};
  r.pixels = ExportFramePixels{std::vector<std::uint8_t>(16 * 16 * 4, 0), 16, 16};
  r.frame_reply = std::make_shared<base::Queue<ExportFramePixels>>();
  auto reply = r.frame_reply;
  ASSERT_TRUE(channel->try_push(std::move(r)));
  auto back = reply->pop_for(std::chrono::seconds(10));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bgra[3], 255);
  channel->close();
  slots::pointer_plugins.clear();
}

}  // namespace
}  // namespace orvane::native_surfaces
