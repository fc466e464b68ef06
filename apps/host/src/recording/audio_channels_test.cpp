#include "recording/audio_channels.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "captures/channel_wav.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::recording {
namespace {

namespace fs = std::filesystem;

TEST(AudioChannelNames, PathsTagsAndBackOffTexts) {
  EXPECT_EQ(channel_path("/a/stem.mp4", AudioChannelKind::system), fs::path("/a/stem.sys.wav"));
  EXPECT_EQ(channel_path("/a/stem.mp4", AudioChannelKind::microphone), fs::path("/a/stem.mic.wav"));
  EXPECT_EQ(channel_path("/a/stem", AudioChannelKind::system), fs::path("/a/stem.sys.wav"));
  EXPECT_EQ(log_name(AudioChannelKind::microphone), "Microphone");
  const std::vector<std::pair<int, std::string>> backoffs = {
      {500, "500ms"}, {1000, "1s"}, {2000, "2s"}, {4000, "4s"}, {8000, "8s"}, {16000, "16s"}};
  for (const auto& [ms, text] : backoffs)
    EXPECT_EQ(short_duration(std::chrono::milliseconds(ms)), text);
}

// A channel on a running time the test moves by hand.
struct Channel {
  testkit::TempDir dir;
  std::optional<std::uint64_t> now_ns;
  AudioChannel channel{[this] { return now_ns; }, AudioChannelKind::system, dir / "take.mp4"};
  std::uint64_t data_bytes() const {
    std::error_code ec;
    const auto size = fs::file_size(channel.path(), ec);
    return ec || size < 56 ? 0 : size - 56;
  }
};

constexpr std::uint64_t kMs = 1'000'000;

TEST(AudioChannel, AlignmentTable) {
  struct Case {
    const char* name;
    std::uint64_t open_at_ms;
    std::uint64_t now_ms;       // when the step happens
    std::size_t written_bytes;  // written in time before the step
    enum { pad, sound, silence } step;
    std::size_t step_bytes;
    std::uint64_t expect_bytes;  // data bytes after the step
  };
  const std::vector<Case> cases = {
      {"lag under 20 ms pads nothing", 100, 119, 0, Case::pad, 0, 0},
      {"lag of 20 ms pads 960 frames", 100, 120, 0, Case::pad, 0, 960 * 8},
      {"lag of 1 s after sound pads the rest", 0, 1000, 9600, Case::pad, 0, 384000},
      {"sound within half a second ahead is kept", 0, 0, 192000 - 8, Case::sound, 8, 192000},
      {"sound more than half a second ahead is dropped", 0, 0, 192000 + 8, Case::sound, 800,
       192000 + 8},
      {"silence in place of sound follows the same rule", 0, 0, 0, Case::silence, 20000, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel t;
    t.now_ns = c.open_at_ms * kMs;
    t.channel.open();
    ASSERT_TRUE(t.channel.is_open());
    std::vector<std::uint8_t> bytes(std::max(c.written_bytes, c.step_bytes), 1);
    t.channel.write(bytes.data(), c.written_bytes);
    t.now_ns = c.now_ms * kMs;
    switch (c.step) {
      case Case::pad:
        t.channel.pad();
        break;
      case Case::sound:
        t.channel.write_in_time(bytes.data(), c.step_bytes);
        break;
      case Case::silence:
        t.channel.write_silence_in_time(c.step_bytes);
        break;
    }
    auto done = t.channel.finish();
    ASSERT_EQ(done.has_value(), c.expect_bytes > 0);
    if (done) {
      EXPECT_DOUBLE_EQ(done->start_secs, static_cast<double>(c.open_at_ms) / 1000);
      EXPECT_EQ(captures::read_recording_wav(done->path)->length, c.expect_bytes);
    }
  }
}

// Sound that a capture held while it delivered nothing, delivered at once afterwards, takes
// the place of the silence padded meanwhile, so that it plays when it was heard; sound that
// comes in time after a real gap follows the silence.
TEST(AudioChannel, HeldSoundTakesThePaddingsPlaceAndSoundAfterAGapFollowsIt) {
  struct Case {
    const char* name;
    std::uint64_t sound_at_ms;  // when 600 ms of sound comes, after a lag padded at 600 ms
    bool at_once;               // all of it at once, or a piece as each piece's time comes
    std::uint64_t silence_ms;   // the silence the file keeps before the sound
  };
  const std::vector<Case> cases = {
      {"all 600 ms held", 610, true, 10},
      {"the last 300 ms held", 900, true, 300},
      {"nothing held: a gap of 600 ms", 1200, true, 600},
      {"each piece in its time after the gap", 600, false, 600},
  };
  constexpr std::size_t kPiece = 25 * 48 * 8;  // 25 ms of frames
  constexpr std::size_t kSound = 24 * kPiece;  // 600 ms
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel t;
    t.now_ns = 0;
    t.channel.open();
    t.now_ns = 600 * kMs;
    t.channel.pad();
    std::vector<std::uint8_t> piece(kPiece, 1);
    if (c.at_once) {
      t.now_ns = c.sound_at_ms * kMs;
      t.channel.take_back_padding_for(kSound);
      for (std::size_t at = 0; at < kSound; at += kPiece)
        t.channel.write_in_time(piece.data(), kPiece);
    } else {
      for (std::size_t i = 1; i <= kSound / kPiece; ++i) {
        t.now_ns = (c.sound_at_ms + 25 * i) * kMs;
        t.channel.take_back_padding_for(kPiece);
        t.channel.write_in_time(piece.data(), kPiece);
      }
    }
    auto done = t.channel.finish();
    ASSERT_TRUE(done.has_value());
    std::ifstream in(done->path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(bytes.size(), 56 + c.silence_ms * 48 * 8 + kSound);
    EXPECT_EQ(bytes.find_first_not_of('\0', 56), 56 + c.silence_ms * 48 * 8);
    EXPECT_EQ(bytes.find_first_not_of('\1', 56 + c.silence_ms * 48 * 8), std::string::npos);
  }
}

TEST(AudioChannel, OpenedWithoutSoundLeavesNoFileAndAnExistingFileIsNotOverwritten) {
  Channel t;
  t.channel.pad();  // nothing happens before the channel is opened
  EXPECT_FALSE(fs::exists(t.channel.path()));
  t.channel.open();
  EXPECT_TRUE(fs::exists(t.channel.path()));
  EXPECT_FALSE(t.channel.finish().has_value());
  EXPECT_FALSE(fs::exists(t.channel.path()));

  Channel taken;
  { std::ofstream(taken.channel.path()) << "someone else's"; }
  taken.channel.open();
  EXPECT_TRUE(taken.channel.failed());
  std::vector<std::uint8_t> bytes(64, 0);
  taken.channel.write(bytes.data(), bytes.size());
  EXPECT_FALSE(taken.channel.finish().has_value());
  std::ifstream in(taken.channel.path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

TEST(AudioSwitches, TheGenerationMovesOnlyWithTheDevice) {
  AudioSwitches s(std::nullopt, false, false);
  EXPECT_EQ(s.device().second, 0u);
  s.apply({true, std::nullopt, true}, true);
  EXPECT_TRUE(s.microphone());
  EXPECT_TRUE(s.system_audio());
  EXPECT_EQ(s.device().second, 0u);
  s.apply({true, std::string("USB"), false}, false);  // access refused: resolved off
  EXPECT_FALSE(s.microphone());
  EXPECT_EQ(s.device(), std::make_pair(std::optional<std::string>("USB"), std::uint64_t{1}));
  s.apply({true, std::string("USB"), false}, true);
  EXPECT_EQ(s.device().second, 1u);
  s.apply({true, std::nullopt, false}, true);
  EXPECT_EQ(s.device().second, 2u);
}

}  // namespace
}  // namespace orvane::recording
