// The built program on a private display with made-up devices: its Settings page gets the
// camera without a prompt, and the microphone stays refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using orvane::testkit::wait_for;

TEST(CameraGrantProgram, TheSettingsPageGetsTheCameraAndNotTheMicrophone) {
  orvane::testkit::ProgramInstance app;
  const fs::path script = app.home() / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const ask = async (name, constraints) => {
      try {
        const s = await navigator.mediaDevices.getUserMedia(constraints);
        log(name + " granted");
        s.getTracks().forEach((t) => t.stop());
      } catch (e) {
        log(name + " refused " + e.name);
      }
    };
    (async () => {
      await ask("camera", { video: true });
      await ask("microphone", { audio: true });
      log("done");
    })();
  })();)JS";
  app.start(ORVANE_TEST_HOST, {},
            {{"ORVANE_TEST_PAGE_SCRIPT", script.string()}, {"ORVANE_WEBVIEW_MOCK_CAPTURE", "1"}});
  ASSERT_GE(app.pid(), 0);
  ASSERT_TRUE(wait_for([&] { return app.log().find("test-result done") != std::string::npos; }))
      << app.log() << app.output();
  const std::string text = app.log();
  EXPECT_NE(text.find("test-result camera granted"), std::string::npos) << text;
  EXPECT_NE(text.find("test-result microphone refused NotAllowedError"), std::string::npos) << text;
}

}  // namespace
