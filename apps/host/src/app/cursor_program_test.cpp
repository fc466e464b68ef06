// The program's cursor commands on a private display: the texture picker's entries in order,
// sprites for shapes, and the cursor folder under the data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {
namespace fs = std::filesystem;

struct CursorPageFile {
  explicit CursorPageFile(const std::string& text)
      : path(fs::temp_directory_path() / ("orvane-cursor-" + orvane::base::uuid_v4() + ".js")) {
    EXPECT_TRUE(orvane::base::write_file_atomic(path, text).ok());
  }
  ~CursorPageFile() { fs::remove(path); }
  fs::path path;
};

constexpr const char* kCursorPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  window.addEventListener("load", () => {
    b.invoke("cursor_textures", {}).then((c) => {
      const ok = c.textures.every((t) => t.sprite && t.sprite.png.startsWith("data:image/png;base64,"));
      log("textures " + c.nominalHeight + " " + c.textures.map((t) => t.id).join(",") + " " + ok);
      return b.invoke("cursor_sprites", { shapes: ["c000000000000"], texture: "red" });
    }).then((s) => {
      log("sprites " + Object.keys(s).join(",") + " " + s["c000000000000"].captured);
      return b.invoke("cursor_icons", { kinds: ["arrowhead", "laser"] });
    }).then((i) => log("icons " + Object.keys(i).join(",")))
      .catch((e) => log("failed " + e));
  });
})();)JS";

TEST(CursorProgram, TheTexturePickerOffersTheCapturedCursorTheColoursAndTheArrowhead) {
  CursorPageFile page(kCursorPage);
  orvane::testkit::ProgramInstance app(ORVANE_TEST_HOST, {},
                                       {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for([&] {
    return app.log().find("test-result icons") != std::string::npos;
  })) << app.log()
      << app.output();
  const std::string log = app.log();
  EXPECT_NE(
      log.find("test-result textures 20 captured,black,white,amber,red,green,blue,arrowhead true"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("test-result sprites c000000000000 false"), std::string::npos) << log;
  EXPECT_NE(log.find("test-result icons arrowhead"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(app.home() / ".local/share/orvane/cursors"));
}

}  // namespace
