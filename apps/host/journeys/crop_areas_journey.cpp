// The crop window offers the windows on the display and the saved areas: a click on an
// xterm takes exactly the window's rectangle, the xterm as xwininfo reports it inside the
// window manager's frame, named after it while another window has the focus (on the captures
// HUD, in its manifest and in the library), and Copy on the captures HUD puts the picture on the
// clipboard as image/png beside the file list; an area that a paired device saved for the display
// is taken exactly, its rectangle of the screen pixel for pixel; two shots of the whole display are
// named after the window in front at each; after a region over the xterm is taken from the tray, a
// click on the xterm there takes the xterm at its own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "remote_device.hpp"

namespace crop_areas_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::xwininfo_box;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

constexpr const char* kTermTitle = "Journey Term";
constexpr const char* kFocusTitle = "Journey Focus";
// The xterm paints its whole window in this colour (letters too).
constexpr int kTerm[3] = {0x12, 0x56, 0x9a};

// The window manager's frame around the window: left, right, top and bottom, as the
// window's _NET_FRAME_EXTENTS tells them; none until it is set.
std::optional<std::array<int, 4>> frame_extents(const std::string& title) {
  const std::string text =
      run_command("xprop -name " + shell_quoted(title) + " _NET_FRAME_EXTENTS 2>/dev/null").out;
  std::array<int, 4> e{};
  const auto at = text.find(" = ");
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, " = %d, %d, %d, %d", &e[0], &e[1], &e[2], &e[3]) != 4) {
    return std::nullopt;
  }
  return e;
}

// How many pixels of the part (x, y, w, h) of the picture are not the xterm's colour.
std::size_t off_colour(const orvane::pixels::RgbaPicture& p, int x, int y, int w, int h) {
  std::size_t off = 0;
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      const std::uint8_t* px = &p.pixels[(std::size_t(row) * p.width + col) * 4];
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(px[c]) - kTerm[c]) > 2) {
          ++off;
          break;
        }
      }
    }
  }
  return off;
}

// A still capture's picture saved since `before` (saved_capture_pictures then); none yet: "".
fs::path picture_since(Journey& j, const std::vector<fs::path>& before) {
  fs::path shot;
  for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home())) {
    if (std::find(before.begin(), before.end(), png) == before.end()) shot = png;
  }
  return shot;
}

// The saved area over the xterm's top left corner, in pixels of the 1920 x 1080 screen: each
// a multiple of 1/128 of its side, so that its fractions are exact.
constexpr int kAreaX = 600, kAreaY = 270, kAreaW = 180, kAreaH = 135;

TEST(Journey, AClickOnAnXtermInTheCropWindowTakesItsRectangleAndCopyOffersItAsAPicture) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::journeys::TestWindow term(kTermTitle, "#12569a", 700, 300, 50, 12);
  std::optional<ScreenBox> box;
  std::optional<std::array<int, 4>> frame;
  j.step("an xterm is on the screen in its window manager's frame", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return (box = xwininfo_box(kTermTitle)).has_value() &&
                 (frame = frame_extents(kTermTitle)).has_value();
        },
        30s));
  });
  j.start({}, {{"ORVANE_PORT", "0"}});
  std::uint16_t port = 0;
  j.step("the operator shares the display and reads the pairing code", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s));
    orvane::journeys::share_a_display(j);
  });
  const std::string code = orvane::journeys::read_pairing_code(j);
  orvane::testkit::TempDir folder;
  orvane::journeys::Device device(folder.path(), port, code);
  std::string display;
  j.step("a device let in saves an area of the display", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
    ASSERT_TRUE(wait_for(
        [&] {
          const auto areas = device.first("saved-areas");
          if (areas) display = orvane::journeys::member_text(*areas, "sourceId");
          return !display.empty();
        },
        30s))
        << device.out();
    device.command(R"(send {"type":"set-saved-areas","sourceId":")" + display +
                   R"(","areas":[["corner","Corner","red",)" + std::to_string(kAreaX / 1920.0) +
                   "," + std::to_string(kAreaY / 1080.0) + "," + std::to_string(kAreaW / 1920.0) +
                   "," + std::to_string(kAreaH / 1080.0) + "]]}");
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::journeys::setting_row(j, "saved_areas:" + display).find("Corner") !=
                 std::string::npos;
        },
        20s))
        << device.out();
  });
  j.step("the Settings window is put away", [&] { orvane::journeys::put_settings_away(j); });

  // Another window has the keyboard focus: the capture is still named after the xterm.
  orvane::journeys::TestWindow focused(kFocusTitle, "#404040", 1300, 700, 30, 8);
  j.step("another xterm, away from the first, has the focus", [&] {
    ASSERT_TRUE(wait_for([&] { return xwininfo_box(kFocusTitle).has_value(); }, 30s));
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool search --name " + shell_quoted(kFocusTitle) +
                      " windowactivate 2>/dev/null");
          return chomp(run_command("xdotool getactivewindow getwindowname 2>/dev/null").out) ==
                 kFocusTitle;
        },
        20s));
  });

  fs::path saved;
  j.step("a click on the xterm in the crop window takes exactly its rectangle", [&] {
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
    const int cx = box->x + box->width / 2, cy = box->y + box->height / 2;
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        "mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
        " sleep 0.3 mousemove " + std::to_string(cx + 2) + " " + std::to_string(cy + 1) +
        " sleep 0.3 click 1"));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }, 30s))
        << j.log_tail(40);
    saved = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    const auto picture = orvane::journeys::picture_at(saved);
    ASSERT_TRUE(picture);
    // The window as its user sees it: the xterm in the frame around it.
    const auto [left, right, top, bottom] = *frame;
    ASSERT_EQ(int(picture->width), left + box->width + right);
    ASSERT_EQ(int(picture->height), top + box->height + bottom);
    EXPECT_EQ(off_colour(*picture, left, top, box->width, box->height), 0u)
        << "the xterm is not where its frame puts it";
    if (top > 0) {
      EXPECT_GT(off_colour(*picture, 0, 0, int(picture->width), top), 0u)
          << "the frame's title bar is missing";
    }
  });

  std::string title;
  j.step("the capture is named after the clicked xterm on the HUD and in its manifest", [&] {
    orvane::journeys::listed_capture_title(j, title);
    EXPECT_NE(title.find(kTermTitle), std::string::npos) << title;
    EXPECT_EQ(title.find(kFocusTitle), std::string::npos) << title;
    const auto manifest =
        orvane::json::parse(orvane::testkit::file_text(saved.parent_path() / "manifest.json"));
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(orvane::journeys::member_text(*manifest, "window_title"), kTermTitle)
        << manifest->dump();
    // An RGBA picture (colour type 6), opaque as it is.
    const std::string png = orvane::testkit::file_text(saved);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(int(png[25]), 6);
  });

  j.step("Copy on the captures HUD offers the capture as image/png and as a file", [&] {
    ASSERT_TRUE(j.press("push button:Copy " + title).ok()) << j.accessible_tree();
    std::string targets;
    ASSERT_TRUE(wait_for(
        [&] {
          targets = run_command("xclip -o -selection clipboard -t TARGETS 2>/dev/null").out;
          return targets.find("image/png") != std::string::npos;
        },
        20s))
        << targets;
    EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
    const fs::path pasted = j.app().home() / "pasted.png";
    ASSERT_TRUE(run_command("xclip -o -selection clipboard -t image/png > " +
                            shell_quoted(pasted.string()) + " 2>/dev/null")
                    .ok());
    EXPECT_EQ(orvane::testkit::file_text(pasted), orvane::testkit::file_text(saved));
  });

  j.step("a click on the saved area in the crop window takes exactly its rectangle", [&] {
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    const int cx = kAreaX + kAreaW / 2, cy = kAreaY + kAreaH / 2;
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        "mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " sleep 0.3 mousemove " +
        std::to_string(cx + 2) + " " + std::to_string(cy + 1) + " sleep 0.3 click 1"));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 2; }, 30s))
        << j.log_tail(40);
    fs::path area;
    for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home())) {
      if (png != saved) area = png;
    }
    const auto picture = orvane::journeys::picture_at(area);
    ASSERT_TRUE(picture);
    ASSERT_EQ(int(picture->width), kAreaW);
    ASSERT_EQ(int(picture->height), kAreaH);
    // The same rectangle of the screen as it is now, with the crop window gone.
    const fs::path screen = folder.path() / "screen.png";
    ASSERT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }, 20s));
    ASSERT_TRUE(run_command("import -window root -crop " + std::to_string(kAreaW) + "x" +
                            std::to_string(kAreaH) + "+" + std::to_string(kAreaX) + "+" +
                            std::to_string(kAreaY) + " " + shell_quoted(screen.string()))
                    .ok());
    const auto there = orvane::journeys::picture_at(screen);
    ASSERT_TRUE(there);
    ASSERT_EQ(there->width, picture->width);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(picture->pixels[i + c]) - int(there->pixels[i + c])) > 2) {
          ++differ;
          break;
        }
      }
    }
    EXPECT_EQ(differ, 0u) << "the picture is not the saved area's part of the screen";
    // It holds the xterm's corner and the desktop beside it.
    EXPECT_GT(off_colour(*picture, 0, 0, kAreaW, kAreaH), 0u);
    EXPECT_LT(off_colour(*picture, 0, 0, kAreaW, kAreaH), std::size_t(kAreaW) * kAreaH);
  });

  j.step("the saved area's capture is named after the area on the HUD", [&] {
    std::string newest;
    EXPECT_TRUE(wait_for(
        [&] {
          orvane::journeys::listed_capture_title(j, newest);
          return newest == "Corner";
        },
        20s))
        << newest;
  });

  // A whole display is named after the window in front on it: two shots with different
  // windows in front tell themselves apart.
  std::vector<std::string> display_titles;
  for (const char* front : {kTermTitle, kFocusTitle}) {
    j.step(std::string("a capture of the whole display with ") + front + " in front is named "
           "after it on the HUD and in its manifest", [&] {
      ASSERT_TRUE(wait_for(
          [&] {
            run_command("xdotool search --name " + shell_quoted(front) +
                        " windowactivate 2>/dev/null");
            return chomp(run_command("xdotool getactivewindow getwindowname 2>/dev/null").out) ==
                   front;
          },
          20s));
      const auto before = orvane::testkit::saved_capture_pictures(j.app().home());
      ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
      // Over the bare desktop nothing is offered: Enter takes the whole display.
      const std::string bare = orvane::journeys::empty_screen_point();
      ASSERT_FALSE(bare.empty()) << "no bare desktop on the screen";
      ASSERT_TRUE(orvane::testkit::act_on_crop_window(
          "mousemove " + bare + " sleep 0.3 mousemove_relative 2 1 sleep 0.3 key Return"));
      fs::path shot;
      ASSERT_TRUE(wait_for([&] { return !(shot = picture_since(j, before)).empty(); }, 30s))
          << j.log_tail(40);
      const auto picture = orvane::journeys::picture_at(shot);
      ASSERT_TRUE(picture);
      EXPECT_EQ(picture->width, 1920u);
      EXPECT_EQ(picture->height, 1080u);
      std::string newest;
      EXPECT_TRUE(wait_for(
          [&] {
            orvane::journeys::listed_capture_title(j, newest);
            return newest.find(front) != std::string::npos;
          },
          20s))
          << newest;
      display_titles.push_back(newest);
      const auto manifest =
          orvane::json::parse(orvane::testkit::file_text(shot.parent_path() / "manifest.json"));
      ASSERT_TRUE(manifest.ok());
      EXPECT_EQ(orvane::journeys::member_text(*manifest, "window_title"), front)
          << manifest->dump();
      EXPECT_EQ(orvane::journeys::member_text(*manifest, "app"), "xterm") << manifest->dump();
    });
  }

  j.step("the library on the Settings page lists them all under the same names", [&] {
    std::string names;
    EXPECT_TRUE(wait_for(
        [&] {
          for (const auto& id : j.app().windows("Orvane Settings", false)) {
            run_command("xdotool windowmap " + id + " windowactivate " + id + " 2>/dev/null");
          }
          names = "\n" + j.names("Rename ").out + "\n";
          for (const auto& shown : display_titles) {
            if (names.find("\nRename " + shown + "\n") == std::string::npos) return false;
          }
          return names.find("\nRename " + title + "\n") != std::string::npos &&
                 names.find("\nRename Corner\n") != std::string::npos;
        },
        60s))
        << names;
  });

  // A region taken over the xterm is the display's last area; a click on the xterm there
  // then takes the xterm, as in a fresh home.
  const int px = box->x + box->width - 60, py = box->y + box->height - 40;
  j.step("a region over the xterm is taken from the tray's Capture", [&] {
    orvane::journeys::put_settings_away(j);
    const auto before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 30s));
    ASSERT_TRUE(j.tray_click("Capture\u2026").ok());
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        Journey::drag_motion(px - 50, py - 30, px + 50, py + 30)))
        << j.log_tail(40);
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == before + 1;
        },
        30s))
        << j.log_tail(40);
  });
  j.step("a click on the xterm inside that region takes the xterm at its own size", [&] {
    const auto before = orvane::testkit::saved_capture_pictures(j.app().home());
    // The pointer rests off the xterm, on empty screen, as the screen is frozen: it is not in
    // its picture.
    (void)!std::system(("xdotool mousemove " + orvane::journeys::empty_screen_point()).c_str());
    ASSERT_TRUE(j.tray_click("Capture\u2026").ok());
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        "mousemove " + std::to_string(px) + " " + std::to_string(py) + " sleep 0.3 mousemove " +
        std::to_string(px + 2) + " " + std::to_string(py + 1) + " sleep 0.3 click 1"));
    fs::path shot;
    ASSERT_TRUE(wait_for([&] { return !(shot = picture_since(j, before)).empty(); }, 30s))
        << j.log_tail(40);
    const auto picture = orvane::journeys::picture_at(shot);
    ASSERT_TRUE(picture);
    const auto [left, right, top, bottom] = *frame;
    EXPECT_EQ(int(picture->width), left + box->width + right);
    EXPECT_EQ(int(picture->height), top + box->height + bottom);
    EXPECT_EQ(off_colour(*picture, left, top, box->width, box->height), 0u)
        << "the picture is not the xterm";
  });

  j.step("nothing was received: Storage lists no received file, the captures' previews kept", [&] {
    // The store keeps the preview pictures of the captures on offer to the device.
    std::size_t kept = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(j.app().data() / "blobs", ec), end; !ec && it != end;
         it.increment(ec))
      kept += it->is_regular_file();
    EXPECT_GT(kept, 0u);
    for (const auto& id : j.app().windows("Orvane Settings", false)) {
      run_command("xdotool windowmap " + id + " windowactivate " + id + " 2>/dev/null");
    }
    ASSERT_TRUE(j.matching("No received file is kept\\.").ok()) << j.accessible_tree();
    EXPECT_EQ(chomp(j.names("Let go of ").out), "");
  });
}

}  // namespace
}  // namespace crop_areas_journey
