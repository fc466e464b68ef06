// The built program on a private display: the Settings page's agent skill row installs the
// skill into the agent's folder and removes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using orvane::testkit::wait_for;

// Clicks a button of the row once it is there and logs the row's text once the other
// button replaced it.
constexpr const char* kPageScript = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const row = () => document.querySelector('[data-skill-target="claude-code"]');
  const button = async (action) => {
    for (;;) {
      const found = row()?.querySelector(`button[data-action="${action}"]`);
      if (found && !found.disabled) return found;
      await sleep(50);
    }
  };
  (async () => {
    (await button("install")).click();
    await button("remove");
    log("installed " + row().textContent);
    await sleep(3000);
    (await button("remove")).click();
    await button("install");
    log("removed " + row().textContent);
  })().catch((e) => log("error " + e));
})();)JS";

TEST(SkillProgram, TheSettingsPageInstallsAndRemovesTheSkill) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << kPageScript;
  fs::create_directories(app.home() / ".claude");
  const fs::path folder = app.home() / ".claude/skills/orvane";
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_GE(app.pid(), 0);
  auto logged = [&](const std::string& what) {
    return wait_for([&] { return app.log().find("test-result " + what) != std::string::npos; });
  };

  ASSERT_TRUE(logged("installed")) << app.output() << app.log();
  EXPECT_TRUE(fs::is_regular_file(folder / "SKILL.md"));
  EXPECT_TRUE(fs::is_regular_file(folder / "FORMATS.md"));
  EXPECT_NE(
      app.log().find("test-result installed Claude Code InstalledVersion 1.4.1 is installed."),
      std::string::npos)
      << app.log();

  ASSERT_TRUE(logged("removed")) << app.log();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(
      app.log().find("test-result removed Claude Code Not installedDetected on this computer."),
      std::string::npos)
      << app.log();
}

}  // namespace
