// Speech recognition with PocketSphinx. Every file is heard by a decoder of its own, made and
// freed around it: hearings on several threads share nothing but the library's log, which is
// switched off once.
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/speech/speech.hpp"

namespace orvane::platform::speech {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kModelRoot = "/usr/share/pocketsphinx/model";
constexpr int kSampleRate = 16000;
constexpr double kFrameRate = 100.0;  // the decoder's frames per second
constexpr std::size_t kChunk = 2048;  // samples fed at once

// A language's model folder: <root>/<lang>/<lang>/ (acoustic model), a language model
// ("*.lm.bin" or "*.lm", not a phone model) and a dictionary ("*.dict") beside it.
std::optional<Recognizer> model_in(const fs::path& dir, const std::string& language) {
  std::error_code ec;
  Recognizer r;
  r.language = language;
  r.acoustic = dir / language;
  if (!fs::is_regular_file(r.acoustic / "mdef", ec)) return std::nullopt;
  std::vector<fs::path> lms, dicts;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec)) continue;
    const bool lm = name.ends_with(".lm.bin") || name.ends_with(".lm") || name.ends_with(".lm.DMP");
    if (lm && name.find("phone") == std::string::npos) lms.push_back(e.path());
    if (name.ends_with(".dict")) dicts.push_back(e.path());
  }
  if (lms.empty() || dicts.empty()) return std::nullopt;
  std::sort(lms.begin(), lms.end());
  std::sort(dicts.begin(), dicts.end());
  r.language_model = lms.front();
  r.dictionary = dicts.front();
  return r;
}

void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

struct ConfigFree {
  void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderFree {
  void operator()(ps_decoder_t* d) const { ps_free(d); }
};

// The phrase of the utterance just ended, which began at `first_sample` of the file. The
// decoder numbers its frames from the start of the file, across utterances.
std::optional<Phrase> utterance_phrase(ps_decoder_t* ps, std::uint64_t first_sample,
                                       std::uint64_t end_sample) {
  std::int32_t score = 0;
  const char* hyp = ps_get_hyp(ps, &score);
  if (hyp == nullptr) return std::nullopt;
  std::string text(hyp);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  // The words' frames, fillers ("<s>", "<sil>", "[NOISE]") aside.
  int from = -1, to = -1;
  for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
    const char* word = ps_seg_word(seg);
    if (word == nullptr || *word == '<' || *word == '[') continue;
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    if (from < 0) from = sf;
    to = ef;
  }
  Phrase p;
  p.text = std::move(text);
  if (from >= 0 && to >= from) {
    p.at_secs = from / kFrameRate;
    p.secs = (to + 1 - from) / kFrameRate;
  } else {
    p.at_secs = static_cast<double>(first_sample) / kSampleRate;
    p.secs = static_cast<double>(end_sample - first_sample) / kSampleRate;
  }
  const double prob = logmath_exp(ps_get_logmath(ps), ps_get_prob(ps));
  if (prob > 0) p.confidence = std::min(prob, 1.0);
  return p;
}

}  // namespace

Result<Recognizer> choose_speech_recognizer(std::string_view locale, const fs::path& model_root) {
  std::error_code ec;
  if (!fs::exists(model_root, ec)) {
    if (ec) return fail(std::string(kNoRecognizerToUse) + ec.message() + ")");
    return fail(ErrorKind::unavailable, std::string(kNoRecognizerForLanguage));
  }
  const std::string language = speech_language(locale);
  if (auto r = model_in(model_root / language, language)) return *r;
  // Another region of the same language.
  const std::string base = language.substr(0, language.find('-'));
  std::vector<std::string> names;
  fs::directory_iterator it(model_root, ec);
  if (ec) return fail(std::string(kNoRecognizerToUse) + ec.message() + ")");
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (name.substr(0, name.find('-')) == base) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto r = model_in(model_root / name, name)) return *r;
  }
  return fail(ErrorKind::unavailable, std::string(kNoRecognizerForLanguage));
}

Result<Recognizer> choose_speech_recognizer() {
  const char* lang = std::getenv("LANG");
  return choose_speech_recognizer(lang != nullptr ? lang : "", kModelRoot);
}

Result<std::vector<Phrase>> hear_speech_file(const Recognizer& recognizer, const fs::path& wav,
                                             Clock::time_point deadline) {
  quiet_library_log();
  const std::string hmm = recognizer.acoustic.string();
  const std::string dict = recognizer.dictionary.string();
  const std::string lm = recognizer.language_model.string();
  std::unique_ptr<cmd_ln_t, ConfigFree> config(
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), nullptr));
  if (!config) return fail("starting the recognizer: the model could not be configured");
  std::unique_ptr<ps_decoder_t, DecoderFree> ps(ps_init(config.get()));
  if (!ps) return fail("starting the recognizer: the model " + hmm + " could not be loaded");

  auto samples = read_speech_wav(wav);
  if (!samples.ok()) return fail("opening the channel: " + samples.error_text());

  if (ps_set_lm_file(ps.get(), "dictation", lm.c_str()) < 0 ||
      ps_set_search(ps.get(), "dictation") < 0) {
    return fail("loading dictation: the language model " + lm + " could not be loaded");
  }

  std::vector<Phrase> phrases;
  const auto& s = *samples;
  if (ps_start_utt(ps.get()) < 0) return fail("hearing the channel: the utterance did not start");
  std::uint64_t utt_start = 0;
  bool speaking = false;
  for (std::size_t at = 0; at < s.size(); at += kChunk) {
    if (Clock::now() > deadline) return fail(std::string(kNeverFinished));
    const std::size_t n = std::min(kChunk, s.size() - at);
    if (ps_process_raw(ps.get(), s.data() + at, n, FALSE, FALSE) < 0) {
      return fail("hearing the channel: the decoder refused the samples");
    }
    const bool in_speech = ps_get_in_speech(ps.get()) != 0;
    if (in_speech) {
      speaking = true;
    } else if (speaking) {
      // Silence ended the utterance.
      const std::uint64_t end = at + n;
      if (ps_end_utt(ps.get()) < 0) return fail("hearing the channel: the utterance did not end");
      if (auto p = utterance_phrase(ps.get(), utt_start, end)) phrases.push_back(std::move(*p));
      if (ps_start_utt(ps.get()) < 0)
        return fail("hearing the channel: the utterance did not start");
      utt_start = end;
      speaking = false;
    }
  }
  if (ps_end_utt(ps.get()) < 0) return fail("hearing the channel: the utterance did not end");
  if (speaking) {
    if (auto p = utterance_phrase(ps.get(), utt_start, s.size())) phrases.push_back(std::move(*p));
  }
  return phrases;
}

}  // namespace orvane::platform::speech
