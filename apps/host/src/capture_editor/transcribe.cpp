#include "capture_editor/transcribe.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "captures/channel_wav.hpp"
#include "captures/ids.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "captures/track_entry.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/speech/speech.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kTranscribeLog = "orvane::capture_edit::transcribe";

// A fresh folder under the temporary directory, removed with everything in it when the
// holder goes.
class Scratch {
 public:
  static Result<Scratch> make() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    std::string pattern = (base / "orvane-speech-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(std::strerror(errno));
    return Scratch(pattern);
  }
  Scratch(Scratch&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

class SystemTranscriber final : public Transcriber {
 public:
  std::string name() const override { return std::string(platform::speech::kEngine); }
  std::optional<std::string> unavailable() const override {
    auto chosen = platform::speech::choose_speech_recognizer();
    if (chosen.ok()) return std::nullopt;
    return chosen.error_text();
  }
  Result<std::vector<Said>> transcribe(const fs::path& channel) const override {
    return transcribe_wav_file(channel);
  }
};

// Half away from zero, negatives as 0.
std::size_t bucket_index(double v) {
  const double r = std::round(v);
  return r > 0 ? static_cast<std::size_t>(r) : 0;
}

// The sidecar's chosen channel: its kind and where its first sample sits.
struct ChosenChannel {
  std::string kind;
  fs::path path;
  double start_secs = 0;
};

std::optional<ChosenChannel> choose_channel(const captures::CaptureStore& store,
                                            const captures::CaptureId& id) {
  const auto sidecar = captures::annot_sidecar_path(store, id.str());
  if (!sidecar) return std::nullopt;
  auto text = base::read_file(*sidecar);
  if (!text.ok()) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  const auto media = doc->find("media");
  if (media == doc->end() || !media->is_object()) return std::nullopt;
  const auto channels = media->find("audio_channels");
  if (channels == media->end() || !channels->is_array() || channels->empty()) return std::nullopt;
  const json::Value* entry = &channels->front();
  for (const auto& c : *channels) {
    if (c.is_object() && c.contains("kind") && c["kind"] == "microphone") {
      entry = &c;
      break;
    }
  }
  if (!entry->is_object()) return std::nullopt;
  const auto kind = entry->find("kind");
  if (kind == entry->end() || !kind->is_string()) return std::nullopt;
  ChosenChannel out;
  out.kind = kind->get<std::string>();
  out.path =
      captures::audio_channel_path(store, id,
                                   out.kind == "microphone" ? captures::AudioChannelKind::microphone
                                                            : captures::AudioChannelKind::system);
  std::error_code ec;
  if (!fs::is_regular_file(out.path, ec)) return std::nullopt;
  if (const auto start = entry->find("start_secs"); start != entry->end() && start->is_number()) {
    out.start_secs = start->get<double>();
  }
  return out;
}

// Runs `work` on a thread of its own at a lower priority and waits for it: the lowered
// priority ends with that thread, whatever thread asked.
Result<std::vector<Said>> hear_at_lower_priority(
    const std::function<Result<std::vector<Said>>()>& work) {
  std::optional<Result<std::vector<Said>>> answer;
  try {
    std::thread t = base::spawn_named("orvane-transcribe", [&] {
      // Only ever lower: a thread already running lower keeps its priority (a privileged
      // process could otherwise raise it). A refusal leaves the priority as it was.
      const auto self = static_cast<id_t>(::gettid());
      errno = 0;
      const int now = ::getpriority(PRIO_PROCESS, self);
      if (errno != 0 || now < kHearingNice) (void)::setpriority(PRIO_PROCESS, self, kHearingNice);
      answer = work();
    });
    t.join();
  } catch (const std::exception& e) {
    return fail(std::string("the transcription thread could not start: ") + e.what());
  }
  if (!answer) return fail("transcription task failed: the hearing ended abnormally");
  return std::move(*answer);
}

}  // namespace

std::shared_ptr<const Transcriber> system_transcriber() {
  static const auto engine = std::make_shared<const SystemTranscriber>();
  return engine;
}

Result<std::shared_ptr<const Transcriber>> pick_transcriber() {
  auto engine = system_transcriber();
  if (auto why = engine->unavailable()) return fail(ErrorKind::unavailable, *why);
  return engine;
}

Status make_speech_wav(const fs::path& channel, const fs::path& speech) {
  // A channel the reader rejects is named by the reader's own text.
  ORVANE_ASSIGN(const std::vector<float> samples, captures::read_wav_for_speech(channel));
  Status written = platform::speech::write_speech_wav(speech, samples);
  if (!written.ok()) return fail("reading " + channel.string() + ": " + written.error_text());
  return {};
}

Result<std::vector<Said>> transcribe_wav_file(const fs::path& channel) {
  auto scratch = Scratch::make();
  if (!scratch.ok()) return fail("no scratch space for the channel: " + scratch.error_text());
  const fs::path speech = scratch->path() / "speech.wav";
  ORVANE_TRY(make_speech_wav(channel, speech));
  ORVANE_ASSIGN(const platform::speech::Recognizer recognizer,
                platform::speech::choose_speech_recognizer());
  ORVANE_ASSIGN(std::vector<platform::speech::Phrase> phrases,
                platform::speech::hear_speech_file(
                    recognizer, speech, std::chrono::steady_clock::now() + kHearingLimit));
  std::vector<Said> out;
  out.reserve(phrases.size());
  for (auto& p : phrases) out.push_back({p.at_secs, p.secs, std::move(p.text), p.confidence});
  return out;
}

std::vector<double> quiet_cut_points(const std::vector<float>& peaks, double bucket,
                                     double duration, double span) {
  std::vector<double> cuts;
  const double step = std::max(span, 1.0);
  if (bucket <= 0 || duration <= step) return cuts;
  const std::size_t m = peaks.size();
  for (double t = step; t < duration - 1;) {
    if (m > 0) {
      const std::size_t lo = std::min(bucket_index(std::max(t - 3, 0.0) / bucket), m - 1);
      const std::size_t hi = bucket_index(std::min(t + 3, duration) / bucket);
      std::size_t best = std::min(bucket_index(t / bucket), m - 1);
      if (hi >= lo) {
        for (std::size_t j = lo; j <= std::min(hi, m - 1); ++j) {
          if (peaks[j] < peaks[best]) best = j;
        }
      }
      t = static_cast<double>(best) * bucket;
    }
    cuts.push_back(t);
    t += step;
  }
  return cuts;
}

Result<std::vector<Said>> transcribe_channel(const Transcriber& engine, const fs::path& channel,
                                             double start_secs) {
  ORVANE_ASSIGN(const captures::ChannelPeaks probe, captures::read_wav_file(channel, 1));
  const double d = probe.duration_secs;
  if (d <= 0) return std::vector<Said>{};
  std::vector<double> cuts;
  if (d > kStretchSecs) {
    const auto n = static_cast<std::size_t>(std::max(std::ceil(d / kPeakBucketSecs), 1.0));
    ORVANE_ASSIGN(const captures::ChannelPeaks peaks, captures::read_wav_file(channel, n));
    cuts = quiet_cut_points(peaks.peaks, kPeakBucketSecs, d, kStretchSecs);
  }
  auto scratch = Scratch::make();
  if (!scratch.ok()) return fail("no scratch space to cut the channel: " + scratch.error_text());
  std::vector<double> bounds{0};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(d);
  std::vector<Said> out;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const double s = bounds[i];
    fs::path file = channel;
    if (!cuts.empty()) {
      file = scratch->path() / ("stretch-" + std::to_string(i) + ".wav");
      if (auto cut = captures::cut_wav_span(channel, file, s, bounds[i + 1]); !cut.ok()) {
        return fail("cutting " + channel.string() + ": " + cut.error_text());
      }
    }
    ORVANE_ASSIGN(std::vector<Said> heard, engine.transcribe(file));
    for (auto& p : heard) {
      p.at_secs += s + start_secs;
      out.push_back(std::move(p));
    }
    if (!cuts.empty()) {
      std::error_code ec;
      fs::remove(file, ec);
    }
  }
  return out;
}

json::Value transcript_record(std::string_view engine, std::string_view channel,
                              const std::vector<Said>& said) {
  json::Value list = json::Value::array();
  for (const Said& p : said) {
    json::Value e = json::Value::object();
    e["at_secs"] = p.at_secs;
    e["secs"] = p.secs;
    e["text"] = p.text;
    if (p.confidence && *p.confidence > 0) e["confidence"] = std::min(*p.confidence, 1.0);
    list.push_back(std::move(e));
  }
  json::Value record = json::Value::object();
  record["schema"] = kTranscriptSchema;
  record["engine"] = engine;
  record["channel"] = channel;
  record["count"] = said.size();
  record["said"] = std::move(list);
  return record;
}

Result<json::Value> transcribe_recording(const captures::CaptureStore& store, std::string_view id,
                                         std::shared_ptr<const Transcriber> engine) {
  ORVANE_ASSIGN(const captures::CaptureRecord record, captures::get_capture(store, id));
  if (record.media_type != captures::MediaType::video) {
    return fail(ErrorKind::invalid_input, std::string(id) + " is not a recording");
  }
  const auto capture_id = captures::CaptureId::parse(id);
  const auto channel = capture_id.ok() ? choose_channel(store, *capture_id) : std::nullopt;
  if (!channel) return fail(ErrorKind::not_found, std::string(id) + " kept no audio to transcribe");
  if (!engine) {
    ORVANE_ASSIGN(engine, pick_transcriber());
  }
  const auto started = std::chrono::steady_clock::now();
  ORVANE_ASSIGN(const std::vector<Said> said, hear_at_lower_priority([&] {
                  return transcribe_channel(*engine, channel->path, channel->start_secs);
                }));
  json::Value out = transcript_record(engine->name(), channel->kind, said);
  ORVANE_TRY(captures::write_text_track(store, id, "transcript", kTranscriptSchema, kTranscriptFile,
                                        json::write(out), said.size()));
  log::info(kTranscribeLog, "capture {}: {} phrases heard in {:.0f}ms", id, said.size(),
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
  return out;
}

}  // namespace orvane::capture_edit
