#include "shared_source/shared_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "access/gates.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "shared_source/hub_sources.hpp"
#include "wiring/slots.hpp"

namespace orvane::shared_source {
namespace {

using screen_capture::CaptureOptions;
using screen_capture::StopFlag;

// The memory desktop's capture, counting stream starts and able to refuse the next start
// or end every running stream as a vanished source would.
class CountingBackend : public CaptureBackend {
 public:
  explicit CountingBackend(std::shared_ptr<CaptureBackend> inner) : inner_(std::move(inner)) {}
  bool supported() const override { return inner_->supported(); }
  bool permitted() const override { return inner_->permitted(); }
  std::vector<screen_capture::MediaSource> sources() const override { return inner_->sources(); }
  std::vector<screen_capture::MediaSource> windows() const override { return inner_->windows(); }
  CaptureResult<std::thread> start_stream(std::string id, CaptureOptions options,
                                          screen_capture::FrameSink sink,
                                          StopFlag stop) const override {
    if (refuse_next.exchange(false)) return CaptureError::failed("refused for the test");
    {
      std::lock_guard lock(mu);
      started.push_back(options);
    }
    auto vanish = vanished;
    auto alive = std::make_shared<LiveMark>(live);
    return inner_->start_stream(
        std::move(id), std::move(options),
        [sink = std::move(sink), vanish, alive](screen_capture::ScreenFrame f) mutable {
          return !vanish->load() && sink(std::move(f));
        },
        std::move(stop));
  }
  CaptureResult<std::optional<ScreenFrame>> screenshot(std::string_view id,
                                                      CaptureOptions options) const override {
    return inner_->screenshot(id, std::move(options));
  }
  std::vector<CaptureOptions> starts() const {
    std::lock_guard lock(mu);
    return started;
  }

  // Counts the streams whose frame callback is still held.
  struct LiveMark {
    explicit LiveMark(std::shared_ptr<std::atomic<int>> n) : count(std::move(n)) { ++*count; }
    ~LiveMark() { --*count; }
    std::shared_ptr<std::atomic<int>> count;
  };
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  mutable std::atomic<bool> refuse_next{false};
  std::shared_ptr<std::atomic<bool>> vanished = std::make_shared<std::atomic<bool>>(false);

 private:
  std::shared_ptr<CaptureBackend> inner_;
  mutable std::mutex mu;
  mutable std::vector<CaptureOptions> started;
};

struct Counter {
  std::atomic<int> frames{0};
  Deliver deliver() {
    return [this](const SharedFrame& f) {
      if (f && f->width > 0) ++frames;
      return true;
    };
  }
};

class SharedSourceTest : public ::testing::Test {
 protected:
  SharedSourceTest()
      : screen(platform::MemoryScreen::with_display(64, 48)),
        backend(std::make_shared<CountingBackend>(screen_capture::memory_capture_backend(screen))),
        registry(backend),
        source(backend->sources().at(0).id) {}

  std::unique_ptr<SharedSubscription> subscribe(Counter& c, std::uint32_t fps,
                                                std::optional<OutputSize> size = std::nullopt,
                                                bool changes_only = false) {
    auto sub = subscribe_shared_source(
        registry, source, {.output_size = size, .fps = fps, .changes_only = changes_only},
        c.deliver());
    EXPECT_TRUE(sub.ok()) << (sub.ok() ? "" : sub.error().text());
    return sub.ok() ? std::move(sub.value()) : nullptr;
  }

  std::shared_ptr<platform::MemoryScreen> screen;
  std::shared_ptr<CountingBackend> backend;
  SharedSourceRegistry registry;
  std::string source;
};

TEST(SharedSourceDemand, TakesTheLargestRateAndSizeAndFullSizeWins) {
  struct Case {
    std::vector<ConsumerDemand> consumers;
    Arbitrated expected;
  } cases[] = {
      {{}, {1, std::nullopt}},
      {{{0, OutputSize{640, 480}}}, {1, OutputSize{640, 480}}},
      {{{30, OutputSize{1280, 720}}, {10, OutputSize{640, 960}}}, {30, OutputSize{1280, 960}}},
      {{{15, OutputSize{1280, 720}}, {60, std::nullopt}}, {60, std::nullopt}},
      // Changes only while every consumer wants no more.
      {{{30, std::nullopt, true}, {60, std::nullopt, true}}, {60, std::nullopt, true}},
      {{{30, std::nullopt, true}, {10, std::nullopt, false}}, {30, std::nullopt, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(arbitrate(c.consumers), c.expected);
  EXPECT_EQ(describe({30, OutputSize{1280, 720}}), "30 fps, at most 1280x720");
  EXPECT_EQ(describe({60, std::nullopt, true}), "60 fps, full size, changes only");
}

TEST_F(SharedSourceTest, AStillScreenGivesFramesOnlyAsItChangesAndAJoinerTheLatestAtOnce) {
  using namespace std::chrono_literals;
  screen->set_still(true);
  Counter a, b, c;
  auto viewer = subscribe(a, 60, std::nullopt, true);
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(testkit::wait_for([&] { return a.frames == 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(a.frames, 1);
  // A second viewer of the still screen is not left without a picture.
  auto second = subscribe(b, 60, std::nullopt, true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(testkit::wait_for([&] { return b.frames == 1; }));
  EXPECT_EQ(backend->starts().size(), 1u);
  screen->repaint();
  EXPECT_TRUE(testkit::wait_for([&] { return a.frames == 2 && b.frames == 2; }));
  // A consumer that takes every frame makes the stream give them at its rate again.
  auto recording = subscribe(c, 30);
  ASSERT_TRUE(recording);
  ASSERT_EQ(backend->starts().size(), 2u);
  EXPECT_FALSE(backend->starts().back().changes_only);
  EXPECT_TRUE(testkit::wait_for([&] { return c.frames > 10; }));
  recording.reset();
  EXPECT_TRUE(backend->starts().back().changes_only);
}

// A stream that gives every frame holds none once its consumers are done with it: the frame
// a recording has converted goes before the next one comes, not a period later.
TEST_F(SharedSourceTest, AStreamOfEveryFrameLetsGoOfAFrameOnceItsConsumerIsDone) {
  using namespace std::chrono_literals;
  std::mutex mu;
  std::vector<std::weak_ptr<const ScreenFrame>> seen;
  auto sub = subscribe_shared_source(registry, source, {.fps = 1}, [&](const SharedFrame& f) {
    std::lock_guard lock(mu);
    seen.push_back(f);
    return true;
  });
  ASSERT_TRUE(sub.ok());
  const auto first_seen = [&] {
    std::lock_guard lock(mu);
    return !seen.empty();
  };
  ASSERT_TRUE(testkit::wait_for(first_seen));
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        std::lock_guard lock(mu);
        return seen.front().expired();
      },
      500ms));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SharedSourceTest, SubscribersShareOneStreamRestartedForTheHighestRate) {
  Counter a, b;
  auto first = subscribe(a, 20, OutputSize{1280, 720});
  ASSERT_TRUE(first);
  EXPECT_TRUE(registry.running(source));
  auto second = subscribe(b, 60);
  ASSERT_TRUE(second);
  auto starts = backend->starts();
  ASSERT_EQ(starts.size(), 2u);  // the first start, then one restart
  EXPECT_EQ(starts[1].fps, 60u);
  EXPECT_FALSE(starts[1].output_size);  // a full-size consumer makes the stream full size
  EXPECT_NE(first->consumer_id(), second->consumer_id());
  EXPECT_TRUE(testkit::wait_for([&] { return a.frames > 3 && b.frames > 3; }));

  second.reset();
  starts = backend->starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].fps, 20u);
  EXPECT_EQ(starts[2].output_size, (OutputSize{1280, 720}));
  EXPECT_EQ(registry.arbitrated(source), (Arbitrated{20, OutputSize{1280, 720}}));

  // The same values again change nothing; a rate of 0 counts as 1.
  EXPECT_EQ(first->retune(OutputSize{1280, 720}, 20), (Arbitrated{20, OutputSize{1280, 720}}));
  EXPECT_EQ(backend->starts().size(), 3u);
  EXPECT_EQ(first->retune(OutputSize{1280, 720}, 0), (Arbitrated{1, OutputSize{1280, 720}}));

  first.reset();
  EXPECT_FALSE(registry.running(source));
  EXPECT_EQ(first, nullptr);
}

TEST_F(SharedSourceTest, AStalledConsumerKeepsOnlyItsNewestFramesWhileOthersGoOn) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> stalled_frames{0};
  auto stalled = subscribe_shared_source(registry, source, {.fps = 120}, [&](const SharedFrame&) {
    ++stalled_frames;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return true;
  });
  ASSERT_TRUE(stalled.ok());
  Counter fast;
  auto other = subscribe(fast, 120);
  EXPECT_TRUE(testkit::wait_for([&] { return fast.frames > 40; }));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  stalled.value().reset();  // drains what is queued, then ends
  // The frame it held, the queued ones and at most a frame or two that came while closing.
  EXPECT_LE(stalled_frames.load(), 1 + static_cast<int>(kQueuedFramesPerConsumer) + 2);
  EXPECT_TRUE(registry.running(source));
}

TEST_F(SharedSourceTest, AVanishedSourceStaysListedUntilANewSubscriptionReplacesIt) {
  Counter a, b;
  auto old = subscribe(a, 60);
  ASSERT_TRUE(old);
  EXPECT_TRUE(testkit::wait_for([&] { return a.frames > 0; }));
  backend->vanished->store(true);
  EXPECT_TRUE(testkit::wait_for([&] { return *backend->live == 0; }));
  EXPECT_TRUE(registry.running(source));
  backend->vanished->store(false);
  auto fresh = subscribe(b, 30);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(backend->starts().size(), 2u);
  EXPECT_EQ(backend->starts()[1].fps, 30u);  // a fresh worker, not a restart at 60
  EXPECT_TRUE(testkit::wait_for([&] { return b.frames > 2; }));
  // The old subscription no longer matches any consumer and leaves the new worker alone.
  EXPECT_FALSE(old->retune(std::nullopt, 90));
  old.reset();
  EXPECT_TRUE(registry.running(source));
  EXPECT_EQ(registry.arbitrated(source), (Arbitrated{30, std::nullopt}));
}

TEST_F(SharedSourceTest, AFailedRestartKeepsTheOldStreamAndAFailedStartLeavesNothing) {
  Counter a, b;
  auto first = subscribe(a, 10);
  ASSERT_TRUE(first);
  backend->refuse_next = true;
  auto second = subscribe(b, 50);  // joins the old stream though its restart failed
  ASSERT_TRUE(second);
  EXPECT_EQ(registry.arbitrated(source), (Arbitrated{10, std::nullopt}));
  EXPECT_TRUE(testkit::wait_for([&] { return b.frames > 1; }));
  // A later change tries again.
  EXPECT_EQ(second->retune(std::nullopt, 40), (Arbitrated{40, std::nullopt}));

  Counter c;
  auto missing = subscribe_shared_source(registry, "display:999999", {.fps = 30}, c.deliver());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), CaptureError::Kind::SourceUnavailable);
  EXPECT_FALSE(registry.running("display:999999"));
}

// A closed window's stream ends: its subscribers are told once, after their last frame; one
// that let go of its subscription before is never told.
TEST(SharedSourceEnd, AClosedWindowTellsItsSubscribersOnceAndNoneThatLeft) {
  auto screen = platform::MemoryScreen::with_display(64, 48);
  platform::MemoryScreen::Window w;
  w.info.id = 7;
  w.info.title = "Editor";
  w.info.rect = {0, 0, 32, 24};
  w.info.viewable = true;
  screen->set_windows({w});
  SharedSourceRegistry registry(screen_capture::memory_capture_backend(screen));
  Counter a, b;
  std::atomic<int> told_a{0}, told_b{0};
  std::atomic<int> frames_when_told{-1};
  auto kept = subscribe_shared_source(registry, "window:7", {.fps = 60}, a.deliver(), [&] {
    frames_when_told = a.frames.load();
    ++told_a;
  });
  auto left = subscribe_shared_source(registry, "window:7", {.fps = 60}, b.deliver(),
                                      [&] { ++told_b; });
  ASSERT_TRUE(kept.ok() && left.ok());
  EXPECT_TRUE(testkit::wait_for([&] { return a.frames > 2 && b.frames > 2; }));
  left.value().reset();
  screen->set_windows({});
  EXPECT_TRUE(testkit::wait_for([&] { return told_a.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(told_a.load(), 1);
  EXPECT_EQ(frames_when_told.load(), a.frames.load());  // no frame after the notice
  EXPECT_EQ(told_b.load(), 0);
  // A subscription let go of after the notice tells nothing more.
  kept.value().reset();
  EXPECT_EQ(told_a.load(), 1);
}

TEST(SharedSourceHub, ViewersGetOnlySharedSourcesAndRecordingsAnySource) {
  hub::testing::HubHarness harness;
  auto screen = platform::MemoryScreen::with_display(32, 24);
  auto backend = screen_capture::memory_capture_backend(screen);
  auto hub = harness.open(false, {}, backend);
  const std::string source = backend->sources().at(0).id;
  Counter c;
  auto refused = subscribe_if_shared(*hub, "client-1", source, {.fps = 30}, c.deliver());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), CaptureError::Kind::SourceUnavailable);
  EXPECT_FALSE(shared_source_running(*hub, source));

  wiring::ScopedFill shared(access::slots::is_shared_source,
                            [&](std::string_view id) { return id == source; });
  auto viewer = subscribe_if_shared(*hub, "client-1", source, {.fps = 30, .cursor = true},
                                    c.deliver());
  ASSERT_TRUE(viewer.ok());
  EXPECT_TRUE(shared_source_running(*hub, source));
  Counter r;
  auto recording = subscribe_for_recording(*hub, source, {.fps = 30}, r.deliver());
  ASSERT_TRUE(recording.ok());
  EXPECT_TRUE(testkit::wait_for([&] { return c.frames > 1 && r.frames > 1; }));
  viewer.value().reset();
  recording.value().reset();
  EXPECT_FALSE(shared_source_running(*hub, source));
}

}  // namespace
}  // namespace orvane::shared_source
