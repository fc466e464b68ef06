#include "recording_text/recording_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::recording_text {
namespace {

namespace fs = std::filesystem;
using platform::ocr::RecognizedLine;

RecognizedLine line(const std::string& text, std::int64_t x, std::int64_t y) {
  return RecognizedLine{text, 0.9f, {x, y, 100, 20}};
}

TEST(RecordingText, ReadingsAreKeptOnlyWhereTheWordsChangeAndMosaicsHideTheirText) {
  ReadingsBuilder b({{0, 100, 200, 40}});
  EXPECT_TRUE(b.add(-0.5, {line("first words", 10, 10)}));
  // The same text in a new place is no new reading.
  EXPECT_TRUE(b.add(2, {line("first words", 30, 12)}));
  // Text under the mosaic leaves: only the line above it stays, which is unchanged.
  EXPECT_TRUE(b.add(4, {line("first words", 10, 10), line("secret", 10, 110)}));
  EXPECT_TRUE(b.add(6, {}));
  const Sampled s = b.take();
  ASSERT_EQ(s.readings.size(), 2u);
  EXPECT_EQ(s.readings[0].at_secs, 0);
  ASSERT_EQ(s.readings[0].lines.size(), 1u);
  EXPECT_EQ(s.readings[0].lines[0].text, "first words");
  EXPECT_EQ(s.readings[1].at_secs, 6);
  EXPECT_TRUE(s.readings[1].lines.empty());
  EXPECT_EQ(s.engine, "tesseract");

  const auto record = build_text_track_record(s, 320, 0);
  EXPECT_EQ(json::write(record["size_px"]), "[320,0]");
  EXPECT_EQ(record["count"], 2);
  EXPECT_EQ(record["read_every_secs"], 2.0);
  EXPECT_EQ(json::write(record).find("secret"), std::string::npos);
}

TEST(RecordingText, TheReadingsStopAtTheCap) {
  ReadingsBuilder b({});
  for (std::size_t i = 0; i < kMaxReadings; ++i) {
    ASSERT_TRUE(b.add(double(i), {line("text " + std::to_string(i), 0, 0)}));
  }
  EXPECT_FALSE(b.add(1e6, {line("one too many", 0, 0)}));
  EXPECT_TRUE(b.capped());
  EXPECT_EQ(b.take().readings.size(), kMaxReadings);
}

TEST(RecordingText, AVideoIsSampledEveryTwoSecondsAndAMissingRecogniserFailsThePass) {
  testkit::TempDir tmp("orvane-recording-text");
  const fs::path video = tmp.path() / "take.mp4";
  ASSERT_EQ(std::system(("gst-launch-1.0 -q videotestsrc num-buffers=150 ! "
                         "video/x-raw,width=160,height=120,framerate=30/1 ! x264enc ! mp4mux ! "
                         "filesink location=" +
                         testkit::shell_quoted(video.string()) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  int frames = 0;
  auto sampled = run_text_sampling(video, {}, [&](std::string_view png) {
    EXPECT_EQ(png.substr(1, 3), "PNG");
    ++frames;
    return Result<std::vector<RecognizedLine>>(
        std::vector<RecognizedLine>{line("frame " + std::to_string(frames), 0, 0)});
  });
  ASSERT_TRUE(sampled.ok()) << sampled.error_text();
  // Five seconds of video: frames at 0, 2 and 4 seconds.
  EXPECT_EQ(frames, 3);
  ASSERT_EQ(sampled->readings.size(), 3u);
  EXPECT_NEAR(sampled->readings[2].at_secs, 4.0, 0.1);

  auto unavailable = run_text_sampling(video, {}, [](std::string_view) {
    return Result<std::vector<RecognizedLine>>(
        fail(ErrorKind::unavailable, std::string(platform::ocr::kUnavailable)));
  });
  ASSERT_FALSE(unavailable.ok());
  EXPECT_EQ(unavailable.error_text(), platform::ocr::kUnavailable);
}

TEST(RecordingText, TesseractReadsTheWordsOfAVideoButNeverThoseUnderAMosaic) {
  testkit::TempDir tmp("orvane-recording-text");
  const fs::path video = tmp.path() / "words.mp4";
  // Black words on white: one line near the top, one near the bottom.
  ASSERT_EQ(std::system(("gst-launch-1.0 -q videotestsrc pattern=white num-buffers=30 ! "
                         "video/x-raw,width=640,height=360,framerate=30/1 ! "
                         "textoverlay text=\"HELLO WORLD\" font-desc=\"Sans Bold 40\" "
                         "valignment=top ypad=30 color=0xff000000 shaded-background=false ! "
                         "textoverlay text=\"SECRET PLANS\" font-desc=\"Sans Bold 40\" "
                         "valignment=bottom ypad=30 color=0xff000000 ! videoconvert ! x264enc ! "
                         "mp4mux ! filesink location=" +
                         testkit::shell_quoted(video.string()) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  auto sampled = run_text_sampling(video, {{0, 200, 640, 160}});
  ASSERT_TRUE(sampled.ok()) << sampled.error_text();
  ASSERT_EQ(sampled->readings.size(), 1u);  // the words never change
  EXPECT_EQ(sampled->engine, "tesseract");
  ASSERT_EQ(sampled->readings[0].lines.size(), 1u);
  EXPECT_EQ(sampled->readings[0].lines[0].text, "HELLO WORLD");
  const std::string written = json::write(build_text_track_record(*sampled, 640, 360));
  EXPECT_EQ(written.find("SECRET"), std::string::npos);
  EXPECT_EQ(written.find("PLANS"), std::string::npos);

  // Without the mosaic both lines are read.
  auto open = run_text_sampling(video, {});
  ASSERT_TRUE(open.ok()) << open.error_text();
  ASSERT_EQ(open->readings.size(), 1u);
  ASSERT_EQ(open->readings[0].lines.size(), 2u);
  EXPECT_EQ(open->readings[0].lines[1].text, "SECRET PLANS");
}

}  // namespace
}  // namespace orvane::recording_text
