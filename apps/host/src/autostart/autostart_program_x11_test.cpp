// The built program on a private display, driven through the Settings page's own switch: a
// switch-on that the system refuses shows the refusal and falls back to off; once the way is
// clear the autostart entry appears with the program's own path and "--autostart", and
// switching off removes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using orvane::testkit::file_text;
using orvane::testkit::wait_for;

// Clicks the switch and waits for the change to end (the page holds the switch while it
// runs); logs what the page shows after each change.
constexpr const char* kPageScript = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const ready = async () => {
    for (;;) {
      const s = document.getElementById("launch-at-login");
      if (s && !s.disabled) return s;
      await sleep(50);
    }
  };
  const flip = (s) => new Promise((done) => {
    let held = false;
    const watch = new MutationObserver(() => {
      if (s.disabled) held = true;
      else if (held) { watch.disconnect(); done(); }
    });
    watch.observe(s, { attributes: true, attributeFilter: ["disabled"] });
    s.click();
  });
  const shown = (s) =>
    s.checked + " error=" + (s.closest("label").querySelector(".failure")?.textContent ?? "");
  (async () => {
    const s = await ready();
    await flip(s);
    log("refused " + shown(s));
    // The test clears the way; switch on until it holds.
    while (!s.checked) {
      await sleep(200);
      await flip(s);
    }
    log("on " + shown(s));
    await sleep(3000);
    await flip(s);
    log("off " + shown(s));
  })().catch((e) => log("error " + e));
})();)JS";

TEST(AutostartProgram, ThePagesSwitchAddsAndRemovesTheEntry) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << kPageScript;
  // A folder where the entry belongs: writing the entry fails.
  const fs::path entry = app.home() / ".config/autostart/orvane.desktop";
  fs::create_directories(entry);
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_GE(app.pid(), 0);
  auto logged = [&](const std::string& what) {
    return wait_for([&] { return app.log().find("test-result " + what) != std::string::npos; });
  };

  ASSERT_TRUE(logged("refused")) << app.output() << app.log();
  EXPECT_NE(app.log().find("test-result refused false error=writing the autostart entry"),
            std::string::npos)
      << app.log();
  fs::remove(entry);

  // On: the entry starts this very program, hidden.
  ASSERT_TRUE(wait_for([&] { return fs::is_regular_file(entry); })) << app.log();
  EXPECT_NE(file_text(entry).find("\nExec=\"" + fs::canonical(ORVANE_TEST_HOST).string() +
                                  "\" \"--autostart\"\n"),
            std::string::npos)
      << file_text(entry);
  ASSERT_TRUE(logged("on")) << app.log();
  EXPECT_NE(app.log().find("test-result on true error= window=main"), std::string::npos)
      << app.log();

  // Off: the entry is gone.
  ASSERT_TRUE(logged("off")) << app.log();
  EXPECT_NE(app.log().find("test-result off false error= window=main"), std::string::npos)
      << app.log();
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
