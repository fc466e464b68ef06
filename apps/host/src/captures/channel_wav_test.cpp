#include "captures/channel_wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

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
    const fs::path out = tmp.path() / ("span-" + std::to_string(c.from) + ".wav");
    ASSERT_TRUE(cut_wav_span(src, out, c.from, c.to).ok());
    EXPECT_EQ(fs::file_size(out), 56 + c.frames * 8) << c.from;
    std::ifstream in(out, std::ios::binary);
    char head[56];
    in.read(head, 56);
    std::uint32_t data = 0;
    std::memcpy(&data, head + 52, 4);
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
  // A destination already there is never overwritten.
  const fs::path kept = tmp.path() / "kept.wav";
  std::ofstream(kept) << "mine";
  EXPECT_FALSE(cut_wav_span(src, kept, 0, 1).ok());
  EXPECT_EQ(fs::file_size(kept), 4u);
}


std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string le32(std::uint32_t v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}
std::string le16(std::uint16_t v) {
  std::string b(2, '\0');
  std::memcpy(b.data(), &v, 2);
  return b;
}
std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits) {
  return "fmt " + le32(16) + le16(tag) + le16(channels) + le32(rate) +
         le32(rate * channels * bits / 8) + le16(static_cast<std::uint16_t>(channels * bits / 8)) +
         le16(bits);
}

TEST(ChannelWavWriter, HeaderPlaceholdersUntilFinishThenTheSizes) {
  TempDir tmp;
  const fs::path path = tmp.path() / "take.sys.wav";
  auto w = ChannelWavWriter::create(path);
  ASSERT_TRUE(w.ok()) << w.error_text();
  std::vector<float> frames(2 * 3000, 0.5F);  // more than the write buffer holds
  ASSERT_TRUE(w->append(frames.data(), frames.size() * 4).ok());
  ASSERT_TRUE(w->append(frames.data(), 8).ok());
  EXPECT_EQ(w->data_bytes(), 3001u * 8);

  // While recording the three sizes read 0xFFFFFFFF and the samples run to the end.
  const std::string live = read_all(path);
  ASSERT_GE(live.size(), 56u);
  EXPECT_EQ(live.substr(0, 4), "RIFF");
  EXPECT_EQ(live.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(live.substr(36, 4), "fact");
  EXPECT_EQ(live.substr(48, 4), "data");
  for (std::size_t at : {4u, 44u, 52u}) EXPECT_EQ(u32_at(live, at), 0xFFFFFFFFu) << at;
  auto during = read_recording_wav(path);
  ASSERT_TRUE(during.ok()) << during.error_text();
  EXPECT_EQ(during->offset, 56u);
  EXPECT_EQ(during->length, (live.size() - 56) / 8 * 8);

  ASSERT_TRUE(w->finish().ok());
  const std::string done = read_all(path);
  EXPECT_EQ(done.size(), 56u + 3001 * 8);
  EXPECT_EQ(u32_at(done, 4), 3001u * 8 + 48);
  EXPECT_EQ(u32_at(done, 16), 16u);
  EXPECT_EQ(u32_at(done, 24), 48000u);
  EXPECT_EQ(u32_at(done, 28), 384000u);
  EXPECT_EQ(u32_at(done, 44), 3001u);
  EXPECT_EQ(u32_at(done, 52), 3001u * 8);
  auto after = read_recording_wav(path);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->length, 3001u * 8);
  auto peaks = read_wav_file(path, 4);
  ASSERT_TRUE(peaks.ok());
  EXPECT_EQ(peaks->peaks, (std::vector<float>{0.5F, 0.5F, 0.5F, 0.5F}));

  // Created exclusively: an existing file stays as it was.
  auto again = ChannelWavWriter::create(path);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error_text().find("File exists"), std::string::npos) << again.error_text();
  EXPECT_EQ(read_all(path), done);

  // A finished file without samples.
  const fs::path empty = tmp.path() / "empty.wav";
  auto e = ChannelWavWriter::create(empty);
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(e->finish().ok());
  const std::string none = read_all(empty);
  EXPECT_EQ(none.size(), 56u);
  EXPECT_EQ(u32_at(none, 4), 48u);
  EXPECT_EQ(u32_at(none, 44), 0u);
  EXPECT_EQ(u32_at(none, 52), 0u);
  EXPECT_EQ(read_recording_wav(empty)->length, 0u);
  auto no_peaks = read_wav_file(empty, 512);
  ASSERT_TRUE(no_peaks.ok());
  EXPECT_TRUE(no_peaks->peaks.empty());
  EXPECT_EQ(no_peaks->duration_secs, 0.0);
}

TEST(ChannelWavWriter, AWriterThatNeverFinishedLeavesAReadableFile) {
  TempDir tmp;
  const fs::path path = tmp.path() / "cut.wav";
  {
    auto w = ChannelWavWriter::create(path);
    ASSERT_TRUE(w.ok());
    std::vector<float> frames(2 * 100, 0.25F);
    ASSERT_TRUE(w->append(frames.data(), frames.size() * 4).ok());
  }  // released without finish, as when the process ends
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << "abc";  // a frame cut off part way
  }
  auto r = read_recording_wav(path);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->offset, 56u);
  EXPECT_EQ(r->length, 800u);
}

// Bytes taken back come off the end, from the write buffer and from the file alike; what
// follows is appended after what stays.
TEST(ChannelWavWriter, TakenBackBytesComeOffTheEndAlsoOnceWrittenToTheFile) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::size_t appended_frames;  // of 1.0, then taken back
    std::uint64_t taken_bytes;
    std::size_t left_frames;
  };
  const std::vector<Case> cases = {
      {"within the write buffer", 100, 40 * 8, 60},
      {"past what the buffer held", 3000, 2500 * 8, 500},
      {"more than was written", 10, 80 * 8, 0},
      {"a part of a frame is not taken", 10, 8 + 3, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = tmp.path() / (std::string(c.name) + ".wav");
    auto w = ChannelWavWriter::create(path);
    ASSERT_TRUE(w.ok()) << w.error_text();
    std::vector<float> ones(2 * c.appended_frames, 1.0F);
    ASSERT_TRUE(w->append(ones.data(), ones.size() * 4).ok());
    ASSERT_TRUE(w->drop_tail(c.taken_bytes).ok());
    EXPECT_EQ(w->data_bytes(), c.left_frames * 8);
    std::vector<float> halves(2 * 7, 0.5F);
    ASSERT_TRUE(w->append(halves.data(), halves.size() * 4).ok());
    ASSERT_TRUE(w->finish().ok());
    const std::string done = read_all(path);
    ASSERT_EQ(done.size(), 56u + (c.left_frames + 7) * 8);
    EXPECT_EQ(u32_at(done, 52), (c.left_frames + 7) * 8);
    std::vector<float> samples((done.size() - 56) / 4);
    std::memcpy(samples.data(), done.data() + 56, samples.size() * 4);
    std::vector<float> expected(2 * c.left_frames, 1.0F);
    expected.insert(expected.end(), 2 * 7, 0.5F);
    EXPECT_EQ(samples, expected);
  }
}

TEST(ChannelWav, LocatingSamplesTable) {
  TempDir tmp;
  const std::string good_fmt = fmt_chunk(3, 2, 48000, 32);
  const std::string samples(64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // empty: reads
    std::uint64_t offset = 0, length = 0;
  };
  const std::vector<Case> cases = {
      {"eleven bytes", std::string("RIFF\0\0\0\0WAV", 11), "too short for a WAV header"},
      {"not riff", "RIFX" + le32(0) + "WAVE" + good_fmt, "not a RIFF/WAVE file"},
      {"44.1 kHz",
       "RIFF" + le32(0) + "WAVE" + fmt_chunk(3, 2, 44100, 32) + "data" + le32(8) +
           samples.substr(0, 8),
       "not the f32/48kHz/stereo shape recordings write"},
      {"16-bit",
       "RIFF" + le32(0) + "WAVE" + fmt_chunk(1, 2, 48000, 16) + "data" + le32(8) +
           samples.substr(0, 8),
       "not the f32/48kHz/stereo shape recordings write"},
      {"data before fmt", "RIFF" + le32(0) + "WAVE" + "data" + le32(8) + samples.substr(0, 8),
       "data chunk before fmt"},
      {"truncated fmt", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + "abc",
       "truncated fmt chunk"},
      {"no data", "RIFF" + le32(0) + "WAVE" + good_fmt, "no data chunk"},
      {"unbounded chunk before data",
       "RIFF" + le32(0) + "WAVE" + good_fmt + "LIST" + le32(0xFFFFFFFFu) + samples,
       "no data chunk"},
      {"odd chunk skipped with its pad",
       "RIFF" + le32(0) + "WAVE" + good_fmt + "junk" + le32(3) + "xyz" + std::string(1, '\0') +
           "data" + le32(16) + samples.substr(0, 16),
       "", 12 + 24 + 12 + 8, 16},
      {"size past the end clamped",
       "RIFF" + le32(0) + "WAVE" + good_fmt + "data" + le32(4096) + samples.substr(0, 24), "", 44,
       24},
      {"size not whole frames rounded down",
       "RIFF" + le32(0) + "WAVE" + good_fmt + "data" + le32(20) + samples.substr(0, 24), "", 44,
       16},
      {"placeholder size reads to the end",
       "RIFF" + le32(0xFFFFFFFFu) + "WAVE" + good_fmt + "data" + le32(0xFFFFFFFFu) +
           samples.substr(0, 21),
       "", 44, 16},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / "case.wav";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    }
    auto r = read_recording_wav(path);
    if (c.reason.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
      EXPECT_EQ(r->offset, c.offset) << c.name;
      EXPECT_EQ(r->length, c.length) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error_text(), path.string() + ": " + c.reason) << c.name;
      EXPECT_TRUE(r.error().is(ErrorKind::invalid_input)) << c.name;
    }
  }
}

}  // namespace
// Every reader rejects a file with the locating text: the path, a colon and a blank, and
// the reason.
TEST(ChannelWav, ReadersRejectWithThePathAndTheReason) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"short.wav", std::string("RIFF\0\0\0\0WAV", 11), "too short for a WAV header"},
      {"text.wav", "not a wave at all", "not a RIFF/WAVE file"},
      {"pcm.wav", "RIFF" + le32(0) + "WAVE" + fmt_chunk(1, 2, 48000, 16) + "data" + le32(0),
       "not the f32/48kHz/stereo shape recordings write"},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    const std::string want = path.string() + ": " + c.reason;
    EXPECT_EQ(read_wav_file(path, 4).error_text(), want);
    EXPECT_EQ(read_wav_for_speech(path).error_text(), want);
    EXPECT_EQ(cut_wav_span(path, tmp.path() / (std::string("cut-") + c.name), 0, 1).error_text(),
              want);
  }
}

}  // namespace orvane::captures
