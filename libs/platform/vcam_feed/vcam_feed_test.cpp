#include "platform/vcam_feed/vcam_feed.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Sections of this test alone (ORVANE_VCAM_TAG), removed again at the end.
class VcamSections : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    ::setenv("ORVANE_VCAM_TAG",
             ("test-" + std::to_string(::getpid()) + "-" + std::to_string(++n)).c_str(), 1);
  }
  void TearDown() override {
    remove_vcam_sections();
    ::unsetenv("ORVANE_VCAM_TAG");
  }
  static vcam::Mapping frames() {
    auto m = open_vcam_section(vcam::frames_name(), vcam::kFramesBytes);
    EXPECT_TRUE(m.ok()) << m.error_text();
    return m.ok() ? std::move(*m) : vcam::Mapping{};
  }
};

// A frame of 720 rows of `pitch` bytes; byte c of row r is (r * 7 + c) mod 251.
std::vector<std::uint8_t> pattern(std::size_t pitch) {
  std::vector<std::uint8_t> f(pitch * vcam::kHeight);
  for (std::size_t r = 0; r < vcam::kHeight; ++r)
    for (std::size_t c = 0; c < pitch; ++c) f[r * pitch + c] = std::uint8_t((r * 7 + c) % 251);
  return f;
}

bool uniform(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return false;
  return true;
}

TEST_F(VcamSections, PublishTakesWholeFramesOfAnyPitchAndStoresThemBottomUp) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool taken;
  };
  const Case cases[] = {
      {"1280 columns, pitch 5120", 3'686'400, true},
      {"pitch 5184: the last 64 bytes of a row are left out", 3'732'480, true},
      {"1920 columns: cut to the left 1280", 5'529'600, true},
      {"one byte short", 3'686'399, false},
      {"one byte over", 3'686'401, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = frames();
    vcam::write_frames_header(m.data());
    std::memset(m.data() + vcam::pixels_at(0), 0xEE, vcam::kFrameBytes);
    const std::size_t pitch = c.bytes / vcam::kHeight;
    auto input = c.taken ? pattern(pitch) : std::vector<std::uint8_t>(c.bytes, 0x55);
    EXPECT_EQ(vcam::publish_frame(m.data(), input), c.taken);
    const std::uint8_t* stored = m.data() + vcam::pixels_at(0);
    if (!c.taken) {
      EXPECT_EQ(vcam::get_u64(m.data(), vcam::kFrameCounterAt), 0u);
      EXPECT_EQ(vcam::get_u32(m.data(), vcam::kLatestSlotAt), 0u);
      EXPECT_EQ(vcam::get_u32(m.data(), vcam::slot_at(0)) % 2, 0u);
      EXPECT_TRUE(uniform(stored, vcam::kFrameBytes));
      continue;
    }
    EXPECT_EQ(vcam::get_u64(m.data(), vcam::kFrameCounterAt), 1u);
    for (std::size_t r : {std::size_t(0), std::size_t(1), std::size_t(359), std::size_t(719)})
      EXPECT_EQ(
          std::memcmp(stored + (719 - r) * vcam::kStride, input.data() + r * pitch, vcam::kStride),
          0)
          << "row " << r;
  }
}

TEST_F(VcamSections, CounterAndLatestSlotFollowThePublishes) {
  auto m = frames();
  vcam::write_frames_header(m.data());
  const auto frame = pattern(vcam::kStride);
  for (std::uint64_t n = 1; n <= 7; ++n) {
    ASSERT_TRUE(vcam::publish_frame(m.data(), frame));
    EXPECT_EQ(vcam::get_u64(m.data(), vcam::kFrameCounterAt), n);
    EXPECT_EQ(vcam::get_u32(m.data(), vcam::kLatestSlotAt), (n - 1) % 3);
  }
  // A reader gets the picture upright again.
  std::vector<std::uint8_t> out(vcam::kFrameBytes);
  std::uint64_t counter = 0;
  ASSERT_EQ(vcam::read_newest_frame(m.data(), out.data(), counter), vcam::FrameRead::copied);
  EXPECT_EQ(counter, 7u);
  EXPECT_EQ(out, frame);
}

TEST_F(VcamSections, ReadingAnswersNoneBeforeTheFirstFrameAndBusyOnAnOddSequence) {
  auto m = frames();
  vcam::write_frames_header(m.data());
  std::vector<std::uint8_t> out(vcam::kFrameBytes);
  std::uint64_t counter = 1;
  EXPECT_EQ(vcam::read_newest_frame(m.data(), out.data(), counter), vcam::FrameRead::none);
  EXPECT_EQ(counter, 0u);
  ASSERT_TRUE(vcam::publish_frame(m.data(), pattern(vcam::kStride)));
  vcam::word<std::uint32_t>(m.data(), vcam::slot_at(0)).fetch_add(1);  // a writer inside
  EXPECT_EQ(vcam::read_newest_frame(m.data(), out.data(), counter), vcam::FrameRead::busy);
  vcam::put_u32(m.data(), vcam::kLatestSlotAt, 3);
  EXPECT_EQ(vcam::read_newest_frame(m.data(), out.data(), counter), vcam::FrameRead::none);
}

TEST_F(VcamSections, SeatsCountWhileTheirHeartbeatIsAtMostOneSecondOld) {
  struct Case {
    const char* name;
    std::int64_t age_ms;  // negative: a heartbeat later than now
    bool counted;
  };
  const Case cases[] = {
      {"fresh", 0, true},
      {"exactly 1000 ms", 1000, true},
      {"1001 ms: cleared", 1001, false},
      {"later than now", -50, true},
  };
  auto feed = shm_vcam_feed();
  auto viewers = feed->open_viewers();
  ASSERT_TRUE(viewers.ok()) << viewers.error_text();
  auto m = open_vcam_section(vcam::viewers_name(), vcam::kViewersBytes);
  ASSERT_TRUE(m.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t now = vcam::boot_ms() + 5000;
    vcam::Seat seat;
    ASSERT_TRUE(vcam::claim_seat(m->data(), seat, now - c.age_ms));
    EXPECT_EQ(vcam::count_live_seats(m->data(), now), c.counted ? 1u : 0u);
    const auto token = vcam::word<std::uint64_t>(m->data(), vcam::seat_at(seat.index)).load();
    EXPECT_EQ(token, c.counted ? seat.token : 0u);
    vcam::release_seat(m->data(), seat);
  }
}

TEST_F(VcamSections, NineViewersShareEightSeatsAndReopeningKeepsThem) {
  auto feed = shm_vcam_feed();
  auto viewers = feed->open_viewers();
  ASSERT_TRUE(viewers.ok()) << viewers.error_text();
  auto m = open_vcam_section(vcam::viewers_name(), vcam::kViewersBytes);
  ASSERT_TRUE(m.ok());
  std::vector<vcam::Seat> seats(9);
  const std::uint64_t now = vcam::boot_ms();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(vcam::claim_seat(m->data(), seats[i], now));
  EXPECT_NE(seats[0].token, seats[1].token);
  EXPECT_FALSE(vcam::claim_seat(m->data(), seats[8], now));
  EXPECT_EQ((*viewers)->count(), 8);
  const auto next = vcam::get_u64(m->data(), vcam::kNextTokenAt);
  // A second open rewrites the header only.
  std::memset(m->data(), 0, 16);
  auto again = feed->open_viewers();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(std::memcmp(m->data(), "ORVW", 4), 0);
  EXPECT_EQ(vcam::get_u64(m->data(), vcam::kNextTokenAt), next);
  EXPECT_EQ((*again)->count(), 8);
  // A seat cleared from outside is claimed again with a new token.
  vcam::word<std::uint64_t>(m->data(), vcam::seat_at(3)).store(0);
  vcam::keep_seat(m->data(), seats[3], now + 600);
  EXPECT_TRUE(seats[3].held);
  EXPECT_GT(seats[3].token, seats[7].token);
  for (auto& s : seats) vcam::release_seat(m->data(), s);
  EXPECT_EQ((*again)->count(), 0);
}

TEST_F(VcamSections, ForeignWideOrMisSizedSectionsAreRefusedBeforeMapping) {
  struct Case {
    const char* name;
    mode_t mode;
    off_t size;
    bool other_owner;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"0600, right size", 0600, off_t(vcam::kFramesBytes), false, ""},
      {"0644", 0644, off_t(vcam::kFramesBytes), false, "is open to other users"},
      {"0660", 0660, off_t(vcam::kFramesBytes), false, "is open to other users"},
      {"too small", 0600, 4096, false, "holds 4096 bytes, not 11059456"},
      {"too large", 0600, off_t(vcam::kFramesBytes) + 4096, false, "holds 11063552 bytes"},
      {"another user's", 0600, off_t(vcam::kFramesBytes), true, "belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a section away
    const std::string name = vcam::frames_name();
    ::shm_unlink(name.c_str());
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, c.mode), 0);
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    if (c.other_owner) {
      ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    }
    ::close(fd);
    auto m = open_vcam_section(name, vcam::kFramesBytes);
    if (*c.error == 0) {
      EXPECT_TRUE(m.ok()) << m.error_text();
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_NE(m.error_text().find(c.error), std::string::npos) << m.error_text();
    }
    std::string error;
    EXPECT_EQ(
        static_cast<bool>(vcam::open_section(name, vcam::kFramesBytes, vcam::Access::read, error)),
        *c.error == 0);
  }
  // A new section is made 0600 and sized by its creator; a reader never creates one.
  ::shm_unlink(vcam::viewers_name().c_str());
  std::string error;
  EXPECT_FALSE(
      vcam::open_section(vcam::viewers_name(), vcam::kViewersBytes, vcam::Access::read, error));
  auto made = open_vcam_section(vcam::viewers_name(), vcam::kViewersBytes);
  ASSERT_TRUE(made.ok());
  struct stat st {};
  const int fd = ::shm_open(vcam::viewers_name().c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fstat(fd, &st), 0);
  ::close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, off_t(vcam::kViewersBytes));
}

TEST_F(VcamSections, FeedWritesTheHeaderAndPublishesOnePublisherAtATime) {
  auto feed = shm_vcam_feed();
  ASSERT_TRUE(feed->present());
  auto m = frames();
  EXPECT_TRUE(vcam::frames_header_valid(m.data()));
  EXPECT_EQ(vcam::get_u32(m.data(), vcam::kStrideAt), 5120u);
  const auto frame = pattern(vcam::kStride);
  std::vector<std::thread> publishers;
  for (int t = 0; t < 2; ++t)
    publishers.emplace_back([&] {
      for (int i = 0; i < 30; ++i) feed->publish(frame);
    });
  for (auto& t : publishers) t.join();
  EXPECT_EQ(vcam::get_u64(m.data(), vcam::kFrameCounterAt), 60u);
  for (std::uint32_t s = 0; s < 3; ++s)
    EXPECT_EQ(vcam::get_u32(m.data(), vcam::slot_at(s)) % 2, 0u) << "slot " << s;
}

// A publisher killed in the middle of a frame leaves its slot's sequence odd; neither then
// nor while the next publisher overwrites that slot does a reader get a torn frame.
TEST_F(VcamSections, APublisherKilledMidFrameNeverYieldsATornFrame) {
  auto m = frames();
  vcam::write_frames_header(m.data());
  std::vector<std::uint8_t> out(vcam::kFrameBytes);
  auto check_reads = [&](const std::atomic<bool>& stop, std::atomic<int>& whole) {
    while (!stop.load()) {
      std::uint64_t counter = 0;
      if (vcam::read_newest_frame(m.data(), out.data(), counter) == vcam::FrameRead::copied) {
        ASSERT_TRUE(uniform(out.data(), out.size())) << "torn frame at counter " << counter;
        ++whole;
      }
    }
  };
  bool caught_mid_frame = false;
  for (int round = 0; round < 20 && !caught_mid_frame; ++round) {
    const std::uint64_t before = vcam::get_u64(m.data(), vcam::kFrameCounterAt);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string error;
      auto own =
          vcam::open_section(vcam::frames_name(), vcam::kFramesBytes, vcam::Access::write, error);
      std::vector<std::uint8_t> frame(vcam::kFrameBytes);
      for (std::uint8_t v = 1;; v = std::uint8_t(v % 250 + 1)) {
        std::memset(frame.data(), v, frame.size());
        vcam::publish_frame(own.data(), frame);
      }
    }
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0};
    std::thread reader([&] { check_reads(stop, whole); });
    testkit::wait_for(
        [&] { return vcam::get_u64(m.data(), vcam::kFrameCounterAt) > before + 5 + round; }, 10s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    stop = true;
    reader.join();
    const auto counter = vcam::get_u64(m.data(), vcam::kFrameCounterAt);
    caught_mid_frame = vcam::get_u32(m.data(), vcam::slot_at(counter % 3)) % 2 != 0;
  }
  ASSERT_TRUE(caught_mid_frame) << "no kill landed inside a frame in 20 rounds";
  // Whatever the reader takes now is whole, also while a new publisher writes into the slot
  // the killed one left half-written.
  std::atomic<bool> stop{false};
  std::atomic<int> whole{0};
  std::thread reader([&] { check_reads(stop, whole); });
  std::vector<std::uint8_t> frame(vcam::kFrameBytes);
  // Forty frames at least, and on until the reader has taken some: on a busy core its thread
  // may not run at all while the first forty are written.
  const auto until = std::chrono::steady_clock::now() + 10s;
  for (int i = 0; i < 40 || (whole.load() == 0 && std::chrono::steady_clock::now() < until); ++i) {
    std::memset(frame.data(), 251 + i % 4, frame.size());
    vcam::publish_frame(m.data(), frame);
  }
  stop = true;
  reader.join();
  EXPECT_GT(whole.load(), 0);
  for (std::uint32_t s = 0; s < 3; ++s)
    EXPECT_EQ(vcam::get_u32(m.data(), vcam::slot_at(s)) % 2, 0u) << "slot " << s;
}

TEST(VcamFeedLoop, ReportsTheCountUntilStoppedOrOnceWhenItCannotTell) {
  MemoryVcamFeed feed;
  feed.set_viewers(3);
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  std::atomic<std::int64_t> last{-5};
  std::thread loop([&] {
    watch_vcam_viewers(feed, stop, [&](std::optional<std::int64_t> n) {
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
  watch_vcam_viewers(feed, stop, [&](std::optional<std::int64_t> n) {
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
