// The program's overlay windows on a private display: the drawing tool maps them over the
// displays, and pages that fail, claim another document or never answer stay unmapped.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using SurfaceProgram = orvane::testkit::ProgramInstance;

bool surface_wait(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  return orvane::testkit::wait_for(ready, limit, 50ms);
}

// A file of a test that is removed when the test ends.
struct SurfaceTestFile {
  explicit SurfaceTestFile(const std::string& text, const char* ext = ".js")
      : path(fs::temp_directory_path() / ("orvane-surface-" + orvane::base::uuid_v4() + ext)) {
    EXPECT_TRUE(orvane::base::write_file_atomic(path, text).ok());
  }
  ~SurfaceTestFile() { fs::remove(path); }
  fs::path path;
};

// The rectangles of a window's input shape; none when the window cannot be read.
std::optional<int> input_rectangles(const std::string& id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(dpy, std::stoul(id, nullptr, 0), ShapeInput, &count,
                                          &ordering);
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(dpy);
  return count;
}

// The screen as `import -window root` writes it (RGBA), read from a file of the test.
std::optional<orvane::pixels::RgbaPicture> screen_picture() {
  const fs::path file =
      fs::temp_directory_path() / ("orvane-surface-" + orvane::base::uuid_v4() + ".png");
  const bool taken =
      std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
  auto bytes = orvane::base::read_file(file);
  fs::remove(file);
  if (!taken || !bytes.ok()) return std::nullopt;
  return orvane::pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

std::array<int, 3> rgb_at(const orvane::pixels::RgbaPicture& p, int x, int y) {
  const std::size_t i = (std::size_t(y) * p.width + x) * 4;
  return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}

bool near_rgb(std::array<int, 3> a, std::array<int, 3> b, int tolerance = 3) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > tolerance) return false;
  }
  return true;
}

int geometry_number(const std::string& info, const std::string& key) {
  const auto at = info.find(key);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
}

// The Settings page asks for the pen and for the displays, and logs the answer.
constexpr const char* kPenPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  window.addEventListener("load", () => {
    b.invoke("set_draw_tool", { tool: "pen" }).then(() =>
      b.invoke("hud_displays", {}).then((d) => log("displays " + JSON.stringify(d))));
  });
})();)JS";

TEST(SurfaceProgram, ThePenMapsAKeptAboveOverlayThatTakesThePointerAndNoneLetsItThrough) {
  SurfaceTestFile page(kPenPage);
  SurfaceTestFile tool("", ".tool");
  const auto before = screen_picture();
  ASSERT_TRUE(before);
  SurfaceProgram app(ORVANE_TEST_HOST, {},
                     {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()},
                      {"ORVANE_TEST_DRAW_TOOL", tool.path.string()}});
  std::vector<std::string> ids;
  ASSERT_TRUE(surface_wait([&] {
    ids = app.windows("Orvane Overlay", true);
    return ids.size() == 1;
  })) << app.log() << app.output();
  const std::string id = ids[0];
  // Laid over the display at (0, 0), its whole size.
  std::string info;
  ASSERT_TRUE(surface_wait([&] {
    info = shell_output("xwininfo -id " + id);
    return geometry_number(info, "Absolute upper-left X: ") == 0 &&
           geometry_number(info, "Absolute upper-left Y: ") == 0 &&
           geometry_number(info, "Width: ") == 1920 && geometry_number(info, "Height: ") == 1080;
  })) << info;
  EXPECT_NE(shell_output("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
            std::string::npos);
  EXPECT_GT(input_rectangles(id).value_or(0), 0);

  // The display at (0, 0) is the primary one.
  ASSERT_TRUE(surface_wait(
      [&] { return app.log().find("test-result displays") != std::string::npos; }))
      << app.log();
  const std::string log = app.log();
  EXPECT_NE(log.find(R"("primary":true,"x":0,"y":0,"w":1920,"h":1080)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"(test-result displays [{"id":"display:)"), std::string::npos) << log;

  // The grid's frame strips lie along the display's edges, drawn by a native window
  // (without a compositing manager, opaque in their own colour); inside them the screen
  // shows what it showed before.
  EXPECT_TRUE(surface_wait([&] { return !app.windows("Orvane Surface", true).empty(); }));
  const std::array<int, 3> purple{131, 105, 184};
  std::optional<orvane::pixels::RgbaPicture> after;
  EXPECT_TRUE(surface_wait([&] {
    after = screen_picture();
    return after && near_rgb(rgb_at(*after, 960, 0), purple) &&
           near_rgb(rgb_at(*after, 960, 1079), purple) && near_rgb(rgb_at(*after, 0, 540), purple) &&
           near_rgb(rgb_at(*after, 1919, 540), purple);
  }));
  ASSERT_TRUE(after);
  for (auto [x, y] : {std::pair{960, 3}, std::pair{3, 540}, std::pair{1916, 540},
                      std::pair{960, 1076}}) {
    EXPECT_TRUE(near_rgb(rgb_at(*after, x, y), rgb_at(*before, x, y))) << x << "," << y;
  }

  // The tool "none" keeps the overlay and lets the pointer through.
  ASSERT_TRUE(orvane::base::write_file_atomic(tool.path, "none").ok());
  EXPECT_TRUE(surface_wait([&] { return input_rectangles(id) == 0; }));
  // (A still picture of the display withdraws our windows for a moment.)
  EXPECT_TRUE(surface_wait([&] { return app.windows("Orvane Overlay", true) == ids; }));
}

// Each spoiled page: the script run in the surface pages, and what the failure line of the
// overlay page says (a failed script is reported by the readiness script or, when the
// page's start-up notices first, by the page itself).
struct SpoiledPage {
  const char* what;
  const char* script;
  const char* reason;
  const char* timeout_ms;  // how long the page may take to answer
};

TEST(SurfaceProgram, OverlayPagesThatFailClaimAnotherDocumentOrNeverAnswerStayUnmapped) {
  const SpoiledPage cases[] = {
      {"a script fails", R"JS(document.addEventListener("DOMContentLoaded", () => {
          const s = document.createElement("script");
          s.src = "/missing-for-this-test.js";
          document.head.appendChild(s);
        });)JS",
       "page=overlay.html reason=", "60000"},
      {"another document answers", R"JS(new MutationObserver((changes, observer) => {
          observer.disconnect();
          history.replaceState(null, "", "/hud.html");
        }).observe(document, { subtree: true, attributeFilter: ["data-orvane-surface-ready"] });)JS",
       "reason=frontend answered from an unexpected document", "60000"},
      {"the page never answers", R"JS(window.addEventListener("load", (event) => {
          event.stopImmediatePropagation();
        }, true);)JS",
       "reason=frontend readiness timed out", "3000"},
  };
  for (const auto& c : cases) {
    SurfaceTestFile page(kPenPage);
    SurfaceTestFile spoil(c.script);
    SurfaceProgram app(ORVANE_TEST_HOST, {},
                       {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()},
                        {"ORVANE_TEST_SURFACE_SCRIPT", spoil.path.string()},
                        {"ORVANE_TEST_READY_TIMEOUT_MS", c.timeout_ms}});
    ASSERT_TRUE(surface_wait([&] {
      const std::string log = app.log();
      return log.find("surface: page failed; keeping window hidden") != std::string::npos &&
             log.find(c.reason) != std::string::npos;
    })) << c.what << "\n"
        << app.log() << app.output();
    EXPECT_FALSE(app.windows("Orvane Overlay", false).empty()) << c.what;
    EXPECT_TRUE(app.windows("Orvane Overlay", true).empty()) << c.what;
  }
}

// ---- the grid while the pen is chosen ----

// A box of the screen, in screen pixels.
struct GridCheckBox {
  int x0, y0, x1, y1;
};

// How many pixels of the boxes differ by more than `tolerance` in a channel between two
// pictures.
int pixels_differing(const orvane::pixels::RgbaPicture& a, const orvane::pixels::RgbaPicture& b,
                     std::initializer_list<GridCheckBox> boxes, int tolerance = 3) {
  int out = 0;
  for (const auto& box : boxes) {
    for (int y = box.y0; y < box.y1; ++y) {
      for (int x = box.x0; x < box.x1; ++x) {
        out += near_rgb(rgb_at(a, x, y), rgb_at(b, x, y), tolerance) ? 0 : 1;
      }
    }
  }
  return out;
}

// Gives the desktop one colour, the way a solid background setter does.
void paint_desktop(unsigned long rgb) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  XSetWindowBackground(dpy, DefaultRootWindow(dpy), rgb);
  XClearWindow(dpy, DefaultRootWindow(dpy));
  XCloseDisplay(dpy);
}

bool compositing_manager_runs() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, "_NET_WM_CM_S0", False)) != None;
  XCloseDisplay(dpy);
  return owned;
}

// The bounding box of the pixels within `region` that differ from those of the desktop
// alone (`desktop`), inset by `inset` on each side (clear of rounded corners); none when
// there are none.
std::optional<GridCheckBox> shown_box(const orvane::pixels::RgbaPicture& p, GridCheckBox region,
                                      const orvane::pixels::RgbaPicture& desktop, int inset) {
  GridCheckBox box{region.x1, region.y1, region.x0, region.y0};
  for (int y = region.y0; y < region.y1; ++y) {
    for (int x = region.x0; x < region.x1; ++x) {
      if (near_rgb(rgb_at(p, x, y), rgb_at(desktop, x, y))) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
             std::max(box.y1, y + 1)};
    }
  }
  box = {box.x0 + inset, box.y0 + inset, box.x1 - inset, box.y1 - inset};
  if (box.x1 <= box.x0 || box.y1 <= box.y0) return std::nullopt;
  return box;
}

// An xdotool command that takes the pointer around the box, `gap` pixels outside it.
std::string round_the_box(const GridCheckBox& b, int gap) {
  const int x0 = std::max(b.x0 - gap, 5), y0 = std::max(b.y0 - gap, 5);
  const int x1 = std::min(b.x1 + gap, 1915), y1 = std::min(b.y1 + gap, 1075);
  std::string out = "xdotool";
  const auto to = [&](int x, int y) {
    out += " mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.02";
  };
  for (int x = x0; x <= x1; x += 40) to(x, y0);
  for (int y = y0; y <= y1; y += 40) to(x1, y);
  for (int x = x1; x >= x0; x -= 40) to(x, y1);
  for (int y = y1; y >= y0; y -= 40) to(x0, y);
  return out;
}

class SurfaceProgramGrid : public ::testing::TestWithParam<bool> {};

// The pen is chosen while the pointer rests on the display, so the cursor grid shows there
// when the overlay comes up; then the pointer crosses a band of the display and goes to rest
// elsewhere. Both the band and the first resting place show the desktop again, as they did
// before drawing (without a compositing manager the overlay, which takes the pointer, paints
// what lies below it itself: none of our own windows may be in that picture).
TEST_P(SurfaceProgramGrid, ABandThePointerCrossedAndWhereItRestedShowTheDesktopAgain) {
  paint_desktop(0x2e8b57);
  std::optional<orvane::testkit::LineChild> compositor;
  if (GetParam()) {
    compositor.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"});
    ASSERT_TRUE(surface_wait(compositing_manager_runs));
  }
  ASSERT_EQ(std::system("xdotool mousemove 1700 900"), 0);
  SurfaceTestFile tool("", ".tool");
  const auto before = screen_picture();
  ASSERT_TRUE(before);
  SurfaceProgram app(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_DRAW_TOOL", tool.path.string()}});
  // The first start shows Settings; it is put away before drawing starts.
  ASSERT_TRUE(surface_wait([&] { return !app.windows("Orvane Settings", true).empty(); }, 60s))
      << app.log() << app.output();
  ASSERT_TRUE(surface_wait([&] {
    for (const auto& id : app.windows("Orvane Settings", true)) {
      (void)std::system(("xdotool windowminimize --sync " + id + " >/dev/null 2>&1").c_str());
    }
    return app.windows("Orvane Settings", true).empty();
  }));
  // A region taken with the crop window: the Captures panel comes up with it.
  ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty()) << app.log();
  ASSERT_TRUE(orvane::testkit::act_on_crop_window("mousemove 100 150 mousedown 1 mousemove 200 "
                                                  "250 mousemove 400 350 sleep 0.2 mouseup 1"));
  ASSERT_TRUE(surface_wait([&] { return app.windows("Orvane HUD", true).size() == 1; }))
      << app.log();
  ASSERT_EQ(std::system("xdotool mousemove 1700 900"), 0);
  ASSERT_TRUE(orvane::base::write_file_atomic(tool.path, "pen").ok());
  ASSERT_TRUE(surface_wait([&] { return app.windows("Orvane Overlay", true).size() == 1; }))
      << app.log();
  // The palette comes up beside the panel.
  ASSERT_TRUE(surface_wait([&] { return app.windows("Orvane HUD", true).size() == 2; }))
      << app.log();
  ASSERT_TRUE(surface_wait([&] { return !app.windows("Orvane Surface", true).empty(); }));

  // Where the pointer rested, the band it crosses (both away from the controls, the frame
  // along the display's edges and where the pointer goes to rest at last).
  const GridCheckBox rested{1560, 760, 1840, 1040};
  const GridCheckBox band{40, 430, 1880, 650};
  std::optional<orvane::pixels::RgbaPicture> now;
  ASSERT_TRUE(surface_wait([&] {
    now = screen_picture();
    return now && pixels_differing(*before, *now, {rested}) > 0;
  })) << "no cursor grid where the pointer rests";
  std::string cross = "xdotool";
  for (int x = 100; x <= 1820; x += 40) {
    cross += " mousemove " + std::to_string(x) + " 540 sleep 0.02";
  }
  ASSERT_EQ(std::system(cross.c_str()), 0);
  ASSERT_EQ(std::system("xdotool mousemove 960 150"), 0);
  // The grid shows along the band (its trail fades over seconds), as soon as the program has
  // drawn the crossing: on a busy machine that may be after the pointer has come to rest.
  EXPECT_TRUE(surface_wait(
      [&] {
        now = screen_picture();
        return now && pixels_differing(*before, *now, {band}) > 0;
      },
      3s))
      << "no cursor grid along the band";
  int left = -1;
  EXPECT_TRUE(surface_wait(
      [&] {
        now = screen_picture();
        if (!now) return false;
        left = pixels_differing(*before, *now, {rested, band});
        return left == 0;
      },
      20s))
      << left << " pixels of the band and of where the pointer rested still differ";

  // The Captures panel (top right) and the palette (bottom middle) stay above the grid:
  // the pointer goes round each, just outside it, and inside them nothing changes while
  // the grid lights up around them. With a compositing manager their dark panel
  // (rgba(24,24,27,0.82)) lets a grid line below it through at under a fifth of its
  // strength, at most 0.18 × 0.92 × (184 − 27) ≈ 26 in a channel; a line drawn over the
  // panel changes it by 78 or more.
  const int hud_tolerance = GetParam() ? 32 : 3;
  std::optional<orvane::pixels::RgbaPicture> still;
  std::optional<GridCheckBox> panel, palette;
  ASSERT_TRUE(surface_wait([&] {
    const auto earlier = still;
    still = screen_picture();
    if (!still) return false;
    panel = shown_box(*still, {1400, 8, 1912, 600}, *before, 14);
    palette = shown_box(*still, {300, 700, 1620, 1072}, *before, 14);
    return panel && palette && earlier &&
           pixels_differing(*earlier, *still, {*panel, *palette}) == 0;
  })) << "the panel and the palette do not show, or keep changing";
  for (const auto& box : {*panel, *palette}) {
    ASSERT_EQ(std::system(round_the_box(box, 24).c_str()), 0);
    int around = 0, inside = -1;
    EXPECT_TRUE(surface_wait(
        [&] {
          now = screen_picture();
          if (!now) return false;
          const GridCheckBox ring{std::max(box.x0 - 60, 4), std::max(box.y0 - 60, 4),
                                  std::min(box.x1 + 60, 1916), std::min(box.y1 + 60, 1076)};
          around = pixels_differing(*still, *now, {ring}) - pixels_differing(*still, *now, {box});
          inside = pixels_differing(*still, *now, {box}, hud_tolerance);
          return around > 0;
        },
        3s))
        << "no cursor grid around (" << box.x0 << ", " << box.y0 << ")";
    // A while longer: the grid is drawn as the program gets to it.
    for (int k = 0; k < 4; ++k) {
      now = screen_picture();
      if (now) inside = std::max(inside, pixels_differing(*still, *now, {box}, hud_tolerance));
    }
    EXPECT_EQ(inside, 0) << inside << " pixels of the HUD at (" << box.x0 << ", " << box.y0
                         << ") to (" << box.x1 << ", " << box.y1 << ") changed with the grid";
  }
}

INSTANTIATE_TEST_SUITE_P(Compositing, SurfaceProgramGrid, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "xcompmgr" : "none"; });

}  // namespace
