// A cursor plugin drawn live by the running program: a fresh home with the fixture disc
// cursor in its plugins folder, the pointer style set to "fixture/disc" as the drawing
// controls set it (which puts the pointer surface over the displays), the pointer moved
// with xdotool: the screen shows the disc's colour under the pointer (painted by the
// pointer surface) and nowhere else but as its icon on the drawing controls, and the
// cursor icons answer the disc's sprite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct PointerPageFile {
  explicit PointerPageFile(const std::string& text)
      : path(fs::temp_directory_path() / ("orvane-pointer-" + orvane::base::uuid_v4() + ".js")) {
    EXPECT_TRUE(orvane::base::write_file_atomic(path, text).ok());
  }
  ~PointerPageFile() { fs::remove(path); }
  fs::path path;
};

// Sets the style once the page is up, then answers the cursor icons of the disc.
constexpr const char* kPointerPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  window.addEventListener("load", () => {
    b.invoke("set_draw_pointer", { pointer: "fixture/disc" })
      .then(() => b.invoke("cursor_icons", { kinds: ["fixture/disc"] }))
      .then((i) => {
        const s = i["fixture/disc"] && i["fixture/disc"].sprite;
        log("icons " + Object.keys(i).join(",") + " sprite " + (s ? "yes" : "no"));
      })
      .catch((e) => log("failed " + e));
  });
})();)JS";

std::optional<orvane::pixels::RgbaPicture> pointer_screen(const fs::path& dir) {
  const fs::path file = dir / ("screen-" + orvane::base::uuid_v4() + ".png");
  const bool taken =
      std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
  auto bytes = orvane::base::read_file(file);
  fs::remove(file);
  if (!taken || !bytes.ok()) return std::nullopt;
  return orvane::pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

bool is_disc_colour(const orvane::pixels::RgbaPicture& p, int x, int y) {
  const std::size_t i = (std::size_t(y) * p.width + std::size_t(x)) * 4;
  return std::abs(int(p.pixels[i]) - 0x20) <= 6 && std::abs(int(p.pixels[i + 1]) - 0xc0) <= 6 &&
         std::abs(int(p.pixels[i + 2]) - 0x60) <= 6;
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

// Where the program's shown windows with this title lie on the screen.
std::vector<Box> window_boxes(const orvane::testkit::ProgramInstance& app,
                              const std::string& title) {
  std::vector<Box> out;
  for (const auto& id : app.windows(title, true)) {
    std::istringstream in(
        orvane::testkit::shell_output("xdotool getwindowgeometry --shell " + id + " 2>/dev/null"));
    Box b;
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") b.x = value;
      if (key == "Y") b.y = value;
      if (key == "WIDTH") b.width = value;
      if (key == "HEIGHT") b.height = value;
    }
    out.push_back(b);
  }
  return out;
}

// Pixels of the disc's colour farther than `radius` from (cx, cy) and outside `skipped`,
// with the box they lie in ("none" when there are none).
std::string disc_pixels_elsewhere(const orvane::pixels::RgbaPicture& p, int cx, int cy, int radius,
                                  const std::vector<Box>& skipped = {}) {
  int n = 0, left = int(p.width), top = int(p.height), right = -1, bottom = -1;
  for (int y = 0; y < int(p.height); ++y) {
    for (int x = 0; x < int(p.width); ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) continue;
      if (!is_disc_colour(p, x, y)) continue;
      if (std::any_of(skipped.begin(), skipped.end(), [&](const Box& b) { return b.holds(x, y); }))
        continue;
      ++n;
      left = std::min(left, x), top = std::min(top, y);
      right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  if (n == 0) return "none";
  return std::to_string(n) + " in x " + std::to_string(left) + ".." + std::to_string(right) +
         ", y " + std::to_string(top) + ".." + std::to_string(bottom);
}

TEST(PointerPluginsProgram, TheFixtureDiscIsDrawnUnderThePointerAndAnsweredAsASprite) {
  orvane::testkit::ProgramInstance app;
  // The disc's plugin, copied into the fresh home's plugins folder.
  const fs::path plugins = app.data() / "plugins";
  fs::create_directories(plugins);
  fs::copy(fs::path(ORVANE_POINTER_FIXTURES) / "fixture", plugins / "fixture",
           fs::copy_options::recursive);
  ASSERT_EQ(std::system("xdotool mousemove 200 200"), 0);
  const auto before = pointer_screen(app.home());
  ASSERT_TRUE(before);
  ASSERT_EQ(disc_pixels_elsewhere(*before, 0, 0, 0), "none")
      << "the screen already shows the colour";

  PointerPageFile page(kPointerPage);
  const fs::path tray = app.home() / "tray.txt";
  app.start(
      ORVANE_TEST_HOST, {"--autostart"},
      {{"ORVANE_TEST_TRAY_STATE", tray.string()}, {"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] { return orvane::testkit::file_text(tray).find("draw-toggle") != std::string::npos; },
      60s, 100ms))
      << app.log();
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] { return app.log().find("test-result icons") != std::string::npos; }, 60s, 100ms))
      << app.log() << app.output();
  EXPECT_NE(app.log().find("test-result icons fixture/disc sprite yes"), std::string::npos)
      << app.log();

  // A pointer style other than "os" puts the pointer surface over the displays.
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] { return app.log().find("pointer-surface: render thread up") != std::string::npos; }, 60s,
      100ms))
      << app.log();
  EXPECT_NE(app.log().find("4 plugin cursor(s)"), std::string::npos) << app.log();

  // The pointer moves to the middle of the screen; the disc follows it.
  bool shown = false;
  std::optional<orvane::pixels::RgbaPicture> after;
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] {
        if (std::system("xdotool mousemove 958 540 mousemove 960 540") != 0) return false;
        after = pointer_screen(app.home());
        shown = after && is_disc_colour(*after, 960, 540) && is_disc_colour(*after, 967, 540);
        return shown;
      },
      60s, 250ms))
      << app.log();
  // Nothing of the disc's colour away from it (its radius is 10 points) but on the
  // drawing controls, which show the chosen cursor's icon beside its choice.
  EXPECT_EQ(disc_pixels_elsewhere(*after, 960, 540, 14, window_boxes(app, "Orvane HUD")), "none")
      << app.log();
  EXPECT_EQ(app.log().find("stopped drawing"), std::string::npos) << app.log();
}

}  // namespace
