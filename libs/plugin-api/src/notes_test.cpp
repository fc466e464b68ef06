#include "orvane/plugin_api/notes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// Pages read notes with every field, in order, absent ones null.
TEST(PluginNotes, WrittenForPagesWithEveryField) {
  PluginNotes notes;
  notes.add(PluginNote::fault("p", "frames/a", "draw", "draw", PluginError::faulted("E: x")));
  notes.add(PluginNote::fault("p", "frames/a", "draw", "draw", PluginError::faulted("E: x")));
  notes.add(PluginNote::fault("p", "frames/a", "frame", "ask", PluginError::budget("ops", "9 over 8")));
  notes.add(PluginNote::make("p", "frames/a", "render", "passed NaN"));
  EXPECT_EQ(json::write(write_plugin_notes(notes.entries())),
            R"([{"layer":"p","label":"frames/a","text":"draw","detail":"E: x","stage":"draw",)"
            R"("budget":null,"count":2,"note":false},)"
            R"({"layer":"p","label":"frames/a","text":"frame: ops budget: 9 over 8","detail":null,)"
            R"("stage":"render","budget":"ops","count":1,"note":false},)"
            R"({"layer":"p","label":"frames/a","text":"passed NaN","detail":null,"stage":"render",)"
            R"("budget":null,"count":1,"note":true}])");
  EXPECT_EQ(json::write(write_plugin_notes({})), "[]");
}

}  // namespace
}  // namespace orvane::plugin_api
