#include "orvane/plugin_api/notes.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_api {
namespace {

TEST(PluginNotes, MergeRepeatsAndKeepStagesApart) {
  PluginNotes notes;
  for (int i = 0; i < 50; ++i) notes.add(PluginNote::make("p/a", "A", "draw", "passed NaN"));
  notes.add(PluginNote::make("p/b", "B", "draw", "passed NaN"));
  notes.add(PluginNote::make("p/a", "A", "render", "passed NaN"));
  ASSERT_EQ(notes.entries().size(), 3u);
  EXPECT_EQ(notes.entries()[0].count, 50u);

  auto budget = PluginError::budget("ticks", "25 over 24");
  notes.add(PluginNote::fault("p/a", "A", "frame", "ask", budget));
  notes.add(PluginNote::fault("p/a", "A", "frame", "render", budget));
  const auto& b = notes.entries()[3];
  EXPECT_EQ(b.stage, "render");
  EXPECT_EQ(b.budget, "ticks");
  EXPECT_EQ(b.text, "frame: ticks budget: 25 over 24");
  EXPECT_EQ(b.count, 2u);

  notes.add(PluginNote::fault("p/a", "A", "frame", "draw", PluginError::faulted("first")));
  notes.add(PluginNote::fault("p/a", "A", "frame", "draw", PluginError::faulted("second")));
  EXPECT_EQ(notes.entries()[4].detail, "first");
  EXPECT_EQ(notes.entries()[4].count, 2u);
  EXPECT_FALSE(notes.entries()[4].note);
  EXPECT_EQ(PluginNote::fault("l", "L", "load", "load", PluginError::other("gone")).text,
            "load: gone");
}

TEST(PluginNotes, ErrorDisplayTexts) {
  EXPECT_EQ(PluginError::budget("clock", "52.3ms over 40ms").display(),
            "clock budget: 52.3ms over 40ms");
  EXPECT_EQ(PluginError::faulted("E: x\nat f").display(), "the plugin faulted: \"E: x\\nat f\"");
  EXPECT_EQ(PluginError::other("plain").display(), "plain");
}

}  // namespace
}  // namespace orvane::plugin_api
