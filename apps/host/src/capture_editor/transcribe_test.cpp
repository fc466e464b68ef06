#include "capture_editor/transcribe.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "captures/channel_wav.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "platform/speech/speech.hpp"

namespace orvane::capture_edit {
namespace {

using captures::AudioChannelKind;
using captures::CaptureStore;
using captures::testing::open_store;
using captures::testing::read_json_file;
using captures::testing::TempDir;

// Sets an environment variable for the test's length.
class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A channel of `secs` seconds: silent but for loud stretches [from, to).
std::vector<float> channel_frames(double secs,
                                  const std::vector<std::pair<double, double>>& loud = {}) {
  const auto n = static_cast<std::size_t>(secs * 48000);
  std::vector<float> v(n * 2, 0.0F);
  for (auto [from, to] : loud) {
    for (auto i = static_cast<std::size_t>(from * 48000);
         i < std::min(n, static_cast<std::size_t>(to * 48000)); ++i) {
      v[2 * i] = v[2 * i + 1] = (i % 2 == 0) ? 0.5F : -0.5F;
    }
  }
  return v;
}

struct Channel {
  AudioChannelKind kind;
  double start_secs;
  std::vector<float> frames;
};

// A recording of the library that kept these sound channels; its id.
std::string save_recording(const CaptureStore& store, const std::vector<Channel>& channels,
                           const std::string& tag = "a") {
  captures::RecordingSummary s;
  const fs::path video = store.root() / ".pending" / ("recording-20260704-171225-" + tag + ".mp4");
  captures::testing::write_text(video, "video");
  s.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
  s.width = 640;
  s.height = 480;
  s.source_id = "display:3";
  s.duration_secs = 90;
  s.scale = 1.0;
  s.points_scale = 1.0;
  s.time_map = {captures::TimeSegment{0, 90, {Span::Kind::play, 0}}};
  int n = 0;
  for (const Channel& c : channels) {
    const fs::path wav = store.root() / ".pending" / (tag + std::to_string(n++) + ".wav");
    EXPECT_TRUE(captures::write_channel_wav(wav, c.frames).ok());
    s.audio_channels.push_back({wav, c.start_secs, c.kind});
  }
  auto saved = captures::save_recording_capture(store, video, std::nullopt, s);
  EXPECT_TRUE(saved.ok()) << saved.error_text();
  return saved->record.id;
}

// An engine that hears two phrases in every file, at 0.5 s and 1.5 s, and notes the files,
// their lengths and its thread's niceness.
class NotingTranscriber : public Transcriber {
 public:
  std::string name() const override { return "test"; }
  std::optional<std::string> unavailable() const override { return std::nullopt; }
  Result<std::vector<Said>> transcribe(const fs::path& channel) const override {
    auto peaks = captures::read_wav_file(channel, 1);
    if (!peaks.ok()) return peaks.error();
    std::lock_guard lock(mu);
    files.push_back(channel.filename().string());
    lengths.push_back(peaks->duration_secs);
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (failing) return fail("the engine failed");
    return std::vector<Said>{{0.5, 0.5, "words 0", 0.75}, {1.5, 0.25, "words 1", std::nullopt}};
  }
  mutable std::mutex mu;
  mutable std::vector<std::string> files;
  mutable std::vector<double> lengths;
  mutable int nice = 0;
  bool failing = false;
};

// A pass leaves none of its speech files in the temporary folder `dir`.
void expect_no_speech_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().rfind("orvane-speech-", 0), std::string::npos)
        << e.path();
  }
}

TEST(QuietCutPoints, CutsNearTheTargetsAtTheQuietestBucket) {
  std::vector<float> loud(2000, 1.0F);  // 100 s in 50 ms buckets
  std::vector<float> dip = loud;
  dip[800 - 50] = 0.2F;   // 37.5 s
  dip[800 + 20] = 0.1F;   // 41.0 s, the quietest near 40
  dip[1600 + 90] = 0.0F;  // 84.5 s, beyond 3 s of 81
  struct Case {
    std::vector<float> peaks;
    double bucket, duration;
    std::vector<double> cuts;
  };
  const Case cases[] = {
      {loud, 0.05, 40.0, {}},      // no longer than a stretch
      {loud, 0.05, 41.0, {}},      // the first target is not before the last second
      {loud, 0.05, 41.5, {40.0}},  // all equal: the centre bucket
      {dip, 0.05, 100.0, {41.0, 81.0}}, {loud, 0.0, 100.0, {}},  // no buckets to measure
      {{}, 0.05, 100.0, {40.0, 80.0}},                           // no peaks: the targets themselves
  };
  for (const Case& c : cases) {
    auto cuts = quiet_cut_points(c.peaks, c.bucket, c.duration, kStretchSecs);
    ASSERT_EQ(cuts.size(), c.cuts.size()) << c.duration;
    for (std::size_t i = 0; i < cuts.size(); ++i)
      EXPECT_NEAR(cuts[i], c.cuts[i], 1e-9) << c.duration;
  }
}

TEST(TranscriptRecord, ConfidenceOnlyAboveZeroAndAtMostOne) {
  const std::vector<Said> said{
      {-0.5, 1.0, "a", 0.0}, {1.0, 0.5, "b", 1.2}, {2.0, 0.25, "c", std::nullopt}};
  EXPECT_EQ(json::write(transcript_record("pocketsphinx", "system", said)),
            R"({"schema":"orvane/track.transcript@1","engine":"pocketsphinx","channel":"system",)"
            R"("count":3,"said":[{"at_secs":-0.5,"secs":1.0,"text":"a"},)"
            R"({"at_secs":1.0,"secs":0.5,"text":"b","confidence":1.0},)"
            R"({"at_secs":2.0,"secs":0.25,"text":"c"}]})");
}

TEST(TranscribeRecording, MicrophoneWinsPhrasesOnTheCaptureClockTrackWritten) {
  TempDir tmp;
  EnvScope tmpdir("TMPDIR", tmp.path().string());
  auto store = open_store(tmp.path() / "data");
  auto engine = std::make_shared<NotingTranscriber>();
  const std::string id = save_recording(
      store, {{AudioChannelKind::system, 0, channel_frames(3, {{1, 2}})},
              {AudioChannelKind::microphone, -0.25, channel_frames(4, {{0.5, 1}, {2, 3}})}});
  const int nice_before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  auto record = transcribe_recording(store, id, engine);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), nice_before);
  // Heard at a lower priority, on a thread of its own; a process already running lower keeps
  // its own priority, even one privileged to raise it.
  EXPECT_EQ(engine->nice, std::max(nice_before, kHearingNice));
  EXPECT_EQ(engine->files, (std::vector<std::string>{id + ".mic.wav"}));
  EXPECT_EQ(json::write(*record),
            R"({"schema":"orvane/track.transcript@1","engine":"test","channel":"microphone",)"
            R"("count":2,"said":[{"at_secs":0.25,"secs":0.5,"text":"words 0","confidence":0.75},)"
            R"({"at_secs":1.25,"secs":0.25,"text":"words 1"}]})");
  const fs::path dir = store.root() / id;
  EXPECT_EQ(captures::testing::read_text(dir / "tracks" / (id + ".transcript.json")),
            json::write(*record));
  auto sidecar = read_json_file(dir / (id + ".annot.json"));
  EXPECT_EQ(json::write(sidecar["tracks"]["transcript"]),
            R"({"schema":"orvane/track.transcript@1","storage":"file","file":"tracks/)" + id +
                R"(.transcript.json","count":2})");
  expect_no_speech_files(tmp.path());
}

TEST(TranscribeRecording, LongChannelsAreHeardInStretchesCutWhereItIsQuiet) {
  TempDir tmp;
  EnvScope tmpdir("TMPDIR", tmp.path().string());
  auto store = open_store(tmp.path() / "data");
  auto engine = std::make_shared<NotingTranscriber>();
  // 85 s of sound with quiet gaps around 38.5 s and 81 s.
  const std::string id = save_recording(
      store,
      {{AudioChannelKind::system, 1.0, channel_frames(85, {{0, 38.4}, {38.6, 80.9}, {81.1, 85}})}});
  auto record = transcribe_recording(store, id, engine);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ(engine->files,
            (std::vector<std::string>{"stretch-0.wav", "stretch-1.wav", "stretch-2.wav"}));
  ASSERT_EQ(engine->lengths.size(), 3U);
  // The first quiet bucket near each target: 38.4 s near 40, 80.9 s near 78.4.
  EXPECT_NEAR(engine->lengths[0], 38.4, 0.06);
  EXPECT_NEAR(engine->lengths[0] + engine->lengths[1], 80.9, 0.06);
  EXPECT_NEAR(engine->lengths[0] + engine->lengths[1] + engine->lengths[2], 85.0, 1e-6);
  EXPECT_EQ((*record)["channel"], "system");
  ASSERT_EQ((*record)["count"], 6);
  // Each stretch's phrases at their place in the stretch plus its start and the channel's.
  double start = 1.0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR((*record)["said"][2 * i]["at_secs"].get<double>(), start + 0.5, 1e-9) << i;
    EXPECT_NEAR((*record)["said"][2 * i + 1]["at_secs"].get<double>(), start + 1.5, 1e-9) << i;
    start += engine->lengths[i];
  }
  expect_no_speech_files(tmp.path());
}

TEST(TranscribeRecording, FailuresWriteNothing) {
  TempDir tmp;
  EnvScope tmpdir("TMPDIR", tmp.path().string());
  auto store = open_store(tmp.path() / "data");
  auto engine = std::make_shared<NotingTranscriber>();
  auto still = captures::save_new_capture(
      store, captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)), std::nullopt);
  ASSERT_TRUE(still.ok()) << still.error_text();
  const std::string silent = save_recording(store, {}, "b");
  const std::string failing =
      save_recording(store, {{AudioChannelKind::microphone, 0, channel_frames(1, {{0, 1}})}}, "c");
  const std::string empty = save_recording(store, {{AudioChannelKind::microphone, 0, {}}}, "d");

  EXPECT_EQ(transcribe_recording(store, still->id, engine).error_text(),
            still->id + " is not a recording");
  EXPECT_EQ(transcribe_recording(store, silent, engine).error_text(),
            silent + " kept no audio to transcribe");
  EXPECT_EQ(transcribe_recording(store, "nope", engine).error_text(), "no such capture: nope");
  engine->failing = true;
  const fs::path sidecar = store.root() / failing / (failing + ".annot.json");
  const std::string before = captures::testing::read_text(sidecar);
  EXPECT_EQ(transcribe_recording(store, failing, engine).error_text(), "the engine failed");
  EXPECT_EQ(captures::testing::read_text(sidecar), before);
  EXPECT_FALSE(fs::exists(store.root() / failing / "tracks"));
  // A channel that is no sound file.
  const fs::path junk = captures::audio_channel_path(store, *captures::CaptureId::parse(failing),
                                                     AudioChannelKind::microphone);
  captures::testing::write_text(junk, "junk");
  EXPECT_EQ(transcribe_recording(store, failing, engine).error_text(),
            junk.string() + ": too short for a WAV header");
  // An empty channel: no phrases, still written.
  engine->failing = false;
  auto none = transcribe_recording(store, empty, engine);
  ASSERT_TRUE(none.ok()) << none.error_text();
  EXPECT_EQ(json::write((*none)["said"]), "[]");
  EXPECT_EQ((*none)["count"], 0);
  EXPECT_TRUE(fs::exists(store.root() / empty / "tracks" / (empty + ".transcript.json")));
  // A language without a recognizer fails before anything is heard.
  EnvScope lang("LANG", "xx_YY.UTF-8");
  EXPECT_EQ(transcribe_recording(store, empty).error_text(),
            platform::speech::kNoRecognizerForLanguage);
}

// The espeak-ng fixture as a recording's microphone channel (16 kHz samples repeated to 48 kHz,
// both sides), heard by this computer's recognizer.
TEST(TranscribeRecording, SpokenWordsFromTheSpeechFixture) {
  TempDir tmp;
  EnvScope tmpdir("TMPDIR", tmp.path().string());
  EnvScope lang("LANG", "en_US.UTF-8");
  auto samples = platform::speech::read_speech_wav(ORVANE_SPEECH_FIXTURE);
  ASSERT_TRUE(samples.ok()) << samples.error_text();
  std::vector<float> frames;
  for (std::int16_t s : *samples) {
    for (int k = 0; k < 6; ++k) frames.push_back(static_cast<float>(s) / 32768.0F);
  }
  // The channel's speech.wav: 16 kHz, one channel, the fixture's samples again.
  const fs::path channel = tmp.path() / "mic.wav";
  ASSERT_TRUE(captures::write_channel_wav(channel, frames).ok());
  ASSERT_TRUE(make_speech_wav(channel, tmp.path() / "speech.wav").ok());
  auto again = platform::speech::read_speech_wav(tmp.path() / "speech.wav");
  ASSERT_TRUE(again.ok()) << again.error_text();
  ASSERT_EQ(again->size(), samples->size());
  for (std::size_t i = 0; i < again->size(); i += 997)
    EXPECT_NEAR((*again)[i], (*samples)[i], 1) << i;

  auto store = open_store(tmp.path() / "data");
  const std::string id = save_recording(store, {{AudioChannelKind::microphone, 2.0, frames}});
  auto record = transcribe_recording(store, id);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ((*record)["engine"], "pocketsphinx");
  EXPECT_EQ((*record)["channel"], "microphone");
  ASSERT_EQ((*record)["count"], 2) << json::write(*record);
  EXPECT_NE((*record)["said"][0]["text"].get<std::string>().find("world"), std::string::npos);
  EXPECT_NE((*record)["said"][1]["text"].get<std::string>().find("tomorrow"), std::string::npos);
  EXPECT_GE((*record)["said"][0]["at_secs"].get<double>(), 2.0);
  EXPECT_GT((*record)["said"][1]["at_secs"].get<double>(), 3.0);
  EXPECT_TRUE(fs::exists(store.root() / id / "tracks" / (id + ".transcript.json")));
}

}  // namespace
}  // namespace orvane::capture_edit
