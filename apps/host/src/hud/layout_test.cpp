#include "hud/layout.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::hud {
namespace {

void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kBase =
    R"("edge": "left", "offset": 0.5, "collapsed": false, "hidden": false)";

std::string record(std::string_view extra = "") {
  return "{" + std::string(kBase) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

struct LoadCase {
  std::string name;
  std::string file;
  std::string key;
  std::optional<FollowMode> follow;  // of `key`, when it loads
  bool loads = true;
};

TEST(HudLayoutsFile, LoadsBothFormsAndMigratesOnlyTheMainHuds) {
  const std::vector<LoadCase> cases = {
      {"legacy false under hud loses the choice",
       R"({"hud": )" + record(R"("follow": false)") + "}", "hud", std::nullopt},
      {"version 2 keeps off",
       R"({"version": 2, "layouts": {"hud": )" + record(R"("follow": "off")") + "}}", "hud",
       FollowMode::off},
      {"legacy true reads as drawing", R"({"controls-hud": )" + record(R"("follow": true)") + "}",
       "controls-hud", FollowMode::drawing},
      {"panel keys are not migrated",
       R"({"version": 1, "layouts": {"hud::tools": )" + record(R"("follow": false)") + "}}",
       "hud::tools", FollowMode::off},
      {"a version above 2 reads as 2",
       R"({"version": 7, "layouts": {"hud": )" + record(R"("follow": "off")") + "}}", "hud",
       FollowMode::off},
      {"a missing edge spoils the file",
       R"({"hud": {"offset": 0, "collapsed": false, "hidden": false}})", "hud", std::nullopt,
       false},
      {"one bad record spoils every layout",
       R"({"version": 2, "layouts": {"a": )" + record() + R"(, "hud": )" +
           record(R"("follow": "sometimes")") + "}}",
       "a", std::nullopt, false},
      {"a negative version spoils the file",
       R"({"version": -1, "layouts": {"hud": )" + record() + "}}", "hud", std::nullopt, false},
      {"not JSON", "{", "hud", std::nullopt, false},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    write_text(dir / "hud-layout.json", c.file);
    const auto layouts = load_layouts_file(dir.path());
    if (!c.loads) {
      EXPECT_TRUE(layouts.empty()) << c.name;
      EXPECT_EQ(read_text(dir / "hud-layout.json"), c.file) << c.name << ": the file is left alone";
      continue;
    }
    ASSERT_TRUE(layouts.contains(c.key)) << c.name;
    EXPECT_EQ(layouts.at(c.key).follow, c.follow) << c.name;
  }
}

TEST(HudLayoutsFile, ReadsDefaultsAndWritesEveryFieldInOrder) {
  auto layout = read_hud_layout(*json::parse(R"({"edge": "top", "offset": 1, "collapsed": true,
                                                       "hidden": false, "extra": 3})"));
  ASSERT_TRUE(layout.ok()) << layout.error_text();
  EXPECT_FALSE(layout->locked);
  EXPECT_FALSE(layout->display.has_value());
  EXPECT_EQ(
      json::write(hud_layout_value(*layout)),
      R"({"edge":"top","offset":1.0,"collapsed":true,"locked":false,"hidden":false,"display":null,"follow":null})");

  EXPECT_EQ(read_hud_layout(*json::parse(R"({"edge": "top", "offset": 1, "collapsed": true})"))
                .error_text(),
            "missing field `hidden`");
  EXPECT_EQ(read_hud_layout(*json::parse(record(R"("follow": 3)"))).error_text(),
            "data did not match any variant of untagged enum LegacyOrMode");

  HudLayouts map{{"hud", *layout}};
  EXPECT_EQ(layouts_file_text({}), "{\n  \"version\": 2,\n  \"layouts\": {}\n}");
  const auto text = layouts_file_text(map);
  auto back = parse_layouts_file(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->version, 2u);
  EXPECT_EQ(back->layouts, map);
}

// A writer killed at any moment leaves either the earlier file or the new one.
TEST(HudLayoutsFile, AWriterKilledMidWriteLeavesAWholeFile) {
  testkit::TempDir dir;
  const auto path = dir / "hud-layout.json";
  HudLayouts big;
  for (int i = 0; i < 400; ++i) {
    HudLayout l;
    l.edge = "left";
    l.offset = 0.25 * i;
    big["panel-" + std::to_string(i)] = l;
  }
  HudLayout small;
  small.edge = "right";
  ASSERT_TRUE(persist_hud_layouts(path, {{"hud", small}}).ok());
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)persist_hud_layouts(path, big);
    }
    ::usleep(20000 + 7000 * round);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto stored = parse_layouts_file(read_text(path));
    ASSERT_TRUE(stored.ok()) << "round " << round << ": " << stored.error_text();
    EXPECT_TRUE(stored->layouts.size() == 1 || stored->layouts == big);
  }
}

}  // namespace
}  // namespace orvane::hud
