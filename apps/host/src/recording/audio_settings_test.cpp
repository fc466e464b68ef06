#include "recording/audio_settings.hpp"

#include <gtest/gtest.h>

#include "hub/test_support.hpp"

namespace orvane::recording {
namespace {

TEST(RecordingAudio, ReadsTheRecord) {
  struct Case {
    const char* text;
    std::string want;  // the record written back, or the error
  };
  const std::vector<Case> cases = {
      {R"({"microphone":true,"systemAudio":false})",
       R"({"microphone":true,"micDeviceId":null,"systemAudio":false})"},
      {R"({"systemAudio":true,"micDeviceId":"USB Mic","microphone":false,"other":1})",
       R"({"microphone":false,"micDeviceId":"USB Mic","systemAudio":true})"},
      {R"({"microphone":true,"micDeviceId":null,"systemAudio":true})",
       R"({"microphone":true,"micDeviceId":null,"systemAudio":true})"},
      {R"({"microphone":true})", "missing field `systemAudio`"},
      {R"({"microphone":"yes","systemAudio":true})",
       "invalid type for `microphone`, expected a boolean"},
      {R"({"microphone":true,"systemAudio":true,"micDeviceId":3})",
       "invalid type for `micDeviceId`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_recording_audio(json::parse(c.text).value());
    EXPECT_EQ(r.ok() ? json::write(to_json(*r)) : r.error_text(), c.want) << c.text;
  }
}

TEST(RecordingAudio, StoresOnlyWhatTheRowKeeps) {
  hub::testing::HubHarness harness;
  {
    auto hub = harness.open();
    ASSERT_TRUE(set_recording_audio(*hub, {true, std::string("USB Mic"), true}).ok());
    EXPECT_EQ(json::write(to_json(recording_audio(*hub))),
              R"({"microphone":true,"micDeviceId":"USB Mic","systemAudio":true})");
    EXPECT_EQ(harness.row("recording_audio"),
              R"({"microphone":true,"micDeviceId":"USB Mic","systemAudio":true})");

    // A row that cannot be written changes nothing and announces nothing.
    const auto before = harness.sink->events().size();
    harness.refuse_setting_writes();
    EXPECT_FALSE(set_recording_audio(*hub, {false, std::nullopt, false}).ok());
    EXPECT_EQ(recording_audio(*hub).mic_device_id, std::optional<std::string>("USB Mic"));
    EXPECT_TRUE(recording_audio(*hub).microphone);
    EXPECT_EQ(harness.sink->events().size(), before);
    harness.allow_setting_writes();

    set_recording_keys(*hub, true);
    EXPECT_TRUE(recording_keys(*hub));
    EXPECT_EQ(harness.sink->events().back().name, "recording-keys:changed");
    EXPECT_EQ(harness.sink->events().back().payload, R"({"enabled":true})");
  }
  // After a restart only the device is kept; the switches start off.
  auto again = harness.open();
  EXPECT_EQ(json::write(to_json(recording_audio(*again))),
            R"({"microphone":false,"micDeviceId":"USB Mic","systemAudio":false})");
  EXPECT_FALSE(recording_keys(*again));
}

}  // namespace
}  // namespace orvane::recording
