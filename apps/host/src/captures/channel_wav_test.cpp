#include "captures/channel_wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::captures {
namespace {

using testkit::TempDir;

std::vector<float> frames_of(const std::vector<std::pair<float, float>>& lr) {
  std::vector<float> out;
  for (auto [l, r] : lr) {
    out.push_back(l);
    out.push_back(r);
  }
  return out;
}

TEST(ChannelWav, PeaksPerBucketAndDuration) {
  TempDir tmp;
  const fs::path path = tmp.path() / "c.wav";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Six frames in four buckets: floor(i × 4 / 6) = 0 0 1 2 2 3.
  ASSERT_TRUE(write_channel_wav(path, frames_of({{0.1F, -0.2F},
                                                 {0.0F, 0.1F},
                                                 {nan, -0.5F},
                                                 {0.3F, 0.0F},
                                                 {-0.4F, 0.2F},
                                                 {0.0F, 0.05F}}))
                  .ok());
  auto p = read_wav_file(path, 4);
  ASSERT_TRUE(p.ok()) << p.error_text();
  EXPECT_EQ(p->peaks, (std::vector<float>{0.2F, 0.5F, 0.4F, 0.05F}));
  EXPECT_DOUBLE_EQ(p->duration_secs, 6.0 / 48000);
  auto one = read_wav_file(path, 0);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->peaks, (std::vector<float>{0.5F}));
  // More buckets than frames: the ones no frame reaches hold 0.
  auto many = read_wav_file(path, 12);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->peaks[1], 0.0F);
  EXPECT_EQ(many->peaks[0], 0.2F);

  const fs::path empty = tmp.path() / "empty.wav";
  ASSERT_TRUE(write_channel_wav(empty, {}).ok());
  auto none = read_wav_file(empty, 3);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->peaks.empty());
  EXPECT_EQ(none->duration_secs, 0.0);
}

TEST(ChannelWav, SpeechSamplesAverageGroupsOfThreeFrames) {
  TempDir tmp;
  const fs::path path = tmp.path() / "c.wav";
  const float inf = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(write_channel_wav(path, frames_of({{0.6F, 0.6F},
                                                 {0.0F, 0.0F},
                                                 {inf, 0.0F},
                                                 {-0.3F, -0.3F},
                                                 {-0.3F, -0.3F},
                                                 {-0.3F, -0.3F},
                                                 {1.0F, 1.0F}}))
                  .ok());
  auto s = read_wav_for_speech(path);
  ASSERT_TRUE(s.ok()) << s.error_text();
  ASSERT_EQ(s->size(), 2U);
  EXPECT_FLOAT_EQ((*s)[0], 0.2F);
  EXPECT_FLOAT_EQ((*s)[1], -0.3F);
}

TEST(ChannelWav, SpansAreCappedAndTheHeaderCountsTheCopy) {
  TempDir tmp;
  const fs::path src = tmp.path() / "c.wav";
  std::vector<float> v;
  for (int i = 0; i < 96000; ++i) {  // two seconds, left = frame index
    v.push_back(static_cast<float>(i));
    v.push_back(0.0F);
  }
  ASSERT_TRUE(write_channel_wav(src, v).ok());
  struct Case {
    double from, to;
    std::uint64_t first, frames;
  };
  for (const Case& c :
       {Case{0.5, 1.0, 24000, 24000}, Case{-1, 0.25, 0, 12000}, Case{1.5, 9.0, 72000, 24000},
        Case{1.0, 0.5, 48000, 0}, Case{5.0, 6.0, 96000, 0}}) {
    const fs::path out = tmp.path() / "span.wav";
    ASSERT_TRUE(cut_wav_span(src, out, c.from, c.to).ok());
    EXPECT_EQ(fs::file_size(out), 44 + c.frames * 8) << c.from;
    std::ifstream in(out, std::ios::binary);
    char head[44];
    in.read(head, 44);
    std::uint32_t data = 0;
    std::memcpy(&data, head + 40, 4);
    EXPECT_EQ(data, c.frames * 8);
    auto peaks = read_wav_file(out, 1);
    ASSERT_TRUE(peaks.ok());
    EXPECT_DOUBLE_EQ(peaks->duration_secs, static_cast<double>(c.frames) / 48000);
    if (c.frames > 0) {
      float first = -1;
      in.read(reinterpret_cast<char*>(&first), 4);
      EXPECT_EQ(first, static_cast<float>(c.first));
    }
  }
  EXPECT_FALSE(cut_wav_span(tmp.path() / "missing.wav", tmp.path() / "x.wav", 0, 1).ok());
  std::ofstream(tmp.path() / "bad.wav") << "not a wave";
  EXPECT_FALSE(read_wav_file(tmp.path() / "bad.wav", 1).ok());
}

}  // namespace
}  // namespace orvane::captures
