#include "platform/speech/speech.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::platform::speech {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SpeechLanguage, LocalesNameModelFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US.UTF-8", "en-us"}, {"de_DE@euro", "de-de"}, {"fr", "fr"},
      {"C", "en-us"},           {"POSIX", "en-us"},      {"", "en-us"}};
  for (const auto& [locale, want] : cases) EXPECT_EQ(speech_language(locale), want) << locale;
}

// A model folder with the files a recognizer needs (empty: only their names count here).
void make_model(const fs::path& root, const std::string& lang) {
  fs::create_directories(root / lang / lang);
  for (const fs::path& p : {root / lang / lang / "mdef", root / lang / (lang + ".lm.bin"),
                            root / lang / (lang + "-phone.lm.bin"), root / lang / "cmudict.dict"}) {
    std::ofstream(p) << "x";
  }
}

TEST(SpeechRecognizer, TheLanguageOrAnotherRegionOfItElseTheSpeechPackMessage) {
  testkit::TempDir tmp;
  make_model(tmp.path(), "en-us");
  auto us = choose_speech_recognizer("en_US.UTF-8", tmp.path());
  ASSERT_TRUE(us.ok()) << us.error_text();
  EXPECT_EQ(us->language, "en-us");
  EXPECT_EQ(us->acoustic, tmp.path() / "en-us" / "en-us");
  EXPECT_EQ(us->language_model, tmp.path() / "en-us" / "en-us.lm.bin");
  EXPECT_EQ(us->dictionary, tmp.path() / "en-us" / "cmudict.dict");
  auto gb = choose_speech_recognizer("en_GB.UTF-8", tmp.path());
  ASSERT_TRUE(gb.ok());
  EXPECT_EQ(gb->language, "en-us");
  for (const fs::path& root : {tmp.path(), tmp.path() / "missing"}) {
    auto fr = choose_speech_recognizer("fr_FR.UTF-8", root);
    ASSERT_FALSE(fr.ok());
    EXPECT_TRUE(fr.error().is(ErrorKind::unavailable));
    EXPECT_EQ(fr.error_text(), kNoRecognizerForLanguage);
  }
}

TEST(SpeechWav, WrittenCanonicallyAndReadBack) {
  testkit::TempDir tmp;
  const fs::path path = tmp.path() / "speech.wav";
  ASSERT_TRUE(write_speech_wav(path, {0.0F, 1.0F, -1.0F, 2.0F, -0.5F, 0.99999F}).ok());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44U + 12U);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 36 + 12);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  auto samples = read_speech_wav(path);
  ASSERT_TRUE(samples.ok()) << samples.error_text();
  EXPECT_EQ(*samples, (std::vector<std::int16_t>{0, 32767, -32767, 32767, -16383, 32766}));
  std::ofstream(tmp.path() / "other.wav") << "RIFF....WAVEjunk";
  EXPECT_FALSE(read_speech_wav(tmp.path() / "other.wav").ok());
}

// Spoken by espeak-ng ("hello world", a second of silence, "see you tomorrow"; see
// testdata/README); synthetic speech is heard imperfectly, so only a word of each phrase
// and their order are asked for.
TEST(SpeechHearing, TwoUtterancesCutAtTheSilence) {
  auto recognizer = choose_speech_recognizer("en_US.UTF-8", "/usr/share/pocketsphinx/model");
  ASSERT_TRUE(recognizer.ok()) << recognizer.error_text();
  auto phrases = hear_speech_file(*recognizer, ORVANE_SPEECH_FIXTURE,
                                  Clock::now() + std::chrono::seconds(120));
  ASSERT_TRUE(phrases.ok()) << phrases.error_text();
  ASSERT_EQ(phrases->size(), 2U);
  const Phrase& first = (*phrases)[0];
  const Phrase& second = (*phrases)[1];
  EXPECT_NE(first.text.find("world"), std::string::npos) << first.text;
  EXPECT_NE(second.text.find("tomorrow"), std::string::npos) << second.text;
  EXPECT_GE(first.at_secs, 0.0);
  EXPECT_GT(first.secs, 0.3);
  EXPECT_GE(second.at_secs, first.at_secs + first.secs + 0.5);
  EXPECT_LE(second.at_secs + second.secs, 3.4);
  for (const Phrase& p : *phrases) {
    if (p.confidence) {
      EXPECT_TRUE(*p.confidence > 0 && *p.confidence <= 1);
    }
  }
}

TEST(SpeechHearing, APastDeadlineAndABadFileFail) {
  auto recognizer = choose_speech_recognizer("en_US.UTF-8", "/usr/share/pocketsphinx/model");
  ASSERT_TRUE(recognizer.ok());
  auto late =
      hear_speech_file(*recognizer, ORVANE_SPEECH_FIXTURE, Clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error_text(), kNeverFinished);
  testkit::TempDir tmp;
  auto missing = hear_speech_file(*recognizer, tmp.path() / "none.wav",
                                  Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text().rfind("opening the channel: ", 0), 0U) << missing.error_text();
}

}  // namespace
}  // namespace orvane::platform::speech
