// The built program on a private display: the Settings page switches launch at login on and
// off, and the autostart entry appears with the program's own path and "--autostart" and
// goes again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testkit::file_text;
using orvane::testkit::wait_for;

TEST(AutostartProgram, TheEntryAppearsAndGoesWithTheSetting) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const call = (name, args) => b.invoke(name, args);
    (async () => {
      await call("set_autostart", { enabled: true });
      log("enabled " + JSON.stringify(await call("get_autostart", {})));
      await new Promise((r) => setTimeout(r, 4000));
      await call("set_autostart", { enabled: false });
      log("disabled " + JSON.stringify(await call("get_autostart", {})));
    })().catch((e) => log("error " + JSON.stringify(e)));
  })();)JS";
  const fs::path entry = app.home() / ".config/autostart/orvane.desktop";
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_GE(app.pid(), 0);

  // Enabled: the entry starts this very program, hidden.
  ASSERT_TRUE(wait_for([&] { return fs::exists(entry); })) << app.output() << app.log();
  const std::string text = file_text(entry);
  EXPECT_NE(
      text.find("\nExec=\"" + fs::canonical(ORVANE_TEST_HOST).string() + "\" \"--autostart\"\n"),
      std::string::npos)
      << text;
  ASSERT_TRUE(wait_for([&] { return app.log().find("test-result enabled") != std::string::npos; }));
  EXPECT_NE(app.log().find("test-result enabled true"), std::string::npos) << app.log();

  // Disabled: the entry is gone.
  ASSERT_TRUE(wait_for([&] { return app.log().find("test-result disabled") != std::string::npos; }))
      << app.log();
  EXPECT_NE(app.log().find("test-result disabled false"), std::string::npos) << app.log();
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
