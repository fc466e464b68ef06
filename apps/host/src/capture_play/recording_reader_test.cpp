#include "capture_play/recording_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::capture_play {
namespace {

namespace fs = std::filesystem;

TEST(RecordingReader, FrameIndicesWindowsAndCameraSeeks) {
  EXPECT_DOUBLE_EQ(reader_start(1.01, 30), 1.0);
  EXPECT_DOUBLE_EQ(reader_start(-2, 30), 0);
  EXPECT_DOUBLE_EQ(reader_start(std::nullopt, 30), 0);
  EXPECT_EQ(reader_frame_index(0.99, 1.0, 30), 0u);
  EXPECT_EQ(reader_frame_index(0.98, 1.0, 30), std::nullopt);
  EXPECT_EQ(reader_frame_index(2.0, 1.0, 30), 30u);
  EXPECT_EQ(reader_frame_index(1e12, 0, 240), 4294967295u);

  const std::pair<std::uint32_t, std::uint32_t> windows[] = {
      {1, 4}, {9, 4}, {10, 5}, {30, 15}, {60, 30}};
  for (auto [fps, want] : windows) EXPECT_EQ(read_ahead_window(fps), want) << fps;

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(map_camera_seek(4, 1), (CameraSeek{3'000'000'000, 0}));
  EXPECT_EQ(map_camera_seek(4, 6), (CameraSeek{0, 2'000'000'000}));
  EXPECT_EQ(map_camera_seek(nan, 6), (CameraSeek{0, 0}));
  EXPECT_EQ(map_camera_seek(1e300, 0).pad_offset_ns, std::numeric_limits<std::int64_t>::max());
}

// A 3-second take of a moving ball, 30 frames a second.
class ReaderTake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir("orvane-reader");
    take_ = (dir_->path() / "take.mp4").string();
    ASSERT_EQ(std::system(("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=90 ! "
                           "video/x-raw,width=64,height=48,framerate=30/1 ! x264enc ! mp4mux ! "
                           "filesink location=" +
                           testkit::shell_quoted(take_) + " >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ReaderGraph graph() {
    ReaderGraph g;
    g.video_branch = "d.video_0 ! queue ! decodebin ! videoconvert ! comp.sink_0";
    return g;
  }
  static RecordingReader open() {
    auto r = open_recording_reader(take_, graph(), 64, 48);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return std::move(r).value();
  }
  static std::vector<std::uint8_t> frame(RecordingReader& r, std::uint32_t n) {
    auto f = r.read(n);
    EXPECT_TRUE(f.ok()) << f.error_text();
    if (!f.ok()) return {};
    EXPECT_EQ(f->size(), 64u * 48 * 4);
    return {f->begin(), f->end()};
  }
  static inline testkit::TempDir* dir_ = nullptr;
  static inline std::string take_;
};

TEST_F(ReaderTake, ReadingInOrderSeeksOnceThenPulls) {
  RecordingReader r = open();
  EXPECT_EQ(r.fps(), 30u);
  for (std::uint32_t n = 0; n <= 20; ++n) frame(r, n);
  EXPECT_EQ(r.seeks(), 1u);
}

TEST_F(ReaderTake, StepsBackComeFromTheRingAndJumpsSeek) {
  RecordingReader r = open();
  for (std::uint32_t n = 40; n <= 50; ++n) frame(r, n);
  const auto seeks = r.seeks();
  const auto ring45 = frame(r, 45);
  EXPECT_EQ(r.seeks(), seeks);
  frame(r, 30);
  EXPECT_EQ(r.seeks(), seeks + 1);

  // The same frame read after a seek of its own is the same picture.
  RecordingReader fresh = open();
  EXPECT_EQ(frame(fresh, 45), ring45);
  EXPECT_NE(frame(fresh, 50), ring45);
  EXPECT_EQ(fresh.ring_indices(), (std::vector<std::uint32_t>{44, 45, 46, 47, 48, 49}));

  RecordingReader straight = open();
  frame(straight, 50);
  EXPECT_EQ(straight.ring_indices(), (std::vector<std::uint32_t>{49}));
}

TEST_F(ReaderTake, ReadsAheadWithinTheWindow) {
  RecordingReader r = open();
  frame(r, 40);
  frame(r, 55);
  EXPECT_EQ(r.seeks(), 1u);
  frame(r, 71);
  EXPECT_EQ(r.seeks(), 2u);
  EXPECT_EQ(r.ring_indices().size(), kReaderRing);
}

TEST_F(ReaderTake, PastTheEndTheLastFrameStays) {
  RecordingReader straight = open();
  const auto last = frame(straight, 89);
  RecordingReader r = open();
  frame(r, 80);
  EXPECT_EQ(frame(r, 95), last);  // read forward into the end
  EXPECT_TRUE(r.at_end());
  const auto seeks = r.seeks();
  EXPECT_EQ(frame(r, 300), last);
  EXPECT_EQ(r.seeks(), seeks);
}

TEST_F(ReaderTake, OpeningFailures) {
  struct Case {
    std::string source;
    std::string branch;
    std::vector<double> cameras;
    std::string starts_with;
  } cases[] = {
      {take_, "d.video_0 ! nosuchelement ! comp.sink_0", {}, "parsing the preview's pipeline: "},
      {take_, graph().video_branch, {2.0}, "the preview's pipeline has no camq0"},
      {(dir_->path() / "missing.mp4").string(),
       graph().video_branch,
       {},
       "the recording did not open: "},
  };
  for (const auto& c : cases) {
    ReaderGraph g = graph();
    g.video_branch = c.branch;
    g.camera_starts = c.cameras;
    auto r = open_recording_reader(c.source, g, 64, 48);
    ASSERT_FALSE(r.ok()) << c.starts_with;
    EXPECT_EQ(r.error_text().rfind(c.starts_with, 0), 0u) << r.error_text();
  }
}

}  // namespace
}  // namespace orvane::capture_play
