#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "orvane/testkit/temp_dir.hpp"
#include "platform/autostart/linux/xdg_autostart.hpp"

namespace orvane::platform::autostart {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XdgAutostart : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("XDG_CONFIG_HOME", (root_ / "config").string()); }

  testkit::TempDir dir_{"orvane-autostart"};
  const fs::path& root_ = dir_.path();
  testkit::EnvScope env_;
};

TEST_F(XdgAutostart, TheEntryExistsExactlyWhileEnabledAndStartsTheProgramHidden) {
  auto login = xdg_launch_at_login({"orvane", "Orvane", "/opt/orvane/bin/orvane", {"--autostart"}});
  const fs::path entry = root_ / "config/autostart/orvane.desktop";
  EXPECT_EQ(login->is_enabled().value_or(true), false);
  ASSERT_TRUE(login->disable().ok());  // disabling what is off succeeds

  ASSERT_TRUE(login->enable().ok());
  ASSERT_TRUE(login->enable().ok());  // and so does enabling twice
  EXPECT_EQ(login->is_enabled().value_or(false), true);
  const std::string text = slurp(entry);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/orvane/bin/orvane\" \"--autostart\"\n"), std::string::npos)
      << text;

  ASSERT_TRUE(login->disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(login->is_enabled().value_or(true), false);
}

TEST_F(XdgAutostart, TheFolderFollowsTheEnvironmentAtEveryCall) {
  auto login = xdg_launch_at_login({"orvane", "Orvane", "/usr/bin/orvane", {"--autostart"}});
  ASSERT_TRUE(login->enable().ok());
  // A relative XDG_CONFIG_HOME is not valid: HOME's .config is used.
  env_.set("HOME", root_.string());
  env_.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(login->is_enabled().value_or(true), false);
  ASSERT_TRUE(login->enable().ok());
  EXPECT_TRUE(fs::exists(root_ / ".config/autostart/orvane.desktop"));
}

TEST(DesktopExecLine, AnyPathRunsAsItself) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/orvane", R"("/usr/bin/orvane" "--autostart")"},
      {"/home/a b/orvane", R"("/home/a b/orvane" "--autostart")"},
      // Quote, backtick, dollar and backslash are escaped for the quoting, then every
      // backslash is doubled for the string; percent signs are doubled.
      {"/x/\"q\"/o", R"("/x/\\"q\\"/o" "--autostart")"},
      {"/x/$(rm -rf ~)`id`/o", R"("/x/\\$(rm -rf ~)\\`id\\`/o" "--autostart")"},
      {"/x/back\\slash/o", R"("/x/back\\\\slash/o" "--autostart")"},
      {"/x/100%/o", R"("/x/100%%/o" "--autostart")"},
  };
  for (const auto& [path, line] : cases) {
    auto got = desktop_exec_line(path, {"--autostart"});
    ASSERT_TRUE(got.ok()) << path;
    EXPECT_EQ(*got, line) << path;
  }
  EXPECT_FALSE(desktop_exec_line("/x/line\nbreak", {}).ok());
}

}  // namespace
}  // namespace orvane::platform::autostart
