// Transcripts of recordings: what was said while a recording was made, heard after it ended
// from one of the sound channels it kept (the microphone when there is one), written as the
// recording's "transcript" track and answered to the page that asked.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::capture_edit {

namespace fs = std::filesystem;

inline constexpr std::string_view kTranscriptSchema = "orvane/track.transcript@1";
inline constexpr std::string_view kTranscriptFile = "transcript.json";
// Long channels are heard in stretches of about this many seconds, cut where it is quiet.
inline constexpr double kStretchSecs = 40.0;
inline constexpr double kPeakBucketSecs = 0.05;
inline constexpr auto kHearingLimit = std::chrono::seconds(180);
// The niceness the hearing runs at (a thread of its own, ended with the pass).
inline constexpr int kHearingNice = 5;

// One phrase: start and length in seconds, its words, the recognizer's confidence (0 < c <= 1).
struct Said {
  double at_secs = 0;
  double secs = 0;
  std::string text;
  std::optional<double> confidence;
  bool operator==(const Said&) const = default;
};

// A speech recognizer: its name, whether it can be used (none, or the message why not), and
// the phrases of one channel file (times from the file's start).
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual std::string name() const = 0;
  virtual std::optional<std::string> unavailable() const = 0;
  virtual Result<std::vector<Said>> transcribe(const fs::path& channel) const = 0;
};

// This computer's recognizer ("pocketsphinx").
std::shared_ptr<const Transcriber> system_transcriber();
// The first engine that can be used, or the message of the last one.
Result<std::shared_ptr<const Transcriber>> pick_transcriber();

// Writes a channel file's samples as a recognizer hears them: "speech.wav" form, 16 kHz,
// one channel, 16 bits. Errors read "reading <channel>: ...".
Status make_speech_wav(const fs::path& channel, const fs::path& speech);

// The system recognizer's hearing of one channel file: its samples at 16 kHz written as
// "speech.wav" in a scratch folder of its own (removed afterwards), heard within
// kHearingLimit.
Result<std::vector<Said>> transcribe_wav_file(const fs::path& channel);

// Where to cut a channel of `duration` seconds whose loudness is `peaks` (one per bucket of
// `bucket` seconds) into stretches of about `span` seconds: each cut in the quietest bucket
// within 3 seconds of its target, targets before the last second.
std::vector<double> quiet_cut_points(const std::vector<float>& peaks, double bucket,
                                     double duration, double span);

// The phrases of a channel on the capture clock: cut into stretches (copies in a scratch
// folder, removed afterwards) when longer than kStretchSecs, each heard by `engine`, each
// phrase moved by its stretch's start and `start_secs`.
Result<std::vector<Said>> transcribe_channel(const Transcriber& engine, const fs::path& channel,
                                             double start_secs);

// The track record: {"schema", "engine", "channel", "count", "said": [...]}.
json::Value transcript_record(std::string_view engine, std::string_view channel,
                              const std::vector<Said>& said);

// The whole pass over a recording of the library, with `engine` (none: pick_transcriber):
// writes the track and answers the record. The hearing runs on a thread of its own at a
// lower priority; the calling thread waits for it and keeps its own priority.
Result<json::Value> transcribe_recording(const captures::CaptureStore& store, std::string_view id,
                                         std::shared_ptr<const Transcriber> engine = nullptr);

}  // namespace orvane::capture_edit
