#include "framing/clip_framing.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/testkit/log_capture.hpp"

#include "framing/test_framings.hpp"

namespace orvane::framing {
namespace {

using testing::kFramed;

using testing::spec_of;

ClipFramingJob clip_job(std::string_view spec) {
  ClipFramingJob job;
  job.spec = spec_of(spec);
  job.picture_width = 400;
  job.picture_height = 300;
  job.frame_width = 430;
  job.frame_height = 366;
  return job;
}

std::vector<std::uint8_t> frame_of(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return std::vector<std::uint8_t>(std::size_t(w) * h * 4, v);
}

TEST(ClipFraming, BareFramingsGiveNoHandle) {
  EXPECT_EQ(start_clip_framing_thread(clip_job(R"({"off": true})")), nullptr);
  auto painter = EditorPainter::start();
  ASSERT_TRUE(painter);
  EXPECT_EQ(painter->hand_framing(clip_job(R"({"off": true})")), nullptr);
}

TEST(ClipFraming, AStillFramingFramesEveryFrameAndRefusesOtherSizes) {
  testkit::LogCapture logs;
  for (int kind = 0; kind < 2; ++kind) {
    auto painter = EditorPainter::start();
    std::shared_ptr<ClipFraming> handle = kind == 0 ? start_clip_framing_thread(clip_job(kFramed))
                                                    : painter->hand_framing(clip_job(kFramed));
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->stopped());  // nothing live: the painter is not asked again
    auto frame = frame_of(430, 366, 255);
    ASSERT_TRUE(compose_chained_frame(*handle, frame, 430, 366, nullptr, 0, 0, 1.0 / 30));
    EXPECT_EQ(frame[0], 0x20);
    EXPECT_EQ(frame[2], 0xc0);
    // The picture's own pixels stay where they are.
    const std::size_t inside = (std::size_t(51 + 10) * 430 + 15 + 10) * 4;
    EXPECT_EQ(frame[inside], 255);

    auto narrow = frame_of(429, 366, 7);
    EXPECT_FALSE(compose_chained_frame(*handle, narrow, 429, 366, nullptr, 1, 0, 0));
    EXPECT_EQ(narrow, frame_of(429, 366, 7));
    auto short_frame = frame_of(430, 366, 7);
    short_frame.pop_back();
    EXPECT_FALSE(compose_chained_frame(*handle, short_frame, 430, 366, nullptr, 2, 0, 0));
  }
  // The refusal is logged once per handle.
  EXPECT_EQ(logs.count("export: the framing was laid out for 430x366 and the frame is 429x366, so "
                       "frames go out unframed"),
            2u);
}

// A handle over fake channels: the test plays the painter.
struct FakeClip {
  std::shared_ptr<ClipChannels> channels = make_clip_channels();
  std::shared_ptr<ClipFraming> handle;
  FakeClip() {
    ClipPainted painted;
    painted.painted.placement = true;
    painted.painted.width = 4;
    painted.painted.height = 4;
    painted.painted.x = 1;
    painted.painted.y = 1;
    PaintedLevel level;
    level.width = 4;
    level.height = 4;
    level.content_x = 1;
    level.content_y = 1;
    level.drawing_slots.push_back({});
    painted.painted.levels.push_back(std::move(level));
    painted.live = true;
    handle = std::make_shared<ClipFraming>(std::move(painted), 2, 2, channels, std::thread());
  }
};

TEST(ClipFraming, LiveLevelsAreAskedOncePerFrameAndFreezeWhenThePainterStops) {
  testkit::LogCapture logs;
  FakeClip clip;
  std::vector<std::uint32_t> asked;
  std::thread painter([&] {
    while (auto n = clip.channels->frames.pop()) {
      asked.push_back(*n);
      if (*n == 3) return;  // stops answering
      ClipUpdates updates;
      std::vector<std::uint8_t> rgba(4 * 4 * 4, 0);
      for (std::size_t i = 0; i < 16; ++i) rgba[i * 4] = rgba[i * 4 + 3] = 255;
      auto red =
          std::make_shared<const pixels::RgbaPicture>(pixels::RgbaPicture{std::move(rgba), 4, 4});
      updates.levels.push_back({red, 0, nullptr});
      updates.levels.push_back({red, 7, nullptr});  // beyond the levels: dropped
      clip.channels->updates.push(std::move(updates));
    }
  });
  auto frame = frame_of(4, 4, 0);
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 1, 0, 0));
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 1, 0, 0));
  EXPECT_EQ(frame[0], 255);  // the level's new back
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 2, 0, 0));
  EXPECT_FALSE(clip.handle->stopped());

  ClipFraming::set_answer_wait(std::chrono::milliseconds(50));
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 3, 0, 0));
  EXPECT_TRUE(clip.handle->stopped());
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 4, 0, 0));
  ClipFraming::set_answer_wait(std::chrono::seconds(10));
  painter.join();
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(logs.count("export: the framing stopped moving at frame 3"), 1u);
}

TEST(ClipFraming, ABrokenHandleRefusesEveryFrame) {
  FakeClip clip;
  clip.channels->frames.close();
  clip.handle->mark_broken();
  auto frame = frame_of(4, 4, 9);
  EXPECT_FALSE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 0, 0, 0));
  EXPECT_EQ(frame, frame_of(4, 4, 9));
}

}  // namespace
}  // namespace orvane::framing
