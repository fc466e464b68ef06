// The device microphone on the Settings page, against a private sound server: without a
// virtual audio cable the page says what to set up and offers the guide; once the user sets
// one up (a null output and an input remapped from it, named as the first known cable) and
// asks again, the page names the input other programs pick and the guide goes away.
#include <gtest/gtest.h>

#include <string>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/pulse_server.hpp"

namespace {

using orvane::testkit::Journey;
using orvane::testkit::run_command;

TEST(Journey, TheDeviceMicrophoneIsFoundOnTheSettingsPageOnceACableIsSetUp) {
  // The program asks this server only: PULSE_SERVER points at it while it lives.
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {});

  j.step("with no cable the page says what to set up and offers the guide", [&] {
    ASSERT_TRUE(
        j.matching(R"(No virtual audio cable is set up\. .* pactl load-module module-null-sink sink_name=orvane_cable, .*)")
            .ok())
        << j.accessible_tree();
    EXPECT_EQ(orvane::testkit::chomp(j.enabled("push button:Open the audio cable setup guide").out),
              "on");
  });

  j.step("the user makes the cable the page describes and the page finds it when asked again", [&] {
    const std::string pactl = "pactl --server=" + sound.server() + " load-module ";
    ASSERT_EQ(run_command(pactl + "module-null-sink sink_name=orvane_cable").status, 0);
    ASSERT_EQ(run_command(pactl + "module-remap-source master=orvane_cable.monitor "
                                  "source_name=orvane_mic \"source_properties='device.description="
                                  "\\\"Orvane microphone\\\"'\"")
                  .status,
              0);
    ASSERT_TRUE(j.press("push button:Look for a virtual audio cable again").ok())
        << j.accessible_tree();
    ASSERT_TRUE(
        j.matching("Other apps can select \u201cOrvane microphone\u201d as their microphone\\.")
            .ok())
        << j.accessible_tree() << j.log_tail(40);
    EXPECT_TRUE(j.wait_gone("push button:Open the audio cable setup guide").ok());
  });
}

}  // namespace
