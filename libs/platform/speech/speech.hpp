// Speech recognition of recorded sound, on this computer. The linux implementation is
// PocketSphinx ("pocketsphinx") with the model of the user's language (LANG): it hears a
// 16 kHz mono 16-bit WAV file and answers what was said as phrases, each an utterance that
// silence ends, with its place in the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform::speech {

namespace fs = std::filesystem;

inline constexpr std::string_view kEngine = "pocketsphinx";
inline constexpr std::string_view kNoRecognizerForLanguage =
    "This computer has no speech recognizer for your language. Speech recognizers come with a "
    "language's speech model package, such as pocketsphinx-en-us for US English.";
// Followed by the reason and ")".
inline constexpr std::string_view kNoRecognizerToUse =
    "This computer has no speech recognizer to use (";
inline constexpr std::string_view kNeverFinished = "the recognizer never finished";

// One phrase: where it starts and how long it lasts (seconds from the start of the file),
// its words (trimmed, never empty) and the recognizer's confidence when it gave one above
// 0 (at most 1).
struct Phrase {
  double at_secs = 0;
  double secs = 0;
  std::string text;
  std::optional<double> confidence;
  bool operator==(const Phrase&) const = default;
};

// The model that hears one language: its acoustic model folder, language model and
// pronunciation dictionary.
struct Recognizer {
  std::string language;  // "en-us"
  fs::path acoustic;
  fs::path language_model;
  fs::path dictionary;
};

// The model folder name of a locale: "en_US.UTF-8" -> "en-us", "de_DE@euro" -> "de-de",
// "fr" -> "fr". An unset locale, "C" and "POSIX" speak US English.
std::string speech_language(std::string_view locale);

// The recognizer of the user's language (LANG): the model folder of that language and
// region, else the first installed one of the same language. Fails as `unavailable` with
// kNoRecognizerForLanguage when none is installed, and with kNoRecognizerToUse, the reason
// and ")" when the models cannot be looked at.
Result<Recognizer> choose_speech_recognizer();
// The same for a given locale and model root (holding one folder per language).
Result<Recognizer> choose_speech_recognizer(std::string_view locale, const fs::path& model_root);

// The samples of a PCM WAV file of 16 kHz, one channel, 16 bits.
Result<std::vector<std::int16_t>> read_speech_wav(const fs::path& path);
// Writes samples (-1 ... 1, clamped) as such a file with the canonical 44-byte header, each
// sample multiplied by 32767 and truncated toward zero.
Status write_speech_wav(const fs::path& path, const std::vector<float>& samples);

// Hears a speech WAV (read_speech_wav's format) with a recognizer of its own: the phrases in
// the order heard, cut at silences. Each failing step answers its name ("starting the
// recognizer", "opening the channel", "loading dictation", "hearing the channel"), ": " and
// the reason; a file not heard to its end before `deadline` fails with kNeverFinished.
// Blocks the calling thread.
Result<std::vector<Phrase>> hear_speech_file(const Recognizer& recognizer, const fs::path& wav,
                                             std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::platform::speech
