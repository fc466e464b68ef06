// The window-tracking commands in the running program: its Settings page calls them and
// logs their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTrackPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "track-result " + m });
  const ask = (name, args) =>
    b.invoke(name, args).then((a) => log(name + " " + JSON.stringify(a)), (e) => log(name + " error " + e));
  window.addEventListener("load", () => {
    ask("hud_screen_bars", {})
      .then(() => ask("overlay_clip", { source: "window:1" }))
      .then(() => ask("window_at_point", { source: "window:1", x: 5, y: 5 }))
      .then(() => ask("attach_bind", { source: "window:1", ids: [] }));
  });
})();)JS";

TEST(WindowTrackProgram, ItsCommandsAnswerFromTheirBodies) {
  const fs::path page = fs::temp_directory_path() / ("orvane-track-" + orvane::base::uuid_v4() + ".js");
  ASSERT_TRUE(orvane::base::write_file_atomic(page, kTrackPage).ok());
  {
    orvane::testkit::ProgramInstance app(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.string()}});
    ASSERT_TRUE(orvane::testkit::wait_for(
        [&] { return app.log().find("track-result attach_bind") != std::string::npos; }, 60s))
        << app.log() << app.output();
    const std::string log = app.log();
    EXPECT_NE(log.find(R"(track-result hud_screen_bars {"taskbarEdge":null,"bars":{"top":0)"), std::string::npos)
        << log;
    EXPECT_NE(log.find(R"(track-result overlay_clip {"rects":null})"), std::string::npos) << log;
    EXPECT_NE(log.find("track-result window_at_point null"), std::string::npos) << log;
    EXPECT_NE(log.find("track-result attach_bind null"), std::string::npos) << log;
  }
  fs::remove(page);
}

}  // namespace
