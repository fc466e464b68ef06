// Live surfaces from the plugins folder of a fresh home: the camera's surface choice opens
// the plugin's surface, which on a machine without a GPU device says so and with one is on;
// an unknown surface and a plugin folder linked in from outside are refused with their texts.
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
using namespace std::chrono_literals;

// A page script that sets the camera's surface to each of `ids` in turn, then says so.
std::string surface_page(const std::string& ids) {
  return R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  (async () => {
    for (const id of )JS" +
         ids + R"JS() {
      await b.invoke("set_camera_surface", { spec: JSON.stringify({ id, values: {} }) });
    }
    log("surfaces set");
  })().catch((e) => log("failed " + JSON.stringify(e)));
})();)JS";
}

// The page script, kept in the instance's own home (removed with it).
fs::path write_page(const fs::path& home, const std::string& text) {
  const fs::path page = home / "surface-page.js";
  EXPECT_TRUE(orvane::base::write_file_atomic(page, text).ok());
  return page;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(orvane::base::write_file_atomic(p, text).ok());
}

// Each choice in a program of its own: a quick run of choices opens only the last of them.
TEST(PluginSurfaceProgram, CameraSurfacesOpenFromThePluginsFolder) {
  struct Case {
    const char* id;
    std::string line;  // what the log says of it; the data folder is put in for "{data}"
  };
  const Case cases[] = {
      {"tint/warm",
       "live surface: tint/warm did not open: this computer has no GPU device, and a surface is "
       "always a shader"},
      {"tint/cold", "live surface: the plugin tint provides no surface cold"},
      {"linked/warm",
       "live surface: linked/warm is not installed: {data}/plugins/linked leads outside the "
       "plugins folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    orvane::testkit::ProgramInstance app;
    const std::string manifest =
        R"({"id":"tint","provides":{"surfaces":[{"id":"warm","file":"warm.js","backend":"webgpu"}]}})";
    put(app.data() / "plugins" / "tint" / "manifest.json", manifest);
    put(app.data() / "plugins" / "tint" / "warm.js", "export function shader() { return {}; }");
    put(app.home() / "outside" / "manifest.json", manifest);
    fs::create_directory_symlink(app.home() / "outside", app.data() / "plugins" / "linked");
    const fs::path page =
        write_page(app.home(), surface_page(std::string("[\"") + c.id + "\"]"));
    // The no-GPU path of the program.
    app.start(ORVANE_TEST_HOST, {},
              {{"ORVANE_TEST_PAGE_SCRIPT", page.string()}, {"ORVANE_GPU", "off"}});
    const bool set = orvane::testkit::wait_for(
        [&] { return app.log().find("test-result surfaces set") != std::string::npos; }, 60s);
    ASSERT_TRUE(set) << app.log() << app.output();
    std::string line = c.line;
    if (const auto at = line.find("{data}"); at != std::string::npos)
      line.replace(at, 6, app.data().string());
    EXPECT_TRUE(
        orvane::testkit::wait_for([&] { return app.log().find(line) != std::string::npos; }, 10s))
        << line << "\n"
        << app.log();
  }
}

TEST(PluginSurfaceProgram, TheFixtureSurfaceIsOnWithTheGpu) {
  orvane::testkit::ProgramInstance app;
  fs::create_directories(app.data() / "plugins");
  fs::copy(fs::path(ORVANE_PLUGIN_FIXTURES) / "shade-surface",
           app.data() / "plugins" / "shade-surface", fs::copy_options::recursive);
  const fs::path page = write_page(app.home(), surface_page(R"(["shade-surface/tint"])"));
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.string()}});
  const bool set = orvane::testkit::wait_for(
      [&] { return app.log().find("test-result surfaces set") != std::string::npos; }, 60s);
  ASSERT_TRUE(set) << app.log() << app.output();
  EXPECT_TRUE(orvane::testkit::wait_for(
      [&] { return app.log().find("live surface: shade-surface/tint is on") != std::string::npos; },
      10s))
      << app.log();
}

}  // namespace
