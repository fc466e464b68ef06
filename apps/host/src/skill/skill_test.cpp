#include "skill/skill.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::skill {
namespace {

namespace fs = std::filesystem;

std::string version_text(std::string_view s) {
  auto v = parse_skill_version(s);
  return v ? v->text() : "none";
}
std::string marker_text(std::string_view s) {
  auto v = skill_version_of(s);
  return v ? v->text() : "none";
}

TEST(SkillVersion, ParsesTheVersionForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.4.1", "1.4.1"},       {" \"2\" ", "2.0.0"},   {"3.x", "3.0.0"},
      {"+4.+5.6", "4.5.6"},     {"1.2.3.4", "1.2.3"},   {"7.8", "7.8.0"},
      {"\"\"1.0.9\"", "1.0.9"}, {"", "none"},           {"v1.2.3", "none"},
      {"-1.2.3", "none"},       {"4294967296", "none"}, {"4294967295", "4294967295.0.0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(version_text(text), want) << text;
  EXPECT_LT(*parse_skill_version("1.3.9"), *parse_skill_version("1.4.1"));
  EXPECT_LT(*parse_skill_version("1.4.1"), *parse_skill_version("2"));
}

TEST(SkillVersion, ReadsTheMarkerOnlyInsideTheMetadataBlock) {
  const std::pair<const char*, const char*> cases[] = {
      {"---\nname: x\nmetadata:\n  orvane-skill-version: \"1.3.9\"\n---\n", "1.3.9"},
      {"---\r\nmetadata:\r\n\tother: 1\r\n\torvane-skill-version: 2.0.0\r\n---\r\n", "2.0.0"},
      {"  ---  \nmetadata:\n  orvane-skill-version: 1\n", "1.0.0"},
      // Not indented, or after an empty line, or after the front matter: not read.
      {"---\nmetadata:\norvane-skill-version: 1.0.0\n---\n", "none"},
      {"---\nmetadata:\n\n  orvane-skill-version: 1.0.0\n---\n", "none"},
      {"---\nmetadata:\n---\n  orvane-skill-version: 1.0.0\n", "none"},
      {"---\nother:\n  orvane-skill-version: 1.0.0\n", "none"},
      {"# no front matter\nmetadata:\n  orvane-skill-version: 1.0.0\n", "none"},
      {"---\nmetadata:\n  orvane-skill-version: v1\n---\n", "none"},
      {"", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(marker_text(text), want) << text;
}

TEST(SkillPages, AreCrlfTextWithTheFrontMatterInOrderAndShipVersion141) {
  auto files = skill_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "SKILL.md");
  EXPECT_EQ(files[1].name, "FORMATS.md");
  for (const auto& f : files) {
    ASSERT_GT(f.text.size(), 1000u) << f.name;
    EXPECT_TRUE(f.text.ends_with("\r\n")) << f.name;
    for (std::size_t i = f.text.find('\n'); i != std::string_view::npos;
         i = f.text.find('\n', i + 1)) {
      ASSERT_TRUE(i > 0 && f.text[i - 1] == '\r') << f.name << " at " << i;
    }
    EXPECT_EQ(f.text.find("\r\r"), std::string_view::npos) << f.name;
  }
  EXPECT_EQ(shipped_skill_version().text(), "1.4.1");
  // The front matter's keys, in their order.
  const std::string_view skill = files[0].text;
  std::size_t at = 0;
  for (const char* key :
       {"---\r\nname: orvane\r\n", "\r\ndescription: >-\r\n  ", "\r\nuser-invocable: true\r\n",
        "\r\nargument-hint: \"[formats | watch | poll]\"\r\n",
        "\r\nlicense: ", "\r\nmetadata:\r\n  orvane-skill-version: \"1.4.1\"\r\n---\r\n"}) {
    const auto found = skill.find(key, at);
    ASSERT_NE(found, std::string_view::npos) << key;
    at = found;
  }
}

// A private HOME (and USERPROFILE, PATH) for one test.
class SkillInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "bin");
    env_.set("HOME", home().string());
    env_.unset("USERPROFILE");
    env_.set("PATH", (root_ / "bin").string());
    // A machine may have the application in a system-wide folder of its own.
    system_claude_ = find_agent_cli("claude");
  }
  fs::path home() const { return root_ / "home"; }
  fs::path dir() const { return home() / ".claude/skills/orvane"; }
  void put_skill(const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(dir() / "SKILL.md", std::ios::binary) << text;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static json::Value only(const json::Value& list) {
    EXPECT_EQ(list.size(), 1u);
    return list.at(0);
  }

  testkit::TempDir root_{"orvane-skill"};
  testkit::EnvScope env_;  // put back before the folder goes
  bool system_claude_ = false;
};

TEST_F(SkillInstall, InstallsBothPagesReportsThemAndRemovesTheFolder) {
  json::Value s = only(skill_target_statuses());
  EXPECT_EQ(json::write(s), R"({"id":"claude-code","label":"Claude Code","installed":false,)"
                            R"("detected":)" +
                                std::string(system_claude_ ? "true" : "false") +
                                R"(,"shippedVersion":"1.4.1","installedVersion":"",)"
                                R"("updateAvailable":false,"dir":")" +
                                dir().string() + R"("})");
  fs::create_directories(dir());
  std::ofstream(dir() / "notes.txt") << "mine";

  auto installed = install_skill("claude-code");
  ASSERT_TRUE(installed.ok()) << installed.error_text();
  s = only(*installed);
  EXPECT_TRUE(s["installed"].get<bool>());
  EXPECT_EQ(s["installedVersion"], "1.4.1");
  EXPECT_FALSE(s["updateAvailable"].get<bool>());
  EXPECT_EQ(slurp(dir() / "SKILL.md"), skill_files()[0].text);
  EXPECT_EQ(slurp(dir() / "FORMATS.md"), skill_files()[1].text);
  EXPECT_EQ(slurp(dir() / "notes.txt"), "mine");  // other files are left alone
  for (const auto& e : fs::directory_iterator(dir())) {  // no temporary file is left
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }

  auto removed = uninstall_skill("claude-code");
  ASSERT_TRUE(removed.ok()) << removed.error_text();
  EXPECT_FALSE(only(*removed)["installed"].get<bool>());
  EXPECT_FALSE(fs::exists(dir()));
  // Removing what is not there answers the list as well.
  EXPECT_TRUE(uninstall_skill("claude-code").ok());
}

TEST_F(SkillInstall, UnknownAgentsAndAMissingHomeFolderAreRefused) {
  auto r = install_skill("cursor");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Unknown agent \"cursor\".");
  EXPECT_EQ(uninstall_skill("cursor").error_text(), "Unknown agent \"cursor\".");

  // An empty HOME does not fall back to USERPROFILE.
  ::setenv("HOME", "", 1);
  ::setenv("USERPROFILE", home().c_str(), 1);
  json::Value s = only(skill_target_statuses());
  EXPECT_EQ(s["dir"], "");
  EXPECT_EQ(s["detected"].get<bool>(), system_claude_);
  r = install_skill("claude-code");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "installing the Orvane skill: no home directory for the skill install");
  EXPECT_TRUE(uninstall_skill("claude-code").ok());
  // Detection then rests on the command alone.
  std::ofstream(root_ / "bin/claude") << "#!/bin/sh\n";
  EXPECT_TRUE(only(skill_target_statuses())["detected"].get<bool>());

  // Without HOME, USERPROFILE is the home folder.
  ::unsetenv("HOME");
  EXPECT_EQ(only(skill_target_statuses())["dir"], dir().string());
}

TEST_F(SkillInstall, TheApplicationIsDetectedByItsFolderOrItsCommand) {
  if (system_claude_) GTEST_SKIP() << "the application is installed system-wide here";
  EXPECT_FALSE(only(skill_target_statuses())["detected"].get<bool>());
  fs::create_directories(home() / ".claude");
  EXPECT_TRUE(only(skill_target_statuses())["detected"].get<bool>());
  fs::remove_all(home() / ".claude");
  fs::create_directories(home() / ".local/bin");
  std::ofstream(home() / ".local/bin/claude") << "";
  EXPECT_TRUE(find_agent_cli("claude"));
  EXPECT_FALSE(find_agent_cli("claude-not-here"));
}

TEST_F(SkillInstall, OlderInstalledCopiesAreUpdatedAtStartAndOthersLeftAlone) {
  const std::string old =
      "---\r\nname: orvane\r\nmetadata:\r\n  orvane-skill-version: \"1.3.9\"\r\n---\r\nold\r\n";
  put_skill(old);
  json::Value s = only(skill_target_statuses());
  EXPECT_EQ(s["installedVersion"], "1.3.9");
  EXPECT_TRUE(s["updateAvailable"].get<bool>());
  EXPECT_EQ(update_skills_at_start(), std::vector<std::string>{"claude-code"});
  EXPECT_EQ(slurp(dir() / "SKILL.md"), skill_files()[0].text);
  EXPECT_TRUE(fs::exists(dir() / "FORMATS.md"));
  EXPECT_TRUE(update_skills_at_start().empty());

  for (const char* newer : {"1.4.1", "2.0.0"}) {
    const std::string text =
        "---\nmetadata:\n  orvane-skill-version: " + std::string(newer) + "\n---\nmine\n";
    put_skill(text);
    EXPECT_TRUE(update_skills_at_start().empty()) << newer;
    EXPECT_EQ(slurp(dir() / "SKILL.md"), text);
  }

  // A copy without a readable marker counts as installed, without a version, and stays.
  put_skill("# my own notes\n");
  s = only(skill_target_statuses());
  EXPECT_TRUE(s["installed"].get<bool>());
  EXPECT_EQ(s["installedVersion"], "");
  EXPECT_FALSE(s["updateAvailable"].get<bool>());
  EXPECT_TRUE(update_skills_at_start().empty());
  EXPECT_EQ(slurp(dir() / "SKILL.md"), "# my own notes\n");

  // Nothing installed: nothing to update.
  fs::remove_all(dir());
  EXPECT_TRUE(update_skills_at_start().empty());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(SkillInstall, AWriteThatFailsNamesTheStepAndKeepsWhatWasWritten) {
  fs::create_directories(dir() / "FORMATS.md");  // a folder where the page goes
  std::ofstream(dir() / "FORMATS.md/keep") << "x";
  auto r = install_skill("claude-code");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().rfind("installing the Orvane skill: ", 0), 0u) << r.error_text();
  EXPECT_EQ(slurp(dir() / "SKILL.md"), skill_files()[0].text);
  for (const auto& e : fs::directory_iterator(dir())) {  // no temporary file is left
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(SkillInstall, TheCommandsAnswerTheListOrTheErrorText) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_skill_commands(*bodies);
  ASSERT_TRUE(bodies->problems().empty());
  commands::testing::Calls calls(bodies);
  auto r = calls.call("get_skill_targets", "{}");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.body)[0]["id"], "claude-code");
  r = calls.call("install_skill", R"({"target":"claude-code"})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(nlohmann::ordered_json::parse(r.body)[0]["installed"].get<bool>());
  EXPECT_EQ(commands::testing::error_of(calls.call("uninstall_skill", R"({"target":"cursor"})")),
            "Unknown agent \"cursor\".");
}

}  // namespace
}  // namespace orvane::skill
