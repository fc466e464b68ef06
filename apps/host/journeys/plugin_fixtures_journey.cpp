// The program's own fixture plugins in use: the ring cursor, chosen as the pointer style,
// takes the colour set on its Plugins card and goes when its plugin is switched off, while a
// frame whose drawing throws shows that error on its card; and a full-display capture is
// framed in a macOS window with its title, a red outer border and the shade fixture's tint
// effect over the picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace plugin_fixtures_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::picture_at;
using orvane::journeys::put_file;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;
using Value = orvane::json::Value;
using orvane::journeys::install_fixture;

const std::uint8_t* pixel(const orvane::pixels::RgbaPicture& p, int x, int y) {
  return &p.pixels[(std::size_t(y) * p.width + std::size_t(x)) * 4];
}

bool near(const std::uint8_t* px, int r, int g, int b, int tolerance) {
  return std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance &&
         std::abs(px[2] - b) <= tolerance;
}

// How many pixels of the 40 x 40 square of the screen around (x, y) are within 40 of the
// colour; -1 when the screen could not be taken.
int around(int x, int y, int r, int g, int b) {
  const fs::path shot =
      fs::temp_directory_path() / ("journey-ring-" + std::to_string(::getpid()) + ".png");
  if (!run_command("import -window root -crop 40x40+" + std::to_string(x - 20) + "+" +
                   std::to_string(y - 20) + " '" + shot.string() + "'")
           .ok()) {
    return -1;
  }
  const auto picture = orvane::testkit::read_png_file(shot);
  std::error_code ec;
  fs::remove(shot, ec);
  if (!picture) return -1;
  int n = 0;
  for (int py = 0; py < int(picture->height); ++py)
    for (int px = 0; px < int(picture->width); ++px) n += near(pixel(*picture, px, py), r, g, b, 40);
  return n;
}

TEST(Journey, TheRingCursorFixtureTakesItsCardsColourAndGoesWhenOffAndAThrowingFrameShowsItsError) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  install_fixture(j, "ring-cursor");
  // A frame whose drawing throws.
  put_file(j.app().data() / "plugins" / "thrower" / "manifest.json",
           R"({"id": "thrower", "name": "Thrower", "api": 1,
  "provides": {"frames": [{"id": "card", "file": "card.js", "label": "Card"}]}})");
  put_file(j.app().data() / "plugins" / "thrower" / "card.js",
           "export function geometry() {\n  return { insets: 4 };\n}\n"
           "export function draw(ctx, f) {\n  throw new Error('the journey card broke');\n}\n");
  j.start();

  j.step("the throwing frame's card shows the error its drawing threw", [&] {
    orvane::testkit::CommandRun seen;
    ASSERT_TRUE(wait_for([&] { return (seen = j.matching(".*the journey card broke.*")).ok(); }, 60s))
        << seen.out << "\n"
        << j.accessible_tree() << "\n"
        << j.log_tail(40);
  });

  j.step("the ring cursor is chosen on the controls", [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
    ASSERT_TRUE(wait_for(
        [&] { return j.choose("combo box:Pointer style", "Ring (Ring cursor)").ok(); }, 90s))
        << j.accessible_tree();
  });

  // Empty screen, read while the Settings window, the tray and the HUDs show: the pointer
  // rests there once the ring shows, and the changes after that show without moving it.
  int rest_x = 0, rest_y = 0;
  const auto wiggle = [&] {
    run_command("xdotool mousemove " + std::to_string(rest_x - 20) + " " + std::to_string(rest_y) +
                " sleep 0.1 mousemove " + std::to_string(rest_x) + " " + std::to_string(rest_y));
  };

  j.step("the ring is drawn at the pointer in its declared red", [&] {
    const auto rest = orvane::journeys::free_box();
    ASSERT_TRUE(rest) << "no empty screen to rest the pointer on";
    rest_x = rest->x + rest->width / 2;
    rest_y = rest->y + rest->height / 2;
    ASSERT_TRUE(wait_for(
        [&] {
          wiggle();
          return around(rest_x, rest_y, 0xff, 0x3b, 0x30) > 40;
        },
        60s, 250ms))
        << around(rest_x, rest_y, 0xff, 0x3b, 0x30) << "\n"
        << j.log_tail(60);
  });

  j.step("blue typed as the colour on its card recolours the ring on the screen", [&] {
    run_command("xdotool search --name '^Orvane Settings$' windowactivate --sync 2>/dev/null");
    ASSERT_TRUE(orvane::journeys::focus_for_typing(j, "Colour code")) << j.accessible_tree();
    ASSERT_TRUE(j.keys("ctrl+a").ok());
    ASSERT_TRUE(j.type("#0000ff").ok());
    ASSERT_TRUE(j.keys("Return").ok());
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::journeys::setting_row(j, "plugin_values").find("#0000ff") !=
                 std::string::npos;
        },
        20s))
        << orvane::journeys::setting_row(j, "plugin_values");
    ASSERT_TRUE(wait_for(
        [&] {
          return around(rest_x, rest_y, 0, 0, 0xff) > 40 &&
                 around(rest_x, rest_y, 0xff, 0x3b, 0x30) == 0;
        },
        30s, 250ms))
        << around(rest_x, rest_y, 0, 0, 0xff) << " blue, "
        << around(rest_x, rest_y, 0xff, 0x3b, 0x30) << " red\n"
        << j.log_tail(60);
  });

  j.step("with \"Use Ring cursor\" unchecked the ring is gone", [&] {
    ASSERT_TRUE(j.press("check box:Use Ring cursor").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Use Ring cursor").out) == "off"; }, 20s));
    ASSERT_TRUE(wait_for([&] { return around(rest_x, rest_y, 0, 0, 0xff) == 0; }, 30s, 250ms))
        << around(rest_x, rest_y, 0, 0, 0xff) << " blue\n"
        << j.log_tail(60);
  });
}

// The capture's sidecar, "<id>.annot.json" beside its picture; null until it reads.
Value sidecar_of(const fs::path& picture) {
  const fs::path path = picture.parent_path() / (picture.stem().string() + ".annot.json");
  auto read = orvane::json::parse(orvane::testkit::file_text(path));
  return read.ok() ? *read : Value();
}

// The text tesseract reads in the `w` x `h` part at (x, y) of the picture file.
std::string text_in(const fs::path& picture, int x, int y, int w, int h) {
  const fs::path part = picture.parent_path() / "journey-title.png";
  run_command("convert '" + picture.string() + "' -crop " + std::to_string(w) + "x" +
              std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
              " +repage -resize 300% '" + part.string() + "'");
  const std::string text = run_command("tesseract '" + part.string() + "' - 2>/dev/null").out;
  std::error_code ec;
  fs::remove(part, ec);
  return text;
}

TEST(Journey, AFullDisplayCaptureIsFramedInAMacosWindowTitledWithARedOuterBorderAndTheFixtureTint) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  install_fixture(j, "shade-surface");
  j.start();

  j.step("the user frames captures in a titled macOS window, a red outer border and the tint",
         [&] {
           ASSERT_TRUE(wait_for([&] { return j.enabled("toggle button:macOS window").ok(); }, 60s))
               << j.accessible_tree();
           ASSERT_TRUE(j.press("toggle button:macOS window").ok()) << j.accessible_tree();
           ASSERT_TRUE(orvane::journeys::focus_for_typing(j, "Window title"))
               << j.accessible_tree();
           ASSERT_TRUE(j.type("Quarterly report").ok());
           ASSERT_TRUE(j.keys("Return").ok());
           ASSERT_TRUE(j.press("check box:Outer border").ok()) << j.accessible_tree();
           ASSERT_TRUE(orvane::journeys::focus_for_typing(j, "Outer border colour code"))
               << j.accessible_tree();
           ASSERT_TRUE(j.keys("ctrl+a").ok());
           ASSERT_TRUE(j.type("#ff0000").ok());
           ASSERT_TRUE(j.keys("Return").ok());
           ASSERT_TRUE(j.press("check box:Effect Tint (Shade surface)").ok()) << j.accessible_tree();
           Value spec;
           ASSERT_TRUE(wait_for(
               [&] {
                 auto read = orvane::json::parse(orvane::journeys::setting_row(j, "framing"));
                 if (!read.ok() || !read->is_object()) return false;
                 spec = *read;
                 const Value& border = spec["root"]["children"][0];
                 const Value& frame = border["children"][0]["children"][0];
                 return border["values"]["color"] == "#ff0000" &&
                        frame["values"]["title"] == "Quarterly report" &&
                        frame["children"][0]["effects"][0]["id"] == "shade-surface/tint";
               },
               20s))
               << orvane::journeys::setting_row(j, "framing");
           orvane::journeys::put_settings_away(j);
         });

  j.step("the whole display is captured from the crop window", [&] {
    // On the desktop, where no window is under the pointer.
    run_command("xdotool mousemove " + orvane::journeys::empty_screen_point());
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
    ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return"));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }));
  });

  j.step("the saved picture has the red border, the title and the tinted display", [&] {
    const fs::path saved = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    Value side;
    ASSERT_TRUE(wait_for([&] { return (side = sidecar_of(saved)).contains("framing"); }, 30s));
    const Value placement = side["framing"]["placement"];
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    const int x = placement["x"].get<int>(), y = placement["y"].get<int>();
    ASSERT_GT(int(picture->width), 1920 + 2 * 8) << placement.dump();
    ASSERT_GT(y, 36 + 8) << placement.dump();
    // The outer border at every edge's middle.
    const int w = int(picture->width), h = int(picture->height);
    for (const auto& [px, py] : {std::pair{2, h / 2}, {w - 3, h / 2}, {w / 2, 2}, {w / 2, h - 3}}) {
      EXPECT_TRUE(near(pixel(*picture, px, py), 255, 0, 0, 8))
          << px << "," << py << ": " << int(pixel(*picture, px, py)[0]) << ","
          << int(pixel(*picture, px, py)[1]) << "," << int(pixel(*picture, px, py)[2]);
    }
    // The title in the window's title bar, just above the picture.
    const std::string title = text_in(saved, x, y - 36, 1920, 36);
    EXPECT_NE(title.find("Quarterly report"), std::string::npos) << title;
    // The display under the tint: red and blue exchanged, red halved, green lifted by a fifth;
    // away from the badge in the picture's top-left quarter and from the pointer.
    // (A window of the program that came up in the area may cover a few of the points; no
    // point shows the display untinted.)
    int tinted = 0, bare = 0, points = 0;
    std::string missed;
    for (int sy = 700; sy < 1000; sy += 50) {
      for (int sx = 800; sx < 1800; sx += 100) {
        const orvane::testkit::Rgb d = orvane::testkit::gradient_at(sx, sy);
        const std::uint8_t* px = pixel(*picture, x + sx, y + sy);
        ++points;
        if (near(px, d.b, std::min(255, d.g + 51), d.r / 2, 8)) {
          ++tinted;
        } else {
          bare += near(px, d.r, d.g, d.b, 8) ? 1 : 0;
          missed += " " + std::to_string(sx) + "," + std::to_string(sy) + "=" +
                    std::to_string(px[0]) + "," + std::to_string(px[1]) + "," +
                    std::to_string(px[2]);
        }
      }
    }
    EXPECT_EQ(bare, 0) << missed << "\n" << j.log_tail(60);
    EXPECT_GE(tinted * 4, points * 3) << missed << "\n" << j.log_tail(60);
  });
}

}  // namespace
}  // namespace plugin_fixtures_journey
