// The tree watch over made-up windows and the made-up change feed.
#include "platform/ax_tree/ax_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "orvane/testkit/wait.hpp"

namespace orvane::platform::ax {
namespace {

using namespace std::chrono_literals;

struct WatchDesk {
  std::mutex mu;
  std::vector<AxScreenWindow> windows;  // front to back
  std::vector<std::string> marked;

  AxSystem system() {
    AxSystem s;
    s.window = [this](std::uint32_t id) -> std::optional<AxScreenWindow> {
      std::lock_guard lock(mu);
      for (auto& w : windows)
        if (w.window.window == id) return w;
      return std::nullopt;
    };
    s.windows_in = [this](const base::IntRect&) {
      std::lock_guard lock(mu);
      return windows;
    };
    s.display_bounds = [](std::string_view d) -> std::optional<base::IntRect> {
      if (d == "display:1") return base::IntRect{0, 0, 1000, 800};
      return std::nullopt;
    };
    return s;
  }
  AxTreeWatch::Mark mark() {
    return [this](const std::string& s) {
      std::lock_guard lock(mu);
      marked.push_back(s);
    };
  }
  std::vector<std::string> take_marks() {
    std::lock_guard lock(mu);
    auto out = std::move(marked);
    marked.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
  void close(std::uint32_t id) {
    std::lock_guard lock(mu);
    std::erase_if(windows, [&](const AxScreenWindow& w) { return w.window.window == id; });
  }
};

AxScreenWindow win(std::uint32_t id, std::uint32_t pid) { return {AxWindow{id, pid, "w", {0, 0, 100, 100}}, "app"}; }

bool settles(AxTreeWatch& w, std::uint64_t passes) {
  return testkit::wait_for([&] { return w.passes() >= passes; }, 5s, 5ms);
}

TEST(AxTreeWatchTest, GroupsWindowsByProcessAndMarksEverySourceHoldingThem) {
  WatchDesk desk;
  desk.windows = {win(7, 100), win(8, 200), win(9, 100)};
  auto feed = std::make_shared<MemoryAxChangeFeed>();
  AxTreeWatch watch(desk.system(), feed, desk.mark(), 10ms);
  watch.set_sources({"display:1", "window:9"});
  ASSERT_TRUE(testkit::wait_for([&] { return feed->live() == 2; }, 5s, 5ms));
  auto follows = feed->follows();
  std::sort(follows.begin(), follows.end());
  EXPECT_EQ(follows, (std::vector<std::string>{"100:7,9", "200:8"}));

  feed->fire(100);  // window 9 is both a source and on the watched display
  EXPECT_EQ(desk.take_marks(), (std::vector<std::string>{"display:1", "window:9"}));
  feed->fire(200);
  EXPECT_EQ(desk.take_marks(), (std::vector<std::string>{"display:1"}));

  // The same list again follows nothing anew; a smaller one drops what is not watched.
  const auto passes = watch.passes();
  watch.set_sources({"display:1", "window:9"});
  ASSERT_TRUE(settles(watch, passes + 1));
  EXPECT_EQ(feed->follows().size(), 2u);
  watch.set_sources({"window:8"});
  ASSERT_TRUE(testkit::wait_for([&] { return feed->live() == 1; }, 5s, 5ms));
  EXPECT_EQ(feed->follows().back(), "200:8");  // the group's windows changed: followed anew
  feed->fire(100);
  EXPECT_TRUE(desk.take_marks().empty());
  watch.set_sources({});
  ASSERT_TRUE(testkit::wait_for([&] { return feed->live() == 0; }, 5s, 5ms));
}

TEST(AxTreeWatchTest, IncompletePassesAreRetriedFourTimesThenWaitForANewList) {
  struct Case {
    const char* what;
    std::function<void(WatchDesk&, MemoryAxChangeFeed&)> set_up;
    long other_follows;  // of the process whose window is fine
  };
  const std::vector<Case> cases = {
      {"a watched window closed", [](WatchDesk& d, MemoryAxChangeFeed&) { d.close(7); }, 1},
      {"a window the bus does not know", [](WatchDesk&, MemoryAxChangeFeed& f) { f.set_missing(7, true); }, 1},
      {"a process that takes no follow", [](WatchDesk&, MemoryAxChangeFeed& f) { f.refuse(100); }, 1},
      {"no bus", [](WatchDesk&, MemoryAxChangeFeed& f) { f.set_bus(false); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchDesk desk;
    desk.windows = {win(7, 100), win(8, 200)};
    auto feed = std::make_shared<MemoryAxChangeFeed>();
    c.set_up(desk, *feed);
    AxTreeWatch watch(desk.system(), feed, desk.mark(), 10ms);
    watch.set_sources({"window:7", "window:8"});
    ASSERT_TRUE(settles(watch, 1 + AxTreeWatch::kRetryLimit));
    std::this_thread::sleep_for(100ms);  // ten more retry waits: no further pass
    EXPECT_EQ(watch.passes(), 1u + AxTreeWatch::kRetryLimit);
    // The other process is followed all along, once (without a bus, never).
    const auto follows = feed->follows();
    EXPECT_EQ(std::count(follows.begin(), follows.end(), "200:8"), c.other_follows);
  }
}

TEST(AxTreeWatchTest, TheCacheHandsItsWatchedSourcesOverAndReadsAgainOnAChange) {
  WatchDesk desk;
  desk.windows = {win(7, 100)};
  std::atomic<int> walks{0};
  AxTreeCache cache([&](const std::string&) -> std::optional<AxNode> {
    ++walks;
    return AxNode{};
  });
  auto feed = std::make_shared<MemoryAxChangeFeed>();
  auto watch = std::make_shared<AxTreeWatch>(desk.system(), feed,
                                             [&](const std::string& s) { cache.mark_changed(s); }, 10ms);
  attach_tree_watch(cache, watch);
  cache.watch("window:7");
  const auto first = cache.tree_for("window:7")->generation;
  ASSERT_TRUE(testkit::wait_for([&] { return feed->live() == 1; }, 5s, 5ms));
  feed->fire(100);
  ASSERT_TRUE(testkit::wait_for([&] { return cache.cached("window:7") && cache.cached("window:7")->generation > first; },
                                5s, 10ms));
  cache.release("window:7");
  ASSERT_TRUE(testkit::wait_for([&] { return feed->live() == 0; }, 5s, 5ms));
}

}  // namespace
}  // namespace orvane::platform::ax
