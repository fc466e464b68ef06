#include "platform/vcam_feed/vcam_feed.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// A section tag of this test run, removed again at the end.
struct Sections {
  std::string tag = "test-" + std::to_string(::getpid());
  ~Sections() { remove_vcam_sections(tag); }
};

TEST(VcamFeedShm, FramesAreReadBackAndSeatsAreCountedWhileHeld) {
  Sections s;
  auto feed = shm_vcam_feed(s.tag);
  ASSERT_TRUE(feed->present());
  std::vector<std::uint8_t> frame(kVcamFrameBytes, 0x11);
  feed->publish(frame);
  frame[0] = 0x22;
  feed->publish(frame);
  feed->publish(std::vector<std::uint8_t>(16, 0x33));  // not a whole frame: ignored
  auto read = read_vcam_frame(s.tag);
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(read->first, 2u);
  EXPECT_EQ(static_cast<std::uint8_t>(read->second[0]), 0x22);
  EXPECT_EQ(read->second.size(), kVcamFrameBytes);

  auto viewers = feed->open_viewers();
  ASSERT_TRUE(viewers.ok()) << viewers.error_text();
  EXPECT_EQ((*viewers)->count(), 0);
  {
    auto a = take_vcam_seat(s.tag);
    auto b = take_vcam_seat(s.tag);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ((*viewers)->count(), 2);
  }
  EXPECT_EQ((*viewers)->count(), 0);
}

TEST(VcamFeedLoop, ReportsTheCountUntilStoppedOrOnceWhenItCannotTell) {
  MemoryVcamFeed feed;
  feed.set_viewers(3);
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::atomic<std::int64_t> last{-5};
  std::thread loop([&] {
    count_vcam_viewers(feed, stop, [&](std::optional<std::int64_t> n) {
      last = n.value_or(-1);
      ++reports;
    });
  });
  ASSERT_TRUE(testkit::wait_for([&] { return last.load() == 3; }, 5s));
  feed.set_viewers(1);
  ASSERT_TRUE(testkit::wait_for([&] { return last.load() == 1; }, 5s));
  stop = true;
  loop.join();

  testkit::LogCapture logs;
  feed.set_viewers(std::nullopt);
  reports = 0;
  stop = false;
  count_vcam_viewers(feed, stop, [&](std::optional<std::int64_t> n) {
    last = n.value_or(-1);
    ++reports;
  });
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(last.load(), -1);
  EXPECT_EQ(
      logs.count("vcam viewers: couldn't open the seat section: the viewer section is not there"),
      1u);
}

}  // namespace
}  // namespace orvane::platform
