// A framing chosen on the Settings page frames the next still capture: the saved picture is
// the area on a solid ground inside a window frame, and its sidecar keeps the framing; the
// editor's framing panel takes it away again, and a plugin's frame chosen there frames the
// saved picture; a mosaic drawn there over text is saved as blocks of the picture's own
// colours with the text over them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace framing_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::is_desktop;
using orvane::journeys::picture_at;
using orvane::journeys::put_settings_away;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;
using Value = orvane::json::Value;

// The solid ground the Settings page starts a framing with: #2d6cdf.
constexpr int kGround[3] = {0x2d, 0x6c, 0xdf};

// The capture's sidecar, "<id>.annot.json" beside its picture; null until it reads.
Value sidecar_of(const fs::path& picture) {
  const fs::path path = picture.parent_path() / (picture.stem().string() + ".annot.json");
  auto read = orvane::json::parse(orvane::testkit::file_text(path));
  return read.ok() ? *read : Value();
}

// How many of the sampled points of the `w` x `h` area at (x, y) of the picture are not the
// gradient desktop at (sx, sy) onwards.
int off_desktop(const orvane::pixels::RgbaPicture& p, int x, int y, int w, int h, int sx, int sy) {
  int wrong = 0;
  for (int dy = 0; dy < h; dy += 7)
    for (int dx = 0; dx < w; dx += 7)
      wrong += is_desktop(p, x + dx, y + dy, sx - x, sy - y) ? 0 : 1;
  return wrong;
}

// Whether the screen's pixel at (x, y) is within 2 of the ground colour.
bool ground_on_screen(int x, int y) {
  const fs::path shot =
      fs::temp_directory_path() / ("journey-pixel-" + std::to_string(::getpid()) + ".png");
  if (!run_command("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                   " '" + shot.string() + "'")
           .ok()) {
    return false;
  }
  const auto picture = orvane::testkit::read_png_file(shot);
  fs::remove(shot);
  if (!picture || picture->pixels.size() < 3) return false;
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(picture->pixels[c]) - kGround[c]) > 2) return false;
  return true;
}

// Where the card's thumbnail of the captured area lies in a picture of its card: the box of
// the card's pixels in the colours of the gradient there (blue of 96, more blue than red or
// green), the mosaic's blocks and the text's red inside it; none when there are none.
std::optional<orvane::testkit::ScreenBox> thumbnail_box(const orvane::pixels::RgbaPicture& card) {
  int x0 = int(card.width), y0 = int(card.height), x1 = -1, y1 = -1;
  for (int y = 0; y < int(card.height); ++y) {
    for (int x = 0; x < int(card.width); ++x) {
      const std::uint8_t* p = &card.pixels[(std::size_t(y) * card.width + x) * 4];
      if (std::abs(int(p[2]) - 96) > 8 || p[2] < p[0] + 25 || p[2] < p[1] + 8) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 - x0 < 40 || y1 - y0 < 20) return std::nullopt;
  return orvane::testkit::ScreenBox{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(Journey, AFramingChosenOnTheSettingsPageFramesTheNextCaptureAndTheEditorTakesItAway) {
  // The captured area, kW x kH from (area_x, area_y): bare desktop in the middle of a free
  // box of the screen, away from every window and the pointer before the crop window comes up,
  // in the part of the gradient whose blue stands out (left of x 530, above y 370), where
  // thumbnail_box finds it.
  constexpr int kW = 400, kH = 200;
  int area_x = 0, area_y = 0;
  const std::vector<orvane::testkit::ScreenBox> where_blue_is_dull = {{530, 0, 1920 - 530, 1080},
                                                                      {0, 370, 530, 1080 - 370}};
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  // The sample plugins' card frame, offered as "Sample frame: Card".
  orvane::journeys::install_fixture(j, "sample-frame");
  j.start();
  const fs::path store = j.app().data() / "store.sqlite";
  const auto stored = [&] {
    return chomp(run_command("sqlite3 '" + store.string() +
                             "' \"SELECT value FROM settings WHERE key='framing'\" 2>/dev/null")
                     .out);
  };

  Value spec;
  j.step("the user frames new captures on a solid ground in a macOS window with a margin", [&] {
    ASSERT_TRUE(wait_for([&] { return j.enabled("toggle button:Solid colour").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("toggle button:Solid colour").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("toggle button:macOS window").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.set_value("slider:Margin", 0.1).ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("toggle button:macOS window").out) == "on"; }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
          auto read = orvane::json::parse(stored());
          if (!read.ok() || !read->is_object() || !read->contains("root")) return false;
          spec = *read;
          const Value& mat = spec["root"];
          return mat["margin"] == 0.1 && mat["children"][0]["id"] == "macos";
        },
        20s))
        << stored();
    EXPECT_EQ(spec["root"]["fill"], Value::parse(R"({"kind":"solid","color":"#2d6cdf"})"));
    // The card shows the program's picture of it.
    EXPECT_TRUE(j.extents("Framing preview").has_value()) << j.accessible_tree();
    put_settings_away(j);
  });

  j.step("the leader chord brings up the crop window", [&] {
    std::vector<orvane::testkit::ScreenBox> taken = where_blue_is_dull;
    taken.push_back(orvane::journeys::around_the_pointer(40));
    const auto area = orvane::journeys::free_box(taken, kW, kH);
    ASSERT_TRUE(area) << "no bare desktop on the screen to capture";
    area_x = area->x + (area->width - kW) / 2;
    area_y = area->y + (area->height - kH) / 2;
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
  });

  fs::path saved;
  Value placement;
  j.step("the dragged area is saved framed, the sidecar keeping the framing", [&] {
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        Journey::drag_motion(area_x, area_y, area_x + kW, area_y + kH)));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }));
    saved = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    Value side;
    ASSERT_TRUE(wait_for([&] { return (side = sidecar_of(saved)).contains("framing"); }, 20s))
        << orvane::testkit::file_text(saved.parent_path() /
                                      (saved.stem().string() + ".annot.json"));
    EXPECT_EQ(side["framing"]["spec"], spec);
    placement = side["framing"]["placement"];
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    // Larger than the area by the margin (a tenth of its height) on every side, and the
    // frame's title bar above it.
    EXPECT_GE(int(picture->width), kW + 2 * 20);
    EXPECT_GE(int(picture->height), kH + 2 * 20 + 10);
    EXPECT_EQ(placement["width"], picture->width) << placement.dump();
    EXPECT_EQ(placement["height"], picture->height) << placement.dump();
    const int x = placement["x"].get<int>(), y = placement["y"].get<int>();
    EXPECT_GE(x, 20);
    EXPECT_GT(y, 20);
    // The ground's colour at the corner, the area itself where the placement says.
    const std::uint8_t* corner = &picture->pixels[0];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], kGround[c], 2) << "channel " << c;
    EXPECT_EQ(corner[3], 255);
    EXPECT_EQ(off_desktop(*picture, x + 20, y + 20, kW - 40, kH - 40, area_x + 20, area_y + 20), 0);
  });

  j.step("the captures HUD lists the capture and opens it in the editor", [&] {
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    ASSERT_TRUE(j.press("push button:Open " + title).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.enabled("toggle button:Framing panel").ok(); }, 30s))
        << j.accessible_tree();
  });

  j.step("the editor's framing panel shows the capture's framing, and None saves it bare", [&] {
    ASSERT_TRUE(j.press("toggle button:Framing panel").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:macOS window").out) == "on"; }, 20s))
        << j.accessible_tree();
    // The editor shows the whole frame the capture was cut from; the program's painting of
    // the framing lies around the area, its ground in the margin left of it.
    int x = 0, y = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          const auto surface = j.extents("Drawing surface");
          if (!surface) return false;
          const double k = surface->width / 1920.0;
          x = surface->x + int(area_x * k - 0.05 * kH * k);
          y = surface->y + int((area_y + kH / 2) * k);
          return ground_on_screen(x, y);
        },
        30s))
        << x << "," << y;
    ASSERT_TRUE(j.press("Editor > toggle button:No framing").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:No framing").out) == "on"; }, 20s));
    const auto before = fs::last_write_time(saved);
    ASSERT_TRUE(j.press("Editor > push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(saved) != before; }, 30s))
        << j.log_tail(40);
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, unsigned(kW));
    EXPECT_EQ(picture->height, unsigned(kH));
    EXPECT_EQ(off_desktop(*picture, 0, 0, kW, kH, area_x, area_y), 0);
    // The default for new captures stays as chosen.
    EXPECT_NE(stored().find("macos"), std::string::npos) << stored();
  });

  j.step("the plugin frame chosen in the editor frames the saved picture around the area", [&] {
    const auto bare = picture_at(saved);
    ASSERT_TRUE(bare.has_value());
    // The editor's preview has the shape of the picture it shows: the bare area's at first.
    const auto preview_ratio = [&] {
      const auto box = j.extents("Preview of the saved capture");
      return box && box->height > 0 ? double(box->width) / box->height : 0.0;
    };
    EXPECT_TRUE(wait_for([&] { return std::abs(preview_ratio() - double(kW) / kH) < 0.05; }, 20s))
        << preview_ratio();
    ASSERT_TRUE(wait_for([&] { return j.press("Editor > toggle button:Sample frame: Card").ok(); },
                         30s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:Sample frame: Card").out) == "on"; },
        20s))
        << j.accessible_tree();
    // Its settings show with it.
    EXPECT_TRUE(j.extents("Frame settings").has_value()) << j.accessible_tree();
    const auto before = fs::last_write_time(saved);
    ASSERT_TRUE(j.press("Editor > push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(saved) != before; }, 30s))
        << j.log_tail(40);
    Value side;
    ASSERT_TRUE(wait_for(
        [&] {
          side = sidecar_of(saved);
          return side["framing"]["spec"].dump().find("sample-frame/card") != std::string::npos &&
                 side["framing"]["placement"].contains("x");
        },
        20s))
        << side.dump();
    const auto framed = picture_at(saved);
    ASSERT_TRUE(framed.has_value());
    const Value placement = side["framing"]["placement"];
    const int x = placement["x"].get<int>(), y = placement["y"].get<int>();
    // Larger than the bare save by the card (its badge row above, its title line below) and
    // the margin around it.
    EXPECT_GT(int(framed->width), kW + 2 * 10) << placement.dump();
    EXPECT_GT(int(framed->height), kH + 30 + 18) << placement.dump();
    EXPECT_GE(x, 10);
    EXPECT_GE(y, 30);
    // The area itself where the placement says, as in the bare save.
    ASSERT_EQ(bare->width, unsigned(kW));
    ASSERT_EQ(bare->height, unsigned(kH));
    int changed = 0;
    for (int py = 0; py < kH; py += 7)
      for (int px = 0; px < kW; px += 7)
        for (int c = 0; c < 4; ++c)
          changed += std::abs(int(framed->pixels[(std::size_t(y + py) * framed->width + x + px) * 4 + c]) -
                              int(bare->pixels[(std::size_t(py) * kW + px) * 4 + c])) > 2;
    EXPECT_EQ(changed, 0);
    // The preview shows the framed picture: it takes the saved picture's shape.
    const double framed_ratio = double(framed->width) / framed->height;
    EXPECT_TRUE(wait_for([&] { return std::abs(preview_ratio() - framed_ratio) < 0.05; }, 20s))
        << preview_ratio() << " against " << framed_ratio;
    // Between the margin and the area, the card's pixels: opaque and not the desktop.
    int card = 0, ring = 0;
    for (int py = y - 8; py < y; ++py) {
      for (int px = x; px < x + kW; px += 5) {
        ++ring;
        const std::uint8_t* p = &framed->pixels[(std::size_t(py) * framed->width + px) * 4];
        card += p[3] == 255 && !is_desktop(*framed, px, py, area_x - x, area_y - y) ? 1 : 0;
      }
    }
    EXPECT_GT(card, ring * 9 / 10) << card << " of " << ring;
    // The next steps save the capture bare again.
    ASSERT_TRUE(j.press("Editor > toggle button:No framing").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:No framing").out) == "on"; }, 20s));
  });

  j.step("the Settings page's Plugins card counts the capture the sample frame frames", [&] {
    ASSERT_TRUE(j.tray_click("Settings").ok());
    // The count is text of the plugin's row, among the row's other texts.
    EXPECT_TRUE(j.matching(R"((?s).*Used by 1 capture\b.*)").ok()) << j.accessible_tree();
    put_settings_away(j);
  });

  j.step("the editor's Text tool takes the keys typed after its click into the annotations",
         [&] {
           ASSERT_TRUE(j.press("Editor > toggle button:Text").ok()) << j.accessible_tree();
           const auto surface = j.extents("Drawing surface");
           ASSERT_TRUE(surface);
           // The surface shows the whole frame; the click lands inside the capture's area. It
           // places the text (Undo comes on); the keys typed then go into it.
           const double k = surface->width / 1920.0;
           const int cx = surface->x + int((area_x + kW / 4) * k);
           const int cy = surface->y + int((area_y + kH / 3) * k);
           ASSERT_TRUE(j.click_at(cx, cy).ok());
           ASSERT_TRUE(wait_for(
               [&] { return chomp(j.enabled("Editor > push button:Undo").out) == "on"; }, 20s))
               << j.accessible_tree();
           ASSERT_TRUE(j.type("hello").ok());
           ASSERT_TRUE(j.keys("Return").ok());
           const auto before = fs::last_write_time(saved);
           ASSERT_TRUE(j.press("Editor > push button:Save").ok()) << j.accessible_tree();
           ASSERT_TRUE(wait_for([&] { return fs::last_write_time(saved) != before; }, 30s))
               << j.log_tail(40);
           const fs::path sidecar =
               saved.parent_path() / (saved.stem().string() + ".annot.json");
           std::string text;
           EXPECT_TRUE(wait_for(
               [&] {
                 text = orvane::testkit::file_text(sidecar);
                 return text.find("\"hello\"") != std::string::npos;
               },
               20s))
               << text;
         });

  j.step("a mosaic over the text is saved as the editor shows it, and the thumbnail agrees", [&] {
    ASSERT_TRUE(orvane::journeys::click_middle_of(j, "Editor > toggle button:Mosaic").ok())
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:Mosaic").out) == "on"; }, 20s));
    const auto surface = j.extents("Drawing surface");
    ASSERT_TRUE(surface);
    // Over the text, from the area's left edge to past its end: in the area's pixels, the
    // box (kM0x, kM0y) to (kM1x, kM1y).
    constexpr int kM0x = 20, kM0y = 30, kM1x = 260, kM1y = 150;
    const double k = surface->width / 1920.0;
    const auto at = [&](int ax, int ay) {
      return std::pair{surface->x + int((area_x + ax) * k), surface->y + int((area_y + ay) * k)};
    };
    const auto [x0, y0] = at(kM0x, kM0y);
    const auto [x1, y1] = at(kM1x, kM1y);
    ASSERT_TRUE(j.drag(x0, y0, x1, y1).ok());
    const auto before = fs::last_write_time(saved);
    ASSERT_TRUE(orvane::journeys::click_middle_of(j, "Editor > push button:Save").ok());
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(saved) != before; }, 30s))
        << j.log_tail(40);
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    // Inside the mosaic, well away from its edges: blocks of the desktop's own colours (each
    // near the gradient where it lies), several of them, and the text's red over them.
    std::set<std::uint32_t> colours;
    int near_desktop = 0, red = 0, points = 0;
    for (int py = kM0y + 12; py < kM1y - 12; py += 3) {
      for (int px = kM0x + 12; px < kM1x - 12; px += 3) {
        const std::uint8_t* p = &picture->pixels[(std::size_t(py) * picture->width + px) * 4];
        const orvane::testkit::Rgb d = orvane::testkit::gradient_at(area_x + px, area_y + py);
        ++points;
        if (std::abs(p[0] - d.r) <= 10 && std::abs(p[1] - d.g) <= 10 && std::abs(p[2] - d.b) <= 10) {
          ++near_desktop;
          colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
        red += p[0] > 150 && p[1] < 80 && p[2] < 90 ? 1 : 0;
      }
    }
    EXPECT_GT(near_desktop, points / 2) << near_desktop << " of " << points;
    EXPECT_GE(colours.size(), 6u);
    // Blocks, not the picture as it was: far fewer colours than points.
    EXPECT_LT(colours.size() * 4, std::size_t(near_desktop)) << colours.size();
    EXPECT_GT(red, 20) << "the text over the mosaic";
    // The capture's card on the captures HUD shows the saved picture: its thumbnail, where the
    // screen shows it, agrees with the saved picture inside the mosaic, the text included.
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    int agree = 0, asked = 0, text = 0;
    std::string note;
    const fs::path card_png =
        fs::temp_directory_path() / ("journey-card-" + std::to_string(::getpid()) + ".png");
    EXPECT_TRUE(wait_for(
        [&] {
          const auto card = j.extents("landmark:Captures > list item:" + title);
          if (!card) return false;
          const auto shot = orvane::journeys::screen_box(*card, card_png);
          if (!shot) return false;
          const auto thumb = thumbnail_box(*shot);
          if (!thumb) return false;
          agree = asked = text = 0;
          for (int py = kM0y + 12; py < kM1y - 12; py += 6) {
            for (int px = kM0x + 12; px < kM1x - 12; px += 6) {
              const int tx = thumb->x + int((px + 0.5) * thumb->width / picture->width);
              const int ty = thumb->y + int((py + 0.5) * thumb->height / picture->height);
              const std::uint8_t* t = &shot->pixels[(std::size_t(ty) * shot->width + tx) * 4];
              const std::uint8_t* p = &picture->pixels[(std::size_t(py) * picture->width + px) * 4];
              int d = 0;
              for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(t[c]) - int(p[c])));
              ++asked;
              agree += d <= 24 ? 1 : 0;
            }
          }
          for (int ty = thumb->y; ty < thumb->y + thumb->height; ++ty) {
            for (int tx = thumb->x; tx < thumb->x + thumb->width; ++tx) {
              const std::uint8_t* t = &shot->pixels[(std::size_t(ty) * shot->width + tx) * 4];
              text += t[0] > 150 && t[1] < 80 && t[2] < 90 ? 1 : 0;
            }
          }
          note = std::to_string(agree) + " of " + std::to_string(asked) + " agree, " +
                 std::to_string(text) + " of the text's red, in " + std::to_string(thumb->width) +
                 "x" + std::to_string(thumb->height);
          return agree * 10 >= asked * 8 && text > 10;
        },
        20s))
        << note;
    fs::remove(card_png);
  });

  j.step("the editor's marks are saved as a named drawing, listed for the capture's source", [&] {
    ASSERT_TRUE(j.press("Editor > toggle button:Saved drawings panel").ok()) << j.accessible_tree();
    const std::string field = "Editor > entry:Drawing name";
    ASSERT_TRUE(orvane::journeys::focus_for_typing(j, field, 30s)) << j.accessible_tree();
    ASSERT_TRUE(j.keys("ctrl+a").ok());
    ASSERT_TRUE(j.type("Journey notes").ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.text(field).out) == "Journey notes"; }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("Editor > push button:Save as drawing").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching("Saved the drawing Journey notes").ok()) << j.accessible_tree();
    const fs::path file = j.app().data() / "drawings" / "saved" / "Journey-notes.orvane.json";
    Value doc;
    ASSERT_TRUE(wait_for(
        [&] {
          auto read = orvane::json::parse(orvane::testkit::file_text(file));
          if (read.ok()) doc = *read;
          return read.ok();
        },
        20s))
        << run_command("find '" + j.app().data().string() + "/drawings'").out;
    EXPECT_EQ(doc["format"], "orvane/scene@1");
    bool hello = false;
    for (const auto& shape : doc["shapes"])
      hello = hello || (shape["fields"]["type"] == "text" &&
                        shape["fields"]["geometry"]["text"] == "hello");
    EXPECT_TRUE(hello) << doc.dump();
    EXPECT_TRUE(wait_for([&] { return j.enabled("Editor > push button:Open Journey notes").ok(); },
                         20s))
        << j.accessible_tree();
  });

  j.step("Discard canvas on a new canvas discards it and closes its window", [&] {
    ASSERT_TRUE(orvane::journeys::leader_then(j, "n")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Discard canvas").ok(); }, 30s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Discard canvas").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return j.app().log().find(": abandoned unsaved") !=
                                      std::string::npos; },
                         20s))
        << j.log_tail(40);
    EXPECT_TRUE(j.wait_gone("push button:Discard canvas").ok()) << j.accessible_tree();
    EXPECT_EQ(j.app().log().find("no such capture"), std::string::npos) << j.log_tail(40);
  });
}

}  // namespace
}  // namespace framing_journey
