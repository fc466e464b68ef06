#include "native_surfaces/ink_surface.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "native_surfaces/commands.hpp"
#include "orvane/json/value.hpp"
#include "runtime/blocking.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr const char* kSurfaceRect =
    R"({"id":"r","type":"rect","transform":[1,0,0,1,10,10],"geometry":{"w":20,"h":10},)"
    R"("style":{"color":"#ff0000","size":4}})";

// An event loop of its own: jobs wait until the test runs them (or run at once when
// `inline_jobs` is set).
struct Loop {
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
  std::atomic<bool> inline_jobs{true};
  bool post(std::function<void()> job) {
    if (inline_jobs) {
      job();
      return true;
    }
    std::lock_guard lock(mu);
    jobs.push_back(std::move(job));
    return true;
  }
  void run_all() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      now.swap(jobs);
    }
    for (auto& j : now) j();
  }
};

struct InkFixture {
  std::shared_ptr<platform::MemoryNativeWindows> windows =
      std::make_shared<platform::MemoryNativeWindows>();
  std::shared_ptr<Loop> loop = std::make_shared<Loop>();
  std::shared_ptr<std::atomic<bool>> shared = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::vector<std::pair<std::uint32_t, bool>>> exclusions =
      std::make_shared<std::vector<std::pair<std::uint32_t, bool>>>();
  std::shared_ptr<std::atomic<int>> refreshes = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<InkSurface> ink;

  InkFixture() {
    InkSurfaceConfig c;
    c.services.windows = windows;
    c.services.run_on_main = [loop = loop](base::stall::JobName, std::function<void()> job) {
      return loop->post(std::move(job));
    };
    c.services.exclude_from_capture = [ex = exclusions](std::uint32_t w, bool e) {
      ex->emplace_back(w, e);
    };
    c.shared_source_running = [shared = shared](std::string_view) { return shared->load(); };
    c.refresh_overlay_sources = [r = refreshes] { ++*r; };
    ink = std::make_shared<InkSurface>(std::move(c));
  }
  ~InkFixture() { ink->close(); }

  std::uint32_t window_of(std::size_t i) const { return windows->live().at(i); }
  // Hands a scene over and waits (at most 5 s) for its answer.
  std::optional<bool> hand_over(std::string_view source, std::optional<InkScene> scene) {
    auto h = ink->present_scene(source, std::move(scene), draw::kIdentity);
    auto got = std::make_shared<std::promise<bool>>();
    auto value = got->get_future();
    h.answer->on_answer([got](bool v) { got->set_value(v); });
    if (value.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return value.get();
  }
};

InkScene surface_scene() {
  InkScene s;
  s.shapes.push_back(*json::parse(kSurfaceRect));
  return s;
}

bool shows_ink(const std::vector<std::uint8_t>& bitmap) {
  for (std::size_t i = 3; i < bitmap.size(); i += 4) {
    if (bitmap[i] != 0) return true;
  }
  return false;
}

TEST(InkSurface, WindowsFollowTheSources) {
  InkFixture f;
  EXPECT_FALSE(f.ink->active("display:1"));
  f.ink->sync({{"display:1", {0, 0, 200, 100}}, {"display:2", {200, 0, 100, 100}}});
  EXPECT_TRUE(f.ink->active("display:1"));
  EXPECT_EQ(f.windows->live().size(), 2u);
  const auto before = f.windows->live();
  struct Step {
    const char* what;
    InkRects sources;
    std::size_t kept;  // windows of `before` still alive
    std::size_t live;
  };
  const Step steps[] = {
      {"same rectangles",
       {{"display:1", {0, 0, 200, 100}}, {"display:2", {200, 0, 100, 100}}},
       2,
       2},
      {"one height changed",
       {{"display:1", {0, 0, 200, 101}}, {"display:2", {200, 0, 100, 100}}},
       1,
       2},
      {"one gone", {{"display:2", {200, 0, 100, 100}}}, 1, 1},
  };
  for (const auto& s : steps) {
    f.ink->sync(s.sources);
    const auto live = f.windows->live();
    std::size_t kept = 0;
    for (auto id : before) kept += std::count(live.begin(), live.end(), id);
    EXPECT_EQ(kept, s.kept) << s.what;
    EXPECT_EQ(live.size(), s.live) << s.what;
  }
  EXPECT_FALSE(f.ink->active("display:1"));
  f.ink->sync({});
  EXPECT_TRUE(f.windows->live().empty());
  EXPECT_FALSE(f.ink->active("display:2"));
  // A later sync starts again, with a new render thread that paints.
  f.ink->sync({{"display:2", {200, 0, 100, 100}}});
  EXPECT_EQ(f.hand_over("display:2", surface_scene()), true);
}

TEST(InkSurface, ASourceWhoseWindowFailsKeepsItsPage) {
  InkFixture f;
  f.windows->fail_creations(1);
  f.ink->sync({{"display:1", {0, 0, 100, 100}}, {"display:2", {100, 0, 100, 100}}});
  EXPECT_FALSE(f.ink->active("display:1"));
  EXPECT_TRUE(f.ink->active("display:2"));
  EXPECT_EQ(f.hand_over("display:1", surface_scene()), false);
}

TEST(InkSurface, MovesReplaceTheWindowOrChangeNothing) {
  InkFixture f;
  f.ink->sync({{"display:1", {0, 0, 100, 100}}});
  const auto first = f.window_of(0);
  f.ink->move("display:1", {0, 0, 100, 100});
  f.ink->move("display:9", {0, 0, 50, 50});
  EXPECT_EQ(f.window_of(0), first);
  f.ink->move("display:1", {10, 0, 100, 100});
  EXPECT_NE(f.window_of(0), first);
  EXPECT_TRUE(f.ink->active("display:1"));
  f.windows->fail_creations(1);
  f.ink->move("display:1", {20, 0, 100, 100});
  EXPECT_FALSE(f.ink->active("display:1"));
  EXPECT_EQ(f.refreshes->load(), 1);
}

TEST(InkSurface, AHandedOverSceneIsShownThenCleared) {
  InkFixture f;
  f.ink->sync({{"display:1", {0, 0, 200, 100}}});
  EXPECT_EQ(f.hand_over("display:1", surface_scene()), true);
  EXPECT_TRUE(shows_ink(f.windows->shown(f.window_of(0))));
  EXPECT_EQ(f.hand_over("display:1", std::nullopt), true);
  EXPECT_FALSE(shows_ink(f.windows->shown(f.window_of(0))));
  EXPECT_EQ(f.hand_over("display:3", surface_scene()), false);
}

TEST(InkSurface, ASharedSourceKeepsItsInkOutOfCaptures) {
  InkFixture f;
  const InkRects one{{"display:1", {0, 0, 100, 100}}};
  f.ink->sync(one);
  EXPECT_EQ(f.exclusions->back().second, false);
  f.shared->store(true);
  f.ink->sync(one);
  EXPECT_EQ(f.exclusions->back(), std::make_pair(f.window_of(0), true));
  f.shared->store(false);
  f.ink->sync(one);
  EXPECT_EQ(f.exclusions->back(), std::make_pair(f.window_of(0), false));
}

TEST(InkSurface, ClipsAreDeliveredOnlyToSourcesWithAWindow) {
  InkFixture f;
  EXPECT_FALSE(f.ink->follow_pose("display:1", std::nullopt));
  f.ink->sync({{"display:1", {0, 0, 100, 100}}});
  EXPECT_TRUE(f.ink->follow_pose("display:1", std::vector<ClipBox>{{0, 0, 5, 5}}));
  EXPECT_FALSE(f.ink->follow_pose("display:2", std::nullopt));
}

TEST(InkSurface, StopAnswersScenesStillWaitingFalse) {
  InkFixture f;
  f.ink->sync({{"display:1", {0, 0, 100, 100}}});
  f.loop->inline_jobs = false;  // the frame never reaches the window
  auto h = f.ink->present_scene("display:1", surface_scene(), draw::kIdentity);
  // Wait for the render thread to post its job, then close.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(f.loop->mu);
      if (!f.loop->jobs.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  f.ink->close();
  f.loop->run_all();  // the job finds no window; its waiter is still answered
  EXPECT_TRUE(h.answer->answer().has_value());
  auto late = f.ink->present_scene("display:1", surface_scene(), draw::kIdentity);
  EXPECT_EQ(late.answer->answer(), false);
}

struct InkCommands : commands::testing::Calls {
  InkFixture f;
  InkCommands() {
    install_native_surface_commands(*bodies);
    state->manage(commands::shared::ink_surface, f.ink);
  }
};

TEST(InkSurfaceCommands, AnswerFromTheInkSurface) {
  InkCommands c;
  EXPECT_EQ(c.call("overlay_native_ink", R"({"source":"display:1"})").body, "false");
  c.f.ink->sync({{"display:1", {0, 0, 200, 100}}});
  EXPECT_EQ(c.call("overlay_native_ink", R"({"source":"display:1"})").body, "true");
  const std::string scene = std::string(R"({"source":"display:1","scene":{"shapes":[)") +
                            kSurfaceRect + R"(]},"viewport":[1,0,0,1,0,0]})";
  EXPECT_EQ(c.call("overlay_ink", scene).body, "true");
  EXPECT_EQ(commands::testing::error_of(
                c.call("overlay_ink", R"({"source":"display:1","scene":null,"viewport":[1,0]})")),
            "the viewport must be six numbers");
}

TEST(InkSurfaceCommands, AHandOverThatTimesOutIsTakenOffTheWindow) {
  InkCommands c;
  c.f.ink->sync({{"display:1", {0, 0, 200, 100}}});
  c.f.loop->inline_jobs = false;  // presenting takes longer than the page waits
  const std::string scene = std::string(R"({"source":"display:1","scene":{"shapes":[)") +
                            kSurfaceRect + R"(]},"viewport":[1,0,0,1,0,0]})";
  EXPECT_EQ(c.call("overlay_ink", scene).body, "false");
  // The late frame shows, then the withdrawn scene clears it: the page paints alone.
  for (int i = 0; i < 500 && shows_ink(c.f.windows->shown(c.f.window_of(0))) == false; ++i) {
    c.f.loop->run_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 500 && shows_ink(c.f.windows->shown(c.f.window_of(0))); ++i) {
    c.f.loop->run_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(shows_ink(c.f.windows->shown(c.f.window_of(0))));
}

// Pages waiting for their scenes to reach the screen hold no thread: once the bodies have
// handed their scenes over, the blocking pool has nothing running while the answers are
// still to come.
TEST(InkSurfaceCommands, HandOversWaitingForTheScreenHoldNoThread) {
  InkCommands c;
  c.f.ink->sync({{"display:1", {0, 0, 200, 100}}});
  c.f.loop->inline_jobs = false;
  const std::string scene = std::string(R"({"source":"display:1","scene":{"shapes":[)") +
                            kSurfaceRect + R"(]},"viewport":[1,0,0,1,0,0]})";
  constexpr int kPages = 8;
  std::vector<std::shared_ptr<commands::testing::Replies>> replies;
  commands::Handler handler(c.bodies, c.runtime);
  for (int i = 0; i < kPages; ++i) {
    replies.push_back(std::make_shared<commands::testing::Replies>());
    handler.invoke("overlay_ink",
                   commands::Payload::json(nlohmann::ordered_json::parse(scene)),
                   commands::testing::local_caller(), c.state, replies.back()->respond());
  }
  auto& pool = c.runtime->blocking();
  for (int i = 0; i < 500; ++i) {
    const auto n = pool.counts();
    if (n.busy == 0 && n.queued == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(pool.counts().busy, 0u);
  for (const auto& r : replies) EXPECT_EQ(r->count(), 0u);
  // The frames reach the window: every page is answered that its scene is shown.
  for (int i = 0; i < 200; ++i) {
    c.f.loop->run_all();
    bool all = true;
    for (const auto& r : replies) all = all && r->count() == 1;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const auto& r : replies) EXPECT_EQ(r->wait().body, "true");
}

}  // namespace
}  // namespace orvane::native_surfaces
