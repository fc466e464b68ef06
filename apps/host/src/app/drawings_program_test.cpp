// Drawings through the program's own pages: a page saves and reads a drawing and draws on a
// source; the files are where other tools (jq) read them, and the ink returns after a
// restart with its epoch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DrawingsScript {
  explicit DrawingsScript(const std::string& text)
      : path(fs::temp_directory_path() / ("orvane-drawings-" + orvane::base::uuid_v4() + ".js")) {
    EXPECT_TRUE(orvane::base::write_file_atomic(path, text).ok());
  }
  ~DrawingsScript() { fs::remove(path); }
  fs::path path;
};

constexpr const char* kDrawingsPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  const shape = (id) => ({ id, fields: { type: "rect", geometry: { x: 1, y: 2 }, z: 1 } });
  const doc = { format: "orvane/scene@1", shapes: [shape("a"), shape("b")], page: { w: 1000 } };
  (async () => {
    const first = await b.invoke("save_drawing", { name: "Meeting notes", doc });
    const second = await b.invoke("save_drawing", { name: "Meeting notes", doc });
    const read = await b.invoke("read_drawing", { id: second.id, source: "display:1" });
    const list = await b.invoke("list_drawings", { source: "display:1" });
    const emitted = await b.invoke("draw_emit_ops", { source: "display:1", ops: [shape("a"), shape("b")] });
    log("saved " + first.id + " " + second.id + " " + read.shapes.length + " " +
        list.map((e) => e.id).join(",") + " epoch " + emitted.epoch + " base " + emitted.base);
  })().catch((e) => log("failed " + JSON.stringify(e)));
})();)JS";

constexpr const char* kSyncPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  b.invoke("overlay_draw_sync", { source: "display:1", have: 0 }).then(
      (s) => log("synced epoch " + s.epoch + " ops " + s.ops.length),
      (e) => log("failed " + JSON.stringify(e)));
})();)JS";

std::string jq(const std::string& filter, const fs::path& file) {
  return orvane::testkit::shell_output("jq -r '" + filter + "' '" + file.string() + "'");
}

TEST(DrawingsProgram, APageSavesReadsAndDrawsAndTheInkComesBackAfterARestart) {
  DrawingsScript page(kDrawingsPage);
  orvane::testkit::ProgramInstance app;
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] { return app.log().find("test-result saved") != std::string::npos; }, 60s))
      << app.log() << app.output();
  const std::string log = app.log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      log, m,
      std::regex("test-result saved Meeting-notes Meeting-notes-2 2 (\\S+) epoch (\\d+) base 0")))
      << log;
  const std::string epoch = m[2];
  EXPECT_NE(std::string(m[1]).find("Meeting-notes"), std::string::npos);

  const fs::path drawings = app.data() / "drawings";
  const fs::path oplog = drawings / "log" / "display-1.json";
  ASSERT_TRUE(orvane::testkit::wait_for([&] { return fs::exists(oplog); }, 30s)) << app.log();
  EXPECT_EQ(
      jq(R"(.format + " " + .source + " " + (.epoch|tostring) + " " + (.ops|length|tostring))",
         oplog),
      "orvane/drawlog@1 display:1 " + epoch + " 2\n");
  EXPECT_EQ(jq(R"([.shapes[].id] | join(","))", drawings / "saved" / "Meeting-notes-2.orvane.json"),
            "a,b\n");
  EXPECT_EQ(jq(".format", drawings / "saved" / "Meeting-notes.orvane.json"), "orvane/scene@1\n");
  app.stop();

  DrawingsScript sync(kSyncPage);
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", sync.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] { return app.log().find("test-result synced") != std::string::npos; }, 60s))
      << app.log() << app.output();
  EXPECT_NE(app.log().find("test-result synced epoch " + epoch + " ops 2"), std::string::npos)
      << app.log();
  EXPECT_NE(app.log().find("drawings: restored display:1's drawing (2 ops)"), std::string::npos);
}

}  // namespace
