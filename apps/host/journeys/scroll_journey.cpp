// A scrolling capture of a long text in another application: started with the leader keys,
// followed on the controls HUD and on the outline over the area, saved as one tall picture
// that holds the whole text in order; one started by a click on a second text view, its
// scroll bar in the area; one over the bare desktop, which says why it stopped; then a manual
// one, the user turning the wheel over a 200-line xterm, whose picture holds its lines 1 to
// 200 in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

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

// Long enough that the run lasts while the HUD and the outline are looked at.
constexpr int kLines = 200;
constexpr const char* kTextTitle = "Journey Long Text";
constexpr const char* kTermTitle = "Journey Lines";
// What the program writes when an overlay left a scene request unanswered.
constexpr const char* kSceneUnanswered = "did not answer its scene request in time";

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

// The line whose background colour that is (long_text.py paints line n on it); 0 for none.
int line_of(const Rgb& c) {
  if (c.b != 230 || c.r < 100 || c.g < 95 || (c.r - 100) % 10 != 0 || (c.g - 95) % 10 != 0) {
    return 0;
  }
  const int n = (c.r - 100) / 10 * 16 + (c.g - 95) / 10;
  return n >= 1 && n <= kLines ? n : 0;
}

// The colour most pixels of row y (from x0 to x1) have: the line's background under its
// letters.
Rgb row_colour(const orvane::pixels::RgbaPicture& p, std::uint32_t y, std::uint32_t x0,
               std::uint32_t x1) {
  std::map<Rgb, int> counts;
  for (std::uint32_t x = x0; x < x1 && x < p.width; ++x) {
    const std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 4];
    ++counts[Rgb{px[0], px[1], px[2]}];
  }
  Rgb best;
  int most = -1;
  for (const auto& [c, n] : counts) {
    if (n > most) best = c, most = n;
  }
  return best;
}

// One line of the text as a picture shows it: its number and how many rows it spans.
struct Band {
  int line = 0;
  int rows = 0;
};

// The lines of the text from top to bottom of a picture, read from their colours; rows of
// no line's colour are passed over.
std::vector<Band> bands_of(const orvane::pixels::RgbaPicture& p) {
  std::vector<Band> out;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const int n = line_of(row_colour(p, y, p.width / 4, p.width));
    if (n == 0) continue;
    if (!out.empty() && out.back().line == n) {
      ++out.back().rows;
    } else {
      out.push_back({n, 1});
    }
  }
  return out;
}

std::string describe(const std::vector<Band>& bands) {
  std::string s;
  for (const auto& b : bands) s += std::to_string(b.line) + "x" + std::to_string(b.rows) + " ";
  return s;
}

// The length of the longest strictly rising run of numbers (not necessarily adjacent).
std::size_t longest_rising(const std::vector<int>& v) {
  std::vector<int> tails;
  for (int x : v) {
    auto it = std::lower_bound(tails.begin(), tails.end(), x);
    if (it == tails.end()) {
      tails.push_back(x);
    } else {
      *it = x;
    }
  }
  return tails.size();
}

// The most consecutive numbers of 1 .. `last` that none of `read` is, plus one.
int largest_gap(const std::vector<int>& read, int last) {
  std::vector<int> seen;
  for (int v : read) {
    if (v >= 1 && v <= last) seen.push_back(v);
  }
  std::sort(seen.begin(), seen.end());
  int gap = 0, previous = 0;
  for (int v : seen) {
    gap = std::max(gap, v - previous);
    previous = v;
  }
  return std::max(gap, last + 1 - previous);
}

// The line numbers tesseract reads off a picture ("Line n of 200"), top to bottom; `options`
// go to tesseract.
std::vector<int> read_line_numbers(const fs::path& png, const std::string& options = "",
                                   int lines = kLines) {
  const auto r = run_command("OMP_THREAD_LIMIT=1 tesseract " + shell_quoted(png.string()) +
                             " stdout " + options + " 2>/dev/null");
  std::vector<int> out;
  const std::string tail = " of " + std::to_string(lines);
  for (auto at = r.out.find(tail); at != std::string::npos; at = r.out.find(tail, at + 1)) {
    auto digits = at;
    while (digits > 0 && r.out[digits - 1] >= '0' && r.out[digits - 1] <= '9') --digits;
    if (digits < at) out.push_back(std::atoi(r.out.substr(digits, at - digits).c_str()));
  }
  return out;
}

// A picture of a part of the screen.
std::optional<orvane::pixels::RgbaPicture> screen_part(const fs::path& dir, const ScreenBox& b) {
  const fs::path shot = dir / "screen-part.png";
  if (!run_command("import -window root -crop " + std::to_string(b.width) + "x" +
                   std::to_string(b.height) + "+" + std::to_string(b.x) + "+" +
                   std::to_string(b.y) + " " + shell_quoted(shot.string()))
           .ok()) {
    return std::nullopt;
  }
  auto picture = orvane::testkit::read_png_file(shot);
  fs::remove(shot);
  return picture;
}

// Whether a pixel is the outline's violet (straight or laid over white), not the white
// margin of the text view nor one of its lines' colours.
bool outline_colour(const std::uint8_t* px) {
  return px[2] > px[0] + 20 && px[2] > px[1] + 20 && px[0] < 200 && px[2] < 225;
}

// The ids of the shown windows of process `pid` that draw surfaces over the screen: the
// native surfaces and the scroll outline's page.
std::vector<std::string> surface_windows(pid_t pid) {
  std::vector<std::string> ids;
  std::istringstream in(run_command("xdotool search --all --onlyvisible --pid " +
                                    std::to_string(pid) +
                                    " --name '^Orvane (Surface|Scrolling Capture)$' 2>/dev/null")
                            .out);
  for (std::string id; in >> id;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The command that shows `lines` numbered lines of text in a window titled `title` at (x, y).
std::string long_text_command(const std::string& title, int x, int y, int lines) {
  return "exec /usr/bin/python3 " +
         shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/long_text.py") + " " +
         shell_quoted(title) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
         std::to_string(lines);
}

// A file beside the journey's home, named after it with `suffix`.
fs::path beside_home(Journey& j, const std::string& suffix) {
  return j.app().home().parent_path() / (j.app().home().filename().string() + suffix);
}

// Whether the text window said where its view is on the screen (in `view`) within 30 s.
bool text_view_shown(const orvane::testkit::Background& text_window, ScreenBox& view) {
  return wait_for(
      [&] {
        return std::sscanf(text_window.out().c_str(), "ready %d %d %d %d", &view.x, &view.y,
                           &view.width, &view.height) == 4;
      },
      30s);
}

// The newest picture in the library.
fs::path newest_picture(Journey& j) {
  fs::path saved;
  for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home())) {
    if (saved.empty() || png.parent_path().filename() > saved.parent_path().filename()) {
      saved = png;
    }
  }
  return saved;
}

// A run started by a click on a text view of 150 lines in another window, the way a user
// picks what to scroll: the crop window offers the view's scrolling area, and the picture
// holds the view's lines 1 to 150 in order.
void clicked_view_run(Journey& j) {
  constexpr int kShort = 150;
  orvane::testkit::Background text_window(long_text_command("Long Text", 1100, 80, kShort),
                                           beside_home(j, "-short.out"));
  ScreenBox view;
  j.step("a second text view of 150 lines is on screen", [&] {
    ASSERT_TRUE(text_view_shown(text_window, view)) << text_window.out();
  });
  const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  j.step("the leader chord, S and a click on the view start a run on its scrolling area", [&] {
    const auto opened = [&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
    };
    const std::size_t shown = opened();
    ASSERT_TRUE(orvane::journeys::leader_then(j, "s")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([] { return !orvane::testkit::visible_crop_window().empty(); }, 30s));
    ASSERT_TRUE(wait_for([&] { return opened() > shown; }));
    ASSERT_TRUE(wait_for([&] { return j.choose("combo box:Scroll method", "Area").ok(); }, 20s))
        << j.accessible_tree();
    const int cx = view.x + view.width / 2, cy = view.y + view.height / 2;
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        "mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
        " sleep 0.3 mousemove " + std::to_string(cx + 2) + " " + std::to_string(cy + 1) +
        " sleep 0.3 click 1"));
  });
  j.step("the clicked view's picture holds its lines 1 to 150 in order", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == before + 1;
        },
        120s))
        << j.log_tail(60);
    const fs::path saved = newest_picture(j);
    // An RGBA picture (colour type 6).
    const std::string png = orvane::testkit::file_text(saved);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(int(png[25]), 6);
    std::optional<orvane::pixels::RgbaPicture> picture;
    ASSERT_TRUE(wait_for(
        [&] { return (picture = orvane::testkit::read_png_file(saved)).has_value(); }, 20s));
    const auto bands = bands_of(*picture);
    ASSERT_EQ(bands.size(), std::size_t(kShort)) << describe(bands) << j.log_tail(60);
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].line, int(i) + 1) << describe(bands);
    }
    const auto read = read_line_numbers(saved, "", kShort);
    ASSERT_FALSE(read.empty()) << saved;
    EXPECT_EQ(read.front(), 1) << saved;
    EXPECT_EQ(read.back(), kShort) << saved;
    EXPECT_GE(longest_rising(read), std::size_t(kShort) * 9 / 10) << read.size() << " read";
    EXPECT_LE(largest_gap(read, kShort), 2) << read.size() << " read";
  });

  j.step("a run over the bare desktop, which cannot scroll, says why on the HUD", [&] {
    const std::size_t shown =
        orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
    ASSERT_TRUE(orvane::journeys::leader_then(j, "s")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([] { return !orvane::testkit::visible_crop_window().empty(); }, 30s));
    ASSERT_TRUE(wait_for([&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") > shown;
    }));
    ASSERT_TRUE(wait_for([&] { return j.choose("combo box:Scroll method", "Wheel").ok(); }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(200, 700, 700, 1000)));
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == before + 2;
        },
        60s))
        << j.log_tail(60);
    // The end by its name and why, in the captures panel's note.
    std::string said;
    EXPECT_TRUE(wait_for(
        [&] {
          said = chomp(j.matching(R"(The scrolling capture stopped before the end of the )"
                                  R"(document \((Nothing moved|Lost): [^)]+\).*)")
                           .out);
          return !said.empty();
        },
        30s))
        << j.accessible_tree("Orvane HUD");
  });
}

// A manual run over an xterm that printed 200 numbered lines, scrolled back to its first:
// the user picks "Manual", drags the text's area and turns the wheel over it a notch at a
// time, as slowly as a reader does and as the controls HUD asks, past the end, then stops the
// run. The lines differ only
// in their numbers, a digit or two apart, which the picture must still hold each once. The
// terminal does not echo: a key of the leader chord typed before the program holds the
// keyboard (a busy machine) would scroll the xterm to its end before the crop window froze it.
void manual_xterm_run(Journey& j) {
  const std::string n = std::to_string(kLines);
  const std::string script =
      "stty -echo; seq -f 'Line %g of " + n + "' 1 " + n + "; printf '\\033[?25l'; exec sleep 600";
  orvane::testkit::Background term(
      "exec xterm -T " + shell_quoted(kTermTitle) +
          " -fa 'DejaVu Sans Mono' -fs 13 -bg white -fg black -geometry 40x16+1000+120 -e sh -c " +
          shell_quoted(script),
      beside_home(j, "-term.out"));
  std::optional<ScreenBox> box;
  j.step("an xterm shows the first of its 200 lines", [&] {
    ASSERT_TRUE(wait_for([&] { return (box = xwininfo_box(kTermTitle)).has_value(); }, 30s));
    const std::string at =
        std::to_string(box->x + box->width / 2) + " " + std::to_string(box->y + box->height / 2);
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool mousemove " + at + " click --repeat 60 --delay 10 4");
          const fs::path top = j.app().home() / "term-top.png";
          run_command("import -window root -crop " + std::to_string(box->width) + "x40+" +
                      std::to_string(box->x) + "+" + std::to_string(box->y) + " " +
                      shell_quoted(top.string()));
          const auto read = read_line_numbers(top);
          return !read.empty() && read.front() == 1;
        },
        30s));
  });

  const std::size_t pictures = orvane::testkit::saved_capture_pictures(j.app().home()).size();
  j.step("the crop window for a scrolling capture is set to manual scrolling", [&] {
    const auto opened = [&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
    };
    const std::size_t before = opened();
    ASSERT_TRUE(orvane::journeys::leader_then(j, "s")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([] { return !orvane::testkit::visible_crop_window().empty(); }, 30s));
    ASSERT_TRUE(wait_for([&] { return opened() > before; }));
    ASSERT_TRUE(j.choose("combo box:Scroll method", "Manual").ok()) << j.accessible_tree();
  });

  // The text inside the xterm's border, its last row (where the shell's cursor stands) left
  // out.
  const ScreenBox area{box->x + 3, box->y + 3, box->width - 6, box->height - 30};
  j.step("the xterm's text dragged in the crop window starts a manual run", [&] {
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        Journey::drag_motion(area.x, area.y, area.x + area.width, area.y + area.height)));
    ASSERT_TRUE(wait_for([&] { return j.text("push button:Stop scrolling capture").ok(); }, 30s))
        << j.accessible_tree();
  });

  j.step("every notch the user turns over the text scrolls the xterm", [&] {
    const int cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    // The text's dark letters as the screen shows them: once three notches forward in a row
    // leave them where they were, the xterm shows its last line and the user stops turning
    // (what the program draws over the area changes meanwhile, but not into black letters).
    const auto letters = [&] {
      std::vector<bool> dark;
      if (const auto shot = screen_part(j.app().home(), area)) {
        for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
          dark.push_back(shot->pixels[i] < 110 && shot->pixels[i + 1] < 110 &&
                         shot->pixels[i + 2] < 110);
        }
      }
      return dark;
    };
    std::vector<bool> shown = letters();
    int still = 0;
    // A notch at a time, each followed by a look at the controls HUD and at the text, a
    // notch at most every 0.8 s: when the HUD says the view went too far for the picture (on
    // a busy machine the program can look too late), the user turns back a notch at a time
    // until it places again, as the HUD asks.
    const auto notch_then_too_far = [&](int button) {
      const auto at = std::chrono::steady_clock::now();
      const bool turned = run_command("xdotool mousemove " + std::to_string(cx) + " " +
                                      std::to_string(cy) + " click " + std::to_string(button))
                              .ok();
      const bool too_far =
          j.accessible_tree("Orvane HUD").find("Too far: scroll back") != std::string::npos;
      std::vector<bool> now = letters();
      const bool moved = now.empty() || now != shown;
      shown = std::move(now);
      still = button == 5 && !too_far && !moved ? still + 1 : 0;
      std::this_thread::sleep_until(at + 800ms);
      EXPECT_TRUE(turned);
      return too_far;
    };
    int forward = 0, back = 0;
    while (forward - back < 50 && back < 50 && still < 3 && !::testing::Test::HasFailure()) {
      ++forward;
      for (bool too_far = notch_then_too_far(5); too_far && back < 50; ++back) {
        too_far = notch_then_too_far(4);
      }
    }
    ASSERT_TRUE(j.press("push button:Stop scrolling capture").ok()) << j.accessible_tree();
  });

  j.step("the picture holds the xterm's lines 1 to 200 in order", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == pictures + 1;
        },
        60s))
        << j.log_tail(60);
    const fs::path saved = newest_picture(j);
    // Read as one block of lines: tesseract otherwise takes the words and the numbers of a
    // narrow column of lines for columns of their own.
    const auto read = read_line_numbers(saved, "--psm 6");
    ASSERT_FALSE(read.empty()) << saved;
    EXPECT_EQ(read.front(), 1) << saved;
    EXPECT_EQ(read.back(), kLines) << saved;
    EXPECT_GE(longest_rising(read), std::size_t(kLines) * 9 / 10) << read.size() << " read";
    // No run of lines is missing, beyond a line or two tesseract misreads.
    EXPECT_LE(largest_gap(read, kLines), 2) << read.size() << " read";
  });
}

// The run of a scrolling capture; with `drawing`, host drawing is on and holds a stroke
// away from the area, the tool put down, so that the run asks the overlay for its scene.
void scroll_capture_journey(bool drawing) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::Background text_window(long_text_command(kTextTitle, 80, 80, kLines),
                                           beside_home(j, "-text.out"));

  ScreenBox view;
  j.step("the long text is on screen", [&] {
    ASSERT_TRUE(text_view_shown(text_window, view)) << text_window.out();
    ASSERT_GT(view.width, 300);
    ASSERT_GT(view.height, 300);
  });

  j.start();
  j.step("the first start shows the Settings page, which the user puts away", [&] {
    ASSERT_TRUE(wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 60s));
    // The page carries out the leader keys: the user puts it away once it has shown.
    ASSERT_TRUE(wait_for([&] { return j.text("heading:This computer").ok(); }, 60s))
        << j.accessible_tree();
    orvane::journeys::put_settings_away(j);
  });

  if (drawing) {
    j.step("drawing is on, with a stroke beside the text, and the pointer tool chosen", [&] {
      orvane::journeys::turn_drawing_on_from_tray(j);
      const int y = view.y + view.height / 2;
      const int x0 = std::min(view.x + view.width + 200, 1500);
      ASSERT_TRUE(wait_for(
          [&] {
            if (!j.drag(x0, y, x0 + 300, y, 12).ok()) return false;
            return wait_for([&] { return chomp(j.enabled("push button:Undo").out) == "on"; }, 10s);
          },
          60s, 100ms))
          << j.accessible_tree();
      orvane::journeys::choose_tool_by_shortcut(j, "Escape", "Pointer");
    });
  }

  const std::vector<std::string> surfaces_before = surface_windows(j.pid());
  j.step("the leader chord and S open the crop window for a scrolling capture", [&] {
    ASSERT_TRUE(orvane::journeys::leader_then(j, "s")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([] { return !orvane::testkit::visible_crop_window().empty(); }, 30s));
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
  });

  // The area: the text view inside its window, from its first row, in from its margins.
  const ScreenBox area{view.x + 4, view.y, view.width - 8, view.height - 4};
  j.step("the text view's area dragged in the crop window starts the run", [&] {
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        Journey::drag_motion(area.x, area.y, area.x + area.width, area.y + area.height)));
  });

  j.step("the outline is on screen around the area", [&] {
    std::vector<std::string> now;
    EXPECT_TRUE(wait_for(
        [&] {
          now = surface_windows(j.pid());
          return std::any_of(now.begin(), now.end(), [&](const std::string& id) {
            return std::find(surfaces_before.begin(), surfaces_before.end(), id) ==
                   surfaces_before.end();
          });
        },
        20s))
        << "no surface window came up for the outline";
    // The frame's left side runs down the area's left edge, over the text view's white
    // margin.
    const ScreenBox edge{area.x - 2, area.y + area.height / 4, 6, area.height / 2};
    int framed = 0;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto strip = screen_part(j.app().home(), edge);
          if (!strip) return false;
          framed = 0;
          for (std::uint32_t y = 0; y < strip->height; ++y) {
            bool any = false;
            for (std::uint32_t x = 0; x < strip->width; ++x) {
              any = any || outline_colour(&strip->pixels[(std::size_t(y) * strip->width + x) * 4]);
            }
            framed += any ? 1 : 0;
          }
          return framed == int(strip->height);
        },
        20s))
        << framed << " of " << edge.height << " rows of the area's left edge are framed";
  });

  // The run is over in seconds: with the drawing palette beside it the HUD is read too
  // slowly to catch it, so only the plain run reads it.
  if (!drawing) {
    // One reading of the HUD's accessible tree holds all three, so that the run ending
    // between two readings cannot split them; the HUD alone, as the whole program's tree
    // (the Settings page's with it) takes seconds to read on a busy machine.
    j.step("the controls HUD shows the run and its stop control", [&] {
      std::string tree;
      EXPECT_TRUE(wait_for(
          [&] {
            tree = j.accessible_tree("Orvane HUD");
            return tree.find("push button 'Stop scrolling capture' sensitive") !=
                       std::string::npos &&
                   tree.find("Scrolling capture") != std::string::npos &&
                   tree.find("Captured frames") != std::string::npos;
          },
          30s, 0ms))
          << tree;
    });
  }

  fs::path saved;
  j.step("the run ends at the end of the text and the picture lands in the library", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }, 120s))
        << j.app().log();
    saved = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    EXPECT_NE(j.app().log().find("ended End"), std::string::npos);
    EXPECT_TRUE(j.wait_gone("push button:Stop scrolling capture").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return surface_windows(j.pid()) == surfaces_before; }, 20s))
        << "the outline stayed on screen";
  });

  j.step("the stitched picture holds every line of the text once, in order", [&] {
    std::optional<orvane::pixels::RgbaPicture> picture;
    ASSERT_TRUE(wait_for(
        [&] { return (picture = orvane::testkit::read_png_file(saved)).has_value(); }, 20s));
    EXPECT_NEAR(double(picture->width), double(area.width), 2.0);
    const auto bands = bands_of(*picture);
    ASSERT_EQ(bands.size(), std::size_t(kLines)) << describe(bands);
    std::map<int, int> heights;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].line, int(i) + 1) << describe(bands);
      if (i > 0 && i + 1 < bands.size()) ++heights[bands[i].rows];
    }
    // Every line between the first and the last is whole: no rows lost or doubled at a seam.
    EXPECT_EQ(heights.size(), 1u) << describe(bands);
    const auto read = read_line_numbers(saved);
    ASSERT_FALSE(read.empty());
    EXPECT_EQ(read.front(), 1);
    EXPECT_EQ(read.back(), kLines);
    EXPECT_GE(longest_rising(read), std::size_t(kLines) * 9 / 10) << read.size() << " read";
  });

  j.step("the text is put back where it was", [&] {
    int top = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          const auto strip = screen_part(j.app().home(), {area.x, area.y, area.width, 6});
          top = strip ? line_of(row_colour(*strip, 2, strip->width / 4, strip->width)) : -1;
          return top == 1;
        },
        20s))
        << "the view's first line is " << top;
  });

  j.step("no overlay scene request waited out its time",
         [&] { EXPECT_EQ(j.app().log().find(kSceneUnanswered), std::string::npos); });

  if (!drawing) {
    clicked_view_run(j);
    manual_xterm_run(j);
  }
}

TEST(Journey, AScrollingCaptureOfALongTextViewIsFollowedOnTheHudAndSavedWhole) {
  scroll_capture_journey(false);
}

TEST(Journey, AScrollingCaptureWhileDrawingIsOnHasItsOverlaySceneAnswered) {
  scroll_capture_journey(true);
}

}  // namespace
