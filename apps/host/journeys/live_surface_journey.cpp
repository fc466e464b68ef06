// Plugins on the live pictures, chosen on the program's own pages: a shader surface that a
// plugin in the plugins folder provides, chosen as the camera's live surface on the Settings
// page, tints the picture a camera application streams from the virtual camera, and chosen
// as the webcam overlay's surface tints the overlay's preview on the page; a cursor that a
// plugin provides, chosen as the pointer style on the controls HUD, is drawn at the pointer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A plugin with one shader surface: the camera's picture at half strength, lifted by half a
// green, so that the test camera's black field becomes a middle green.
void put_tint_plugin(const fs::path& plugins) {
  put(plugins / "tint" / "manifest.json",
      R"({"id": "tint", "name": "Journey tint", "api": 1,
  "provides": {"surfaces": [{"id": "green", "file": "green.js", "label": "Green",
                             "backend": "webgpu"}]}})");
  put(plugins / "tint" / "green.js", R"(export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  let c = pic(uv);',
      '  return vec4f(c.r * 0.5, 0.5 + c.g * 0.5, c.b * 0.5, 1.0);',
      '}',
    ].join('\n'),
    textures: { pic: { source: 'picture' } },
  };
}
)");
}

// The RGBA pixel at (x, y) of a picture.
const std::uint8_t* pixel(const orvane::pixels::RgbaPicture& p, int x, int y) {
  return &p.pixels[(std::size_t(y) * p.width + std::size_t(x)) * 4];
}

bool near(const std::uint8_t* px, int r, int g, int b, int tolerance) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance &&
         std::abs(px[2] - b) <= tolerance;
}

// The whole screen as `import` takes it.
std::optional<orvane::pixels::RgbaPicture> screen(const fs::path& dir) {
  const fs::path shot = dir / "screen.png";
  if (!run_command("import -window root '" + shot.string() + "'").ok()) return std::nullopt;
  auto picture = orvane::testkit::read_png_file(shot);
  std::error_code ec;
  fs::remove(shot, ec);
  return picture;
}

// The virtual camera's sections of this journey, which the program and the camera
// application share and which outlive both: removed at the end.
struct VcamSections {
  std::string tag = "journey-" + orvane::base::uuid_v4().substr(0, 8);
  ~VcamSections() {
    for (const char* what : {"frames", "viewers"}) {
      std::error_code ec;
      fs::remove(fs::path("/dev/shm") / ("orvane-vcam-" + std::string(what) + "-" + tag), ec);
    }
  }
};

TEST(Journey, PluginSurfacesChosenOnTheSettingsPageTintTheVirtualCameraAndTheWebcamOverlay) {
  VcamSections sections;
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const fs::path home = j.app().home();
  put_tint_plugin(j.app().data() / "plugins");
  j.start({}, {{"ORVANE_RECORD_CAM_TESTSRC", "Journey Camera"},
               {"ORVANE_VCAM_TAG", sections.tag}});
  const auto row = [&] { return orvane::journeys::setting_row(j, "camera_surface"); };

  j.step("the Settings page offers the plugin's surface, and the operator chooses it", [&] {
    // The page lists the plugins folder once it is up.
    ASSERT_TRUE(wait_for(
        [&] { return j.choose("combo box:Live surface", "Green (Journey tint)").ok(); }, 90s))
        << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return row() == R"({"id":"tint/green","values":{}})"; }, 20s))
        << row();
  });

  j.step("the program opens the surface", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return j.log_tail(400).find("live surface: tint/green is on") != std::string::npos;
        },
        30s))
        << j.log_tail(60);
  });

  j.step("the operator lets the test camera stand in for the virtual camera", [&] {
    ASSERT_TRUE(j.press("push button:Set up Orvane Camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching("Camera apps can choose “Orvane Camera”").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("check box:Virtual camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Virtual camera").out) == "on"; }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
          return j.choose("combo box:Camera standing in for the virtual camera", "Journey Camera")
              .ok();
        },
        60s))
        << j.accessible_tree();
  });

  j.step("a camera application streams the camera's picture tinted green", [&] {
    // A camera application of this user: its own home, GStreamer's own search only.
    const std::string camera_app = "env -u GST_PLUGIN_PATH -u XDG_DATA_HOME HOME='" +
                                   home.string() + "' GST_REGISTRY='" +
                                   (home / "gst-registry.bin").string() + "' ORVANE_VCAM_TAG=" +
                                   sections.tag + " ";
    const fs::path frame = home / "camera-frame.png";
    std::optional<orvane::pixels::RgbaPicture> seen;
    const bool tinted = wait_for(
        [&] {
          // Three seconds of the stream; the last frame is kept.
          const auto streamed = run_command(
              camera_app + "gst-launch-1.0 -q orvanevcamsrc num-buffers=90 ! videoconvert ! " +
              "video/x-raw,format=RGBA ! pngenc snapshot=false ! multifilesink max-files=1 " +
              "location='" + frame.string() + "' 2>&1");
          if (!streamed.ok()) return false;
          seen = orvane::testkit::read_png_file(frame);
          if (!seen || seen->width != 1280 || seen->height != 720) return false;
          // The test camera's field is black; the corner is far from its moving ball.
          return near(pixel(*seen, 20, 20), 0, 128, 0, 24);
        },
        120s, 500ms);
    std::string at = "no frame";
    if (seen) {
      const auto* px = pixel(*seen, 20, 20);
      at = std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
    }
    EXPECT_TRUE(tinted) << "the corner is " << at << "\n" << j.log_tail(60);
    std::error_code ec;
    fs::remove(frame, ec);
  });

  j.step("the webcam overlay's own surface tints its preview on the page", [&] {
    ASSERT_TRUE(j.press("check box:Show the webcam in recordings").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return j.choose("combo box:Webcam live surface", "Green (Journey tint)").ok(); },
        60s))
        << j.accessible_tree();
    // The preview shows below the choice, which the operator brings into view.
    ASSERT_TRUE(j.focus("combo box:Webcam live surface").ok());
    std::optional<orvane::pixels::RgbaPicture> shot;
    std::optional<orvane::testkit::ScreenBox> box;
    const auto corner = [&]() -> const std::uint8_t* {
      if (!shot || !box) return nullptr;
      const int x = box->x + 20, y = box->y + 20;
      if (x < 0 || y < 0 || x >= int(shot->width) || y >= int(shot->height)) return nullptr;
      return pixel(*shot, x, y);
    };
    const bool tinted = wait_for(
        [&] {
          box = j.extents("image:Webcam preview");
          shot = screen(home);
          const auto* px = corner();
          return px != nullptr && near(px, 0, 128, 0, 24);
        },
        60s, 250ms);
    std::string at = "not on the screen";
    if (const auto* px = corner())
      at = std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
    EXPECT_TRUE(tinted) << "the preview's corner is " << at << "\n" << j.log_tail(60);
  });

  j.step("choosing None takes the camera's surface away", [&] {
    ASSERT_TRUE(j.choose("combo box:Live surface", "None").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return row().empty(); }, 20s)) << row();
  });
}

TEST(Journey, APluginCursorChosenOnTheControlsHudIsDrawnAtThePointer) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::journeys::put_cursor_plugin(j.app().data() / "plugins");
  // The display may still show the background a journey before this one set, and a
  // gradient holds the disc's green somewhere: a plain grey one has none of it.
  ASSERT_TRUE(orvane::testkit::show_solid_background("#404040"));
  j.start();
  const fs::path home = j.app().home();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });

  j.step("the tray's Draw shows the controls", [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
  });

  j.step("the controls offer the plugin's cursor, and the user chooses it", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return j.choose("combo box:Pointer style", "Disc (Journey cursors)").ok(); }, 90s))
        << j.accessible_tree();
  });

  j.step("the disc is drawn where the pointer is, and nowhere else", [&] {
    // The pointer on empty screen, away from the controls and every other window.
    const auto rest = orvane::journeys::free_box();
    ASSERT_TRUE(rest) << "no empty screen to rest the pointer on";
    const int rest_x = rest->x + rest->width / 2, rest_y = rest->y + rest->height / 2;
    const std::string at = std::to_string(rest_x) + "," + std::to_string(rest_y);
    const std::string beside = std::to_string(rest_x + 6) + "," + std::to_string(rest_y);
    std::optional<orvane::pixels::RgbaPicture> shot;
    const bool drawn = wait_for(
        [&] {
          run_command("xdotool mousemove " + std::to_string(rest_x - 2) + " " +
                      std::to_string(rest_y) + " mousemove " + std::to_string(rest_x) + " " +
                      std::to_string(rest_y));
          shot = screen(home);
          return shot && near(pixel(*shot, rest_x, rest_y), 0x20, 0xc0, 0x60, 6) &&
                 near(pixel(*shot, rest_x + 6, rest_y), 0x20, 0xc0, 0x60, 6);
        },
        60s, 250ms);
    // Where the screen shows the disc's green instead, when not at the pointer.
    std::string seen = "no picture of the screen";
    if (!drawn && shot) {
      const auto rgb = [](const std::uint8_t* px) {
        return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
      };
      int green = 0, gx = 0, gy = 0;
      for (int y = 0; y < int(shot->height); ++y) {
        for (int x = 0; x < int(shot->width); ++x) {
          if (!near(pixel(*shot, x, y), 0x20, 0xc0, 0x60, 6)) continue;
          if (green++ == 0) {
            gx = x;
            gy = y;
          }
        }
      }
      seen = at + " is " + rgb(pixel(*shot, rest_x, rest_y)) + " and " + beside + " is " +
             rgb(pixel(*shot, rest_x + 6, rest_y)) + "; " + std::to_string(green) +
             " pixel(s) of the disc's green" +
             (green > 0 ? ", the first at " + std::to_string(gx) + "," + std::to_string(gy) : "");
    }
    ASSERT_TRUE(drawn) << "the disc is not at the pointer: " << seen << "\n" << j.log_tail(60);
    // The controls show the chosen cursor's icon beside the choice.
    const auto icon = j.extents("image:Disc (Journey cursors) icon");
    EXPECT_TRUE(icon.has_value()) << j.accessible_tree();
    const auto on_icon = [&](int x, int y) {
      return icon && x >= icon->x && x < icon->x + icon->width && y >= icon->y &&
             y < icon->y + icon->height;
    };
    int elsewhere = 0;
    for (int y = 0; y < int(shot->height); y += 2) {
      for (int x = 0; x < int(shot->width); x += 2) {
        if ((x - rest_x) * (x - rest_x) + (y - rest_y) * (y - rest_y) <= 14 * 14 || on_icon(x, y))
          continue;
        if (near(pixel(*shot, x, y), 0x20, 0xc0, 0x60, 6)) ++elsewhere;
      }
    }
    EXPECT_EQ(elsewhere, 0);
  });
}

}  // namespace
