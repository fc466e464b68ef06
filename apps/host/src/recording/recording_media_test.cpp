// The recording pipeline end to end: frames pushed through the frame sink become a
// fragmented MP4 with one H.264 stream starting at 0, as ffprobe reads it.
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/frame_sink.hpp"
#include "recording/pipeline.hpp"

namespace orvane::recording {
namespace {

namespace fs = std::filesystem;
using screen_capture::ScreenFrame;

shared_source::SharedFrame bgra_frame(int w, int h, std::uint8_t shade) {
  auto f = std::make_shared<ScreenFrame>();
  f->layout = ScreenFrame::Layout::Bgra;
  f->width = w;
  f->height = h;
  f->data =
      pixels::PixelBuffer(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, shade));
  return f;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Asks often: a wait for each of many frames.
bool wait_for(const std::function<bool()>& done) {
  return testkit::wait_for(done, std::chrono::seconds(30), std::chrono::milliseconds(1));
}

}  // namespace

// The decoding time of the stream's first packet, and the stream's start time (its first
// presentation time).
std::string first_decode_time(const fs::path& file) {
  std::string t =
      run("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time -of "
          "csv=p=0 -read_intervals %+#1 '" +
          file.string() + "'");
  while (!t.empty() && (t.back() == '\n' || t.back() == ',')) t.pop_back();
  return t;
}
double start_time(const fs::path& file) {
  const std::string t =
      run("ffprobe -v error -show_entries stream=start_time -of csv=p=0 '" + file.string() + "'");
  return t.empty() ? 1e9 : std::stod(t);
}

namespace {

class RecordingMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ensure_gstreamer().ok());
    settings_ = RecordingSettings{30, 2000, 30, 200};
  }
  // Pushes 64 × 48 frames into a recording pipeline with its encoder probe, `gaps` (ms) before
  // each, and ends it: the file and the recording's counters. `on_test_clock`: the pipeline
  // runs on a clock of the test's own, moved on by each gap, and each frame is pushed once the
  // one before has reached the encoder, so that the frames are stamped exactly `gaps` apart
  // and none waits behind the encoder, however busy the machine; else the gaps are slept.
  std::pair<fs::path, std::shared_ptr<RecordingCells>> record_paced(const std::string& name,
                                                                    const std::vector<int>& gaps,
                                                                    bool on_test_clock = false) {
    const fs::path out = dir_.path() / name;
    auto cells = std::make_shared<RecordingCells>();
    auto built = make_recording_pipeline(settings_, out, std::nullopt);
    EXPECT_TRUE(built.ok()) << built.error_text();
    if (!built.ok()) return {out, cells};
    install_encoder_start_probe((*built)->pipeline(), cells);
    // A running time of 0 at the start would read as a pipeline not yet running.
    GstClock* clock = on_test_clock ? gst_test_clock_new_with_start_time(GST_SECOND) : nullptr;
    if (clock) gst_pipeline_use_clock(GST_PIPELINE((*built)->pipeline()), clock);
    {
      FrameSinkState sink((*built)->appsrc(), settings_.fps, false, cells,
                          std::make_shared<RecordingClock>());
      EXPECT_TRUE((*built)->play().ok());
      // What reached the encoder, whether it was kept or dropped there.
      const auto at_encoder = [&] { return cells->encoded.load() + cells->dropped_early.load(); };
      if (clock) {
        EXPECT_TRUE(wait_for([&] { return element_running_time_ns(sink.appsrc).has_value(); }));
      }
      for (std::size_t i = 0; i < gaps.size(); ++i) {
        if (clock) {
          gst_test_clock_advance_time(GST_TEST_CLOCK(clock),
                                      static_cast<GstClockTimeDiff>(gaps[i]) * GST_MSECOND);
        } else {
          g_usleep(static_cast<gulong>(gaps[i]) * 1000);
        }
        EXPECT_TRUE(
            push_recording_frame(sink, bgra_frame(64, 48, static_cast<std::uint8_t>(i * 10))));
        if (clock) {
          EXPECT_TRUE(wait_for([&] { return at_encoder() == i + 1; })) << "frame " << i;
        }
      }
    }
    EXPECT_TRUE((*built)->finish(std::chrono::seconds(5)));
    built->reset();
    if (clock) gst_object_unref(clock);
    return {out, cells};
  }
  testkit::TempDir dir_;
  RecordingSettings settings_;
};

TEST_F(RecordingMedia, PushedFramesMakeAFragmentedMp4FromZero) {
  const fs::path out = dir_.path() / "take.mp4";
  auto built = make_recording_pipeline(settings_, out, std::nullopt);
  ASSERT_TRUE(built.ok()) << built.error_text();
  auto pipeline = std::move(*built);
  auto cells = std::make_shared<RecordingCells>();
  auto clock = std::make_shared<RecordingClock>();
  install_encoder_start_probe(pipeline->pipeline(), cells);
  // The pipeline runs on a clock of the test's own, moved on a frame's gap once the frame
  // before has reached the encoder: on the machine's, an encoder a busy machine held up would
  // have the feed queue let go of frames.
  GstClock* frame_clock = gst_test_clock_new_with_start_time(GST_SECOND);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline->pipeline()), frame_clock);
  FrameSinkState sink(pipeline->appsrc(), settings_.fps, false, cells, clock);
  // Before the pipeline runs a frame cannot be timed: it is dropped, the feed goes on.
  EXPECT_TRUE(push_recording_frame(sink, bgra_frame(64, 48, 5)));
  EXPECT_EQ(cells->first_frame_ns.load(), kNoFirstFrame);
  EXPECT_EQ(cells->frames.load(), 0u);
  ASSERT_TRUE(pipeline->play().ok());
  ASSERT_TRUE(wait_for([&] { return element_running_time_ns(sink.appsrc).has_value(); }));

  testkit::LogCapture logs("warn");
  // Frames while paused set no first frame; the resized ones are dropped with one warning.
  cells->paused = true;
  EXPECT_TRUE(push_recording_frame(sink, bgra_frame(64, 48, 10)));
  EXPECT_EQ(cells->first_frame_ns.load(), kNoFirstFrame);
  cells->paused = false;
  // What reached the encoder, whether it was kept or dropped there.
  const auto at_encoder = [&] { return cells->encoded.load() + cells->dropped_early.load(); };
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(push_recording_frame(sink, bgra_frame(64, 48, static_cast<std::uint8_t>(i * 10))));
    if (i == 10) {
      EXPECT_TRUE(push_recording_frame(sink, bgra_frame(32, 32, 1)));
      EXPECT_TRUE(push_recording_frame(sink, bgra_frame(48, 32, 1)));
    }
    // Once the frame has reached the encoder, the next comes 34 ms later: frames spaced like a
    // capture at the recording's rate (30 a second), for the timestamps.
    EXPECT_TRUE(wait_for([&] { return at_encoder() == static_cast<std::uint64_t>(i) + 1; }))
        << "frame " << i;
    gst_test_clock_advance_time(GST_TEST_CLOCK(frame_clock), 34 * GST_MSECOND);
  }
  EXPECT_EQ(cells->frames.load(), 20u);
  // 34 ms apart, each frame takes the slot nearest its time: none is dropped.
  EXPECT_EQ(cells->encoded.load(), 20u);
  EXPECT_EQ(cells->dropped(), 0u);
  EXPECT_NE(cells->first_frame_ns.load(), kNoFirstFrame);
  EXPECT_EQ(cells->size(), (std::pair<std::uint32_t, std::uint32_t>{64, 48}));
  std::size_t resize_warnings = 0;
  for (const auto& l : logs.lines())
    if (l.message.find("recording: capture resized 64x48 -> ") == 0) ++resize_warnings;
  EXPECT_EQ(resize_warnings, 1u);

  EXPECT_TRUE(pipeline->finish(std::chrono::seconds(5)));
  pipeline.reset();
  gst_object_unref(frame_clock);

  const std::string bytes = file_bytes(out);
  EXPECT_NE(bytes.find("moof"), std::string::npos) << "not fragmented";
  const std::string probe =
      run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
          out.string() + "'");
  EXPECT_EQ(probe, "h264,64,48\n");
  EXPECT_EQ(first_decode_time(out), "0.000000");
  // The first frame shows at 0: no leading gap and no reordering delay.
  EXPECT_EQ(start_time(out), 0.0);
  const std::string frames =
      run("ffprobe -v error -count_frames -select_streams v:0 "
          "-show_entries stream=nb_read_frames -of csv=p=0 '" +
          out.string() + "'");
  EXPECT_EQ(frames, "20\n");
}

TEST_F(RecordingMedia, FramesPushedUnevenlySitOnTheFrameRatesGrid) {
  // A busy machine hands frames on late, then several close together: the file's frames are
  // each at a multiple of 1/30 s all the same, from 0, the rate read as 30 frames a second.
  // Gaps in ms before each frame: bursts of three frames 8 ms apart after a late one. On the
  // test's clock: on the machine's, a busy machine stretches the gaps as it likes, and an
  // encoder it holds up has the feed queue let go of frames, which this test counts as lost.
  const std::vector<int> gaps = {0, 60, 8, 8, 75, 8, 8, 58, 8, 8, 70, 8, 8, 62, 8, 8, 66, 8, 8, 60};
  const auto [out, cells] = record_paced("uneven.mp4", gaps, true);

  const std::string times =
      run("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
          out.string() + "'");
  const std::string base = run("ffprobe -v error -select_streams v:0 -show_entries "
                               "stream=time_base -of csv=p=0 '" + out.string() + "'");
  unsigned num = 0, den = 0;
  ASSERT_EQ(std::sscanf(base.c_str(), "%u/%u", &num, &den), 2) << base;
  std::vector<long long> pts;
  for (std::size_t at = 0; at < times.size();) {
    const std::size_t end = times.find('\n', at);
    const std::string line = times.substr(at, end - at);
    if (!line.empty()) pts.push_back(std::stoll(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Every frame pushed is in the file: the frames of a burst take the slots after it.
  ASSERT_EQ(pts.size(), gaps.size()) << times;
  EXPECT_EQ(cells->frames.load(), gaps.size());
  EXPECT_EQ(cells->encoded.load(), gaps.size());
  EXPECT_EQ(cells->dropped(), 0u);
  std::sort(pts.begin(), pts.end());
  EXPECT_EQ(pts.front(), 0);
  // Each frame takes the slot nearest its time (0, 60, 68, 76, 151 ms and so on from the
  // first), or the next free one when that is taken: the frame at 60 ms takes slot 2 and
  // its burst the two after, and from there on the bursts fill every slot up to slot 20.
  std::vector<long long> slots = {0};
  for (long long s = 2; s <= 20; ++s) slots.push_back(s);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // pts * num / den seconds is a whole number of thirtieths.
    EXPECT_EQ((pts[i] * num * 30) % den, 0) << "frame " << i << " at " << pts[i] << " of 1/" << den;
    EXPECT_EQ(pts[i] * num * 30, slots[i] * den) << "frame " << i << " at " << pts[i];
  }
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of "
                "csv=p=0 '" + out.string() + "'"),
            "30/1\n");
}

// Frames handed on faster than the frame rate can place them (60 in 120 ms, 30 a second) are
// placed up to half a second ahead of their time; the rest are dropped, and counted: the
// file holds the frames counted less the frames dropped.
TEST_F(RecordingMedia, FramesFasterThanTheRateAreCountedWhenDropped) {
  // 500 a second, on the test's clock: on the machine's, a busy machine spreads the frames
  // out, and an encoder it holds up has the feed queue let go of the frames meanwhile, so that
  // too few reach the encoder to be placed that far ahead.
  const auto [out, cells] = record_paced("fast.mp4", std::vector<int>(60, 2), true);
  const std::string packets =
      run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
          "stream=nb_read_packets -of csv=p=0 '" + out.string() + "'");
  const std::uint64_t in_file = std::stoull(packets);
  EXPECT_EQ(cells->frames.load(), 60u);
  // The frames at 0 to 118 ms take the slots 0 to 19: the last of them is due at slot 4 and
  // sits 15 slots (half a second) ahead. The other 40 are dropped for coming too early.
  EXPECT_EQ(cells->encoded.load(), 20u);
  EXPECT_EQ(cells->dropped_early.load(), 40u);
  EXPECT_EQ(cells->dropped_behind.load(), 0u);
  EXPECT_EQ(in_file + cells->dropped(), 60u) << packets;
  EXPECT_EQ(in_file, cells->encoded.load());
}

// Frames that come while the encoder is held up wait in the feed queue; those it cannot hold
// are let go of, and counted: the file holds the frames counted less the frames dropped.
TEST_F(RecordingMedia, FramesTheFeedQueueLetsGoOfAreCounted) {
  // Whether the first frame is held up; the frames that left the application source
  // (stamped with the clock's time).
  std::atomic<bool> held{false};
  std::atomic<std::uint64_t> stamped{0};
  const fs::path out = dir_.path() / "behind.mp4";
  auto built = make_recording_pipeline(settings_, out, std::nullopt);
  ASSERT_TRUE(built.ok()) << built.error_text();
  auto cells = std::make_shared<RecordingCells>();
  install_encoder_start_probe((*built)->pipeline(), cells);
  GstClock* clock = gst_test_clock_new_with_start_time(GST_SECOND);
  gst_pipeline_use_clock(GST_PIPELINE((*built)->pipeline()), clock);
  // The encoder's converter holds up the first frame that comes to it until let go.
  GstElement* feed = gst_bin_get_by_name(GST_BIN((*built)->pipeline()), "feed");
  GstPad* feed_out = gst_element_get_static_pad(feed, "src");
  GstPad* convert_in = gst_pad_get_peer(feed_out);
  const gulong hold = gst_pad_add_probe(
      convert_in,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
      +[](GstPad*, GstPadProbeInfo*, gpointer data) {
        static_cast<std::atomic<bool>*>(data)->store(true);
        return GST_PAD_PROBE_OK;
      },
      &held, nullptr);
  GstPad* src_out = gst_element_get_static_pad((*built)->appsrc(), "src");
  gst_pad_add_probe(
      src_out, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo*, gpointer data) {
        static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(1);
        return GST_PAD_PROBE_OK;
      },
      &stamped, nullptr);
  {
    FrameSinkState sink((*built)->appsrc(), settings_.fps, false, cells,
                        std::make_shared<RecordingClock>());
    ASSERT_TRUE((*built)->play().ok());
    ASSERT_TRUE(wait_for([&] { return element_running_time_ns(sink.appsrc).has_value(); }));
    // 40 frames at the frame rate: the first held at the converter, the queue keeps the last
    // 16 of the others and lets go of the 23 before them.
    for (std::uint64_t i = 0; i < 40; ++i) {
      gst_test_clock_advance_time(GST_TEST_CLOCK(clock), GST_SECOND / 30);
      EXPECT_TRUE(push_recording_frame(sink, bgra_frame(64, 48, static_cast<std::uint8_t>(i))));
      EXPECT_TRUE(wait_for([&] { return stamped.load() == i + 1; })) << "frame " << i;
      if (i == 0) {
        EXPECT_TRUE(wait_for([&] { return held.load(); }));
      }
    }
    gst_pad_remove_probe(convert_in, hold);
  }
  EXPECT_TRUE((*built)->finish(std::chrono::seconds(5)));
  built->reset();
  gst_object_unref(src_out);
  gst_object_unref(convert_in);
  gst_object_unref(feed_out);
  gst_object_unref(feed);
  gst_object_unref(clock);
  const std::string packets =
      run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
          "stream=nb_read_packets -of csv=p=0 '" + out.string() + "'");
  const std::uint64_t in_file = std::stoull(packets);
  EXPECT_EQ(cells->frames.load(), 40u);
  EXPECT_EQ(cells->dropped_behind.load(), 23u);
  EXPECT_EQ(cells->dropped_early.load(), 0u);
  EXPECT_EQ(cells->encoded.load(), 17u);
  EXPECT_EQ(in_file, cells->encoded.load()) << packets;
  EXPECT_EQ(in_file + cells->dropped(), 40u) << packets;
}

// What the status says after "Recording stopped: " for the error that ended a take.
TEST(RecordingPipeline, FaultTexts) {
  struct Case {
    std::uint32_t domain;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT, "the disk is full"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "the recording could not be written (m)"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_CLOSE, "the recording could not be written (m)"},
      {GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "the recording pipeline failed (m)"},
      {GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "the recording pipeline failed (m)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recording_fault_text(c.domain, c.code, "m"), c.text) << c.code;
}

TEST_F(RecordingMedia, PinnedSizeFollowsAResize) {
  const fs::path out = dir_.path() / "pinned.mp4";
  auto built = make_recording_pipeline(settings_, out, PinnedSize{96, 64});
  ASSERT_TRUE(built.ok()) << built.error_text();
  auto cells = std::make_shared<RecordingCells>();
  install_encoder_start_probe((*built)->pipeline(), cells);
  FrameSinkState sink((*built)->appsrc(), settings_.fps, true, cells,
                      std::make_shared<RecordingClock>());
  ASSERT_TRUE((*built)->play().ok());
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(push_recording_frame(sink, bgra_frame(i < 3 ? 64 : 128, 48, 50)));
    g_usleep(20000);
  }
  EXPECT_EQ(cells->frames.load(), 6u);
  EXPECT_TRUE((*built)->finish(std::chrono::seconds(5)));
  built->reset();
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                out.string() + "'"),
            "h264,96,64\n");
}

// A source of any size records, as the session records it (pinned to the poster's size): the
// encoder gets even sides of at least 16, what it adds is black and the picture keeps its pixels.
TEST_F(RecordingMedia, EverySourceSizeRecordsAtItsEvenSize) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 5}, Case{641, 445}, Case{642, 445},
                       Case{606, 419}, Case{1920, 1080}, Case{3839, 2161}, Case{3840, 2160}}) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    const fs::path out = dir_.path() / (name + ".mp4");
    const auto [ew, eh] = encoded_frame_size(PinnedSize(c.w, c.h));
    auto built = make_recording_pipeline(settings_, out, PinnedSize(c.w, c.h));
    ASSERT_TRUE(built.ok()) << name << ": " << built.error_text();
    auto cells = std::make_shared<RecordingCells>();
    install_encoder_start_probe((*built)->pipeline(), cells);
    {
      FrameSinkState sink((*built)->appsrc(), settings_.fps, true, cells,
                          std::make_shared<RecordingClock>());
      ASSERT_TRUE((*built)->play().ok()) << name;
      // Dark, with a white last column: stretched, it would spread into the added one.
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.w) * c.h * 4, 16);
      for (int y = 0; y < c.h; ++y) {
        auto px = bytes.begin() + static_cast<std::ptrdiff_t>((y * c.w + c.w - 1) * 4);
        std::fill(px, px + 4, std::uint8_t{255});
      }
      auto made = std::make_shared<ScreenFrame>();
      made->layout = ScreenFrame::Layout::Bgra;
      made->width = c.w;
      made->height = c.h;
      made->data = pixels::PixelBuffer(std::move(bytes));
      const shared_source::SharedFrame frame = made;
      for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(push_recording_frame(sink, frame)) << name;
        g_usleep(40000);
      }
    }
    EXPECT_TRUE((*built)->finish(std::chrono::seconds(20))) << name;
    built->reset();
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries "
                  "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                  out.string() + "'"),
              "h264," + std::to_string(ew) + "," + std::to_string(eh) + ",3\n")
        << name;
    if (c.w < 600 || c.w > 1000) continue;
    // The first row's luma: the picture's last column bright, the added one black.
    const std::string row = run("ffmpeg -v error -i '" + out.string() +
                                "' -frames:v 1 -vf format=gray,crop=iw:1:0:0 -f rawvideo -");
    ASSERT_EQ(row.size(), ew) << name;
    EXPECT_GT(static_cast<unsigned char>(row[c.w - 1]), 180) << name;
    EXPECT_LT(static_cast<unsigned char>(row[c.w - 3]), 60) << name;
    if (ew != static_cast<std::uint32_t>(c.w)) {
      EXPECT_LT(static_cast<unsigned char>(row[c.w]), 60) << name;
    }
  }
}

TEST_F(RecordingMedia, ParseFailuresAndAStuckEnd) {
  struct Case {
    std::string description;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"appsrc name=src ! nosuchelement ! filesink name=sink", "parsing recording pipeline: "},
      {"appsrc name=src ! fakesink name=other", "recording pipeline has no filesink named 'sink'"},
      {"videotestsrc name=x ! filesink name=sink", "recording pipeline has no appsrc named 'src'"},
      {"videotestsrc name=src ! filesink name=sink", "'src' is not an appsrc"},
  };
  for (const auto& c : cases) {
    auto r = parse_recording_pipeline(c.description, dir_.path() / "x.mp4");
    ASSERT_FALSE(r.ok()) << c.description;
    EXPECT_EQ(r.error_text().rfind(c.error, 0), 0u) << r.error_text();
  }
  // Never played, the end of the stream never reaches the bus: finish gives up after 5 s.
  auto built = make_recording_pipeline(settings_, dir_.path() / "stuck.mp4", std::nullopt);
  ASSERT_TRUE(built.ok());
  testkit::LogCapture logs("warn");
  EXPECT_FALSE((*built)->finish(std::chrono::seconds(5)));
  EXPECT_EQ(logs.count("recording EOS not seen within 5s; finalizing anyway"), 1u);
}

// What a Stop leaves the encoder to do: the frames it still holds. At every preset that the
// cores and the rate pick, x264 holds at most one frame more than it has threads, and never
// more than nine, not the fifteen or more that a rate look-ahead adds.
TEST_F(RecordingMedia, TheEncoderHoldsAFrameAThreadAtEveryPreset) {
  if (!registry_has_factory("x264enc")) GTEST_SKIP() << "no x264enc";
  for (const unsigned cores : {2u, 4u, 8u, 15u}) {
    for (const unsigned fps : {30u, 60u}) {
      const RecordingSettings s{fps, 16000, fps, 1000};
      const std::string what = std::to_string(fps) + " fps on " + std::to_string(cores) + " cores";
      const std::string description =
          "videotestsrc num-buffers=4 ! video/x-raw,width=1920,height=1080,framerate=" +
          std::to_string(fps) + "/1 ! " +
          build_recording_pipeline_description(s, PinnedSize{1920, 1080}, registry_has_factory,
                                               cores);
      GError* err = nullptr;
      GstElement* pipeline = gst_parse_launch(description.c_str(), &err);
      ASSERT_EQ(err, nullptr) << description;
      GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
      g_object_set(sink, "location", (dir_.path() / "held.mp4").c_str(), nullptr);
      gst_object_unref(sink);
      ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
      GstBus* bus = gst_element_get_bus(pipeline);
      GstMessage* end = gst_bus_timed_pop_filtered(
          bus, 30 * GST_SECOND,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      ASSERT_NE(end, nullptr) << what;
      EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS) << what;
      gst_message_unref(end);
      gst_object_unref(bus);
      GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
      GstPad* out = gst_element_get_static_pad(enc, "src");
      GstQuery* q = gst_query_new_latency();
      ASSERT_TRUE(gst_pad_query(out, q)) << what;
      GstClockTime min = 0;
      gst_query_parse_latency(q, nullptr, &min, nullptr);
      const auto held = gst_util_uint64_scale_round(min, fps, GST_SECOND);
      EXPECT_GE(held, 1u) << what;
      EXPECT_LE(held, x264_frame_threads(cores) + 1) << what;
      EXPECT_LE(held, 9u) << what;
      gst_query_unref(q);
      gst_object_unref(out);
      gst_object_unref(enc);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
}

TEST_F(RecordingMedia, AnEncoderStillDrainingIsWaitedForAndAStalledOneIsNot) {
  // "enc" hands on a frame every 200 ms: the end comes after about 3 s, well past the
  // time-out of 1.5 s, yet never more than that after the last output; one that hands on
  // nothing for 4 s is given up.
  struct Case {
    const char* description;
    bool ends;
  };
  for (const Case c : {Case{"videotestsrc num-buffers=15 ! identity name=enc sleep-time=200000 ! "
                            "fakesink sync=false",
                            true},
                       Case{"videotestsrc num-buffers=2 ! identity name=enc sleep-time=4000000 ! "
                            "fakesink sync=false",
                            false}}) {
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(c.description, &err);
    ASSERT_EQ(err, nullptr) << c.description;
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(wait_for_recording_eos(pipeline, std::chrono::milliseconds(1500)), c.ends)
        << c.description;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  // One that never stops handing on frames is waited for up to the overall bound, and no
  // longer: here a bound of 3 s over a time-out of 1 s.
  GError* err = nullptr;
  GstElement* endless = gst_parse_launch(
      "videotestsrc ! identity name=enc sleep-time=100000 ! fakesink sync=false", &err);
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(gst_element_set_state(endless, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  testkit::LogCapture logs("warn");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_recording_eos(endless, std::chrono::seconds(1), std::chrono::seconds(3)));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(logs.count("recording EOS not seen within 1s; finalizing anyway"), 1u);
  gst_element_set_state(endless, GST_STATE_NULL);
  gst_object_unref(endless);
}

}  // namespace
}  // namespace orvane::recording
