// The shipped program driven from outside, as its users and peer programs drive it. Each
// journey starts `orvane` in a fresh home on its own display and fails naming the step
// that broke.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::choose_pen_by_shortcut;
using orvane::journeys::is_desktop;
using orvane::journeys::marked_points;
using orvane::journeys::member_text;
using orvane::journeys::picture_at;
using orvane::journeys::put_settings_away;
using orvane::journeys::read_pairing_code;
using orvane::journeys::session_port;
using orvane::journeys::share_a_display;
using orvane::journeys::TestWindow;
using orvane::journeys::turn_drawing_on_from_tray;
using orvane::journeys::viewer_result;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

// The X11 windows of process `pid` that are shown (mapped) and whose title matches the
// regular expression `title`, one id a line.
std::string shown_windows(pid_t pid, const std::string& title = ".") {
  return run_command("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                     " --name " + orvane::testkit::shell_quoted(title) + " 2>/dev/null")
      .out;
}

// Whether the window manager lists any window of process `pid` at all.
bool any_window_of(pid_t pid) {
  return !run_command("xdotool search --all --pid " + std::to_string(pid) + " --name . 2>/dev/null")
              .out.empty();
}

// The monitors the X server lists (xrandr --listmonitors), without the count line.
std::string monitors() {
  std::string out = run_command("xrandr --listmonitors 2>/dev/null").out;
  const auto nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

TEST(Journey, ExitFromTheTrayLeavesNothingBehind) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const std::string monitors_before = monitors();
  j.start();
  const pid_t pid = j.pid();

  j.step("the tray shows the program's menu", [&] {
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 30s)) << "no tray item registered";
    std::string labels;
    ASSERT_TRUE(wait_for(
        [&] {
          labels = j.tray_labels().out;
          return labels.find("Quit Orvane") != std::string::npos;
        },
        20s))
        << labels;
    EXPECT_NE(labels.find("Settings"), std::string::npos) << labels;
  });

  j.step("the Settings window opens from the tray", [&] {
    ASSERT_TRUE(j.tray_click("Settings").ok());
    ASSERT_TRUE(wait_for([&] { return !shown_windows(pid).empty(); }, 30s));
  });

  j.step("minimised, the Settings window comes back on a left click of the tray icon", [&] {
    const std::string shown = shown_windows(pid);
    std::istringstream ids(shown);
    for (std::string id; std::getline(ids, id);) run_command("xdotool windowminimize " + id);
    ASSERT_TRUE(wait_for([&] { return shown_windows(pid).empty(); }, 20s)) << shown;
    const auto click = j.tray_activate();
    ASSERT_TRUE(click.ok()) << click.out;
    ASSERT_TRUE(wait_for([&] { return !shown_windows(pid).empty(); }, 30s));
  });

  j.step("Quit Orvane from the tray ends the program", [&] {
    ASSERT_TRUE(j.tray_click("Quit Orvane").ok());
    std::optional<int> status;
    ASSERT_TRUE(wait_for(
        [&] {
          status = j.app().exited();
          return status.has_value();
        },
        30s));
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  });

  j.step("nothing the program made is left on the display", [&] {
    EXPECT_FALSE(any_window_of(pid));
    EXPECT_EQ(monitors(), monitors_before);
    EXPECT_TRUE(wait_for([&] { return !j.tray_shown(); }, 10s)) << "the tray item stayed";
  });

  j.step("the store is intact", [&] {
    const fs::path store = j.app().data() / "store.sqlite";
    ASSERT_TRUE(fs::exists(store));
    EXPECT_EQ(chomp(run_command("sqlite3 '" + store.string() + "' 'PRAGMA integrity_check'").out),
              "ok");
  });
}

// How many pixels of two pictures of one size differ (ImageMagick's compare); -1 when
// they cannot be compared.
long differing_pixels(const fs::path& a, const fs::path& b) {
  const auto r =
      run_command("compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1");
  try {
    return std::stol(r.out);
  } catch (...) {
    return -1;
  }
}

// The text of the first content item of a tool result, parsed as JSON.
orvane::json::Value tool_text(const orvane::json::Value& step) {
  const auto content = step.is_object() && step.contains("result") && step.at("result").is_object()
                           ? step.at("result").value("content", orvane::json::Value())
                           : orvane::json::Value();
  if (!content.is_array() || content.empty() || !content[0].is_object()) return {};
  auto parsed = orvane::json::parse(content[0].value("text", std::string()));
  return parsed.ok() ? *parsed : orvane::json::Value();
}

TEST(Journey, AnAgentConnectsWithTheOperatorsConsentAndSeesTheScreen) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  TestWindow window("Journey Window", "#3366cc", 200, 150);
  ASSERT_TRUE(wait_for([&] { return window.shown(); }, 20s));
  j.start({}, {{"ORVANE_PORT", "0"}});

  std::string endpoint;
  j.step("the agent endpoint is announced in the data folder", [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    ASSERT_TRUE(wait_for([&] { return fs::exists(announced); }, 60s));
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    ASSERT_TRUE(parsed.ok());
    endpoint = member_text(*parsed, "url");
    ASSERT_FALSE(endpoint.empty());
    if (endpoint.back() != '/') endpoint += '/';
    endpoint += "mcp";
  });

  const std::string steps = R"([{"call": "capture_screenshot", "arguments": {}},
      {"call": "list_sources", "arguments": {"include": "windows"}}])";
  orvane::testkit::Background agent(
      "node " +
          orvane::testkit::shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/agent_oauth.mjs") +
          " " + orvane::testkit::shell_quoted(ORVANE_AGENT_SDK) + " " +
          orvane::testkit::shell_quoted(endpoint) + " " + orvane::testkit::shell_quoted(steps),
      j.app().home().parent_path() / (j.app().home().filename().string() + "-agent.json"));

  j.step("the operator allows the agent on the Settings page", [&] {
    const auto pressed = j.press("push button:Allow for this session");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree();
  });

  orvane::json::Value seen;
  j.step("the agent is authorized and lists the tools", [&] {
    ASSERT_TRUE(wait_for([&] { return agent.done(); }, 90s));
    auto parsed = orvane::json::parse(agent.out());
    ASSERT_TRUE(parsed.ok()) << agent.out();
    seen = *parsed;
    ASSERT_FALSE(seen.contains("failure")) << agent.out();
    EXPECT_TRUE(seen.value("authorized", false));
    const std::string tools = seen["tools"].dump();
    EXPECT_NE(tools.find("capture_screenshot"), std::string::npos) << tools;
    EXPECT_NE(tools.find("list_sources"), std::string::npos) << tools;
  });

  j.step("the screenshot the agent took matches the screen", [&] {
    const auto answer = tool_text(seen["steps"][0]);
    const fs::path shot = member_text(
        answer.is_object() ? answer.value("artifact", orvane::json::Value()) : answer, "hostPath");
    ASSERT_TRUE(fs::exists(shot)) << seen["steps"][0].dump();
    const fs::path screen = j.app().home() / "screen.png";
    ASSERT_TRUE(run_command("import -window root '" + screen.string() + "'").ok());
    const long differ = differing_pixels(shot, screen);
    ASSERT_GE(differ, 0);
    // The same screen: only what moved between the two grabs (the prompt going away) differs.
    EXPECT_LT(differ, 1920L * 1080L / 20) << differ;
  });

  j.step("the agent's window list names the test window", [&] {
    const std::string listed = tool_text(seen["steps"][1]).dump();
    EXPECT_NE(listed.find("Journey Window"), std::string::npos) << listed;
  });
}

// The PNG files directly in `folder`.
std::vector<fs::path> pictures_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".png") out.push_back(e.path());
  }
  return out;
}

TEST(Journey, AStillCaptureIsTakenMarkedWithAnArrowAndSaved) {
  // The captured area, 400 x 200 from (area_x, area_y): bare desktop in the middle of a free
  // box of the screen, away from every window and the pointer before the crop window comes up.
  int area_x = 0, area_y = 0;
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  // A desktop session's home has its Downloads folder.
  fs::create_directories(j.app().home() / "Downloads");
  j.start();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { put_settings_away(j); });

  j.step("the leader chord brings up the crop window", [&] {
    const auto area =
        orvane::journeys::free_box({orvane::journeys::around_the_pointer(40)}, 400, 200);
    ASSERT_TRUE(area) << "no bare desktop on the screen to capture";
    area_x = area->x + (area->width - 400) / 2;
    area_y = area->y + (area->height - 200) / 2;
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
  });

  fs::path saved;
  j.step("a dragged region lands in the library as the screen showed it", [&] {
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(
        Journey::drag_motion(area_x, area_y, area_x + 400, area_y + 200)));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }));
    saved = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    const auto manifest =
        orvane::json::parse(orvane::testkit::file_text(saved.parent_path() / "manifest.json"));
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(member_text(*manifest, "schema"), "orvane/capture@1");
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, 400u);
    ASSERT_EQ(picture->height, 200u);
    int wrong = 0;
    std::string first_wrong;
    for (int y = 0; y < 200; y += 7) {
      for (int x = 0; x < 400; x += 7) {
        if (is_desktop(*picture, x, y, area_x, area_y)) continue;
        if (wrong++ == 0) {
          const std::uint8_t* px = &picture->pixels[(std::size_t(y) * picture->width + x) * 4];
          first_wrong = "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                        std::to_string(px[0]) + " " + std::to_string(px[1]) + " " +
                        std::to_string(px[2]);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first_wrong << "; windows shown: "
                        << run_command(
                               "xdotool search --onlyvisible --name . getwindowname %@ "
                               "2>/dev/null")
                               .out;
    EXPECT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }));
  });

  // The capture's title as the HUD's group of its actions names it ("Actions for <title>").
  std::string open_button;
  j.step("the captures HUD lists the capture", [&] {
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    open_button = "Open " + title;
  });

  const fs::path downloads = j.app().home() / "Downloads";
  j.step("Save on the captures HUD copies the capture into Downloads", [&] {
    const std::string title = open_button.substr(std::string("Open ").size());
    ASSERT_TRUE(j.press("push button:Save " + title).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return pictures_in(downloads).size() == 1; }, 20s));
    EXPECT_EQ(orvane::testkit::file_text(pictures_in(downloads).front()),
              orvane::testkit::file_text(saved));
  });

  j.step("Open on the HUD shows the capture in the editor", [&] {
    ASSERT_TRUE(j.press("push button:" + open_button).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !shown_windows(j.pid(), "^Orvane Editor").empty(); }, 30s));
  });

  std::optional<orvane::testkit::ScreenBox> surface;
  j.step("the arrow tool draws across the editor's surface", [&] {
    ASSERT_TRUE(j.press("toggle button:Arrow").ok()) << j.accessible_tree();
    ASSERT_TRUE((surface = j.extents("Drawing surface")).has_value()) << j.accessible_tree();
    ASSERT_GT(surface->width, 100);
    // The editor shows the whole frame the capture was cut from; the capture is the area
    // dragged over it.
    const auto at = [&](double fx, double fy) {
      return std::pair<int, int>{surface->x + int(surface->width * fx / 1920.0),
                                 surface->y + int(surface->height * fy / 1080.0)};
    };
    const auto [x0, y0] = at(area_x + 100, area_y + 100);
    const auto [x1, y1] = at(area_x + 300, area_y + 100);
    ASSERT_TRUE(j.drag(x0, y0, x1, y1, 20).ok());
  });

  j.step("the editor shows the program's picture of the edit, arrow included, beside it", [&] {
    std::optional<orvane::testkit::ScreenBox> box;
    ASSERT_TRUE(wait_for(
        [&] { return (box = j.extents("Preview of the saved capture")).has_value(); }, 30s))
        << j.accessible_tree();
    // The arrow's red, drawn by the program into its picture.
    const fs::path shot = j.app().home() / "editor.png";
    int red = 0;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!run_command("import -window root '" + shot.string() + "'").ok()) return false;
          const auto screen = picture_at(shot);
          if (!screen) return false;
          red = 0;
          for (int y = std::max(0, box->y); y < std::min<int>(screen->height, box->y + box->height);
               ++y) {
            for (int x = std::max(0, box->x); x < std::min<int>(screen->width, box->x + box->width);
                 ++x) {
              const std::uint8_t* px = &screen->pixels[(std::size_t(y) * screen->width + x) * 4];
              if (px[0] > 150 && px[1] < 70 && px[2] < 90) ++red;
            }
          }
          return red > 5;
        },
        30s))
        << "red pixels in the preview: " << red << "\n"
        << j.accessible_tree();
  });

  j.step("Save rewrites the picture along the arrow and nowhere else", [&] {
    const auto before = fs::last_write_time(saved);
    ASSERT_TRUE(j.press("push button:Save").ok());
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(saved) != before; }, 30s));
    const auto picture = picture_at(saved);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->width, 400u);
    ASSERT_EQ(picture->height, 200u);
    // The arrow runs along the middle row from a quarter to three quarters of the width.
    int on_arrow = 0, elsewhere = 0;
    for (int y = 0; y < 200; y += 3) {
      for (int x = 0; x < 400; x += 3) {
        if (is_desktop(*picture, x, y, area_x, area_y)) continue;
        const bool near = y > 100 - 40 && y < 100 + 40 && x > 100 - 40 && x < 300 + 40;
        (near ? on_arrow : elsewhere) += 1;
      }
    }
    EXPECT_GT(on_arrow, 10);
    EXPECT_EQ(elsewhere, 0);
  });

  j.step("the leader chord and L capture the last area again", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("ctrl+shift+space");
          j.keys("l");
          return wait_for(
              [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 2; },
              3s);
        },
        30s));
    for (const auto& p : orvane::testkit::saved_capture_pictures(j.app().home())) {
      if (p == saved) continue;
      const auto again = picture_at(p);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->width, 400u);
      EXPECT_EQ(again->height, 200u);
    }
  });

  j.step("Ctrl+D in the crop window downloads the capture", [&] {
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("ctrl+d");
          return wait_for([&] { return pictures_in(downloads).size() == 2; }, 3s);
        },
        30s));
    EXPECT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }));
  });

  j.step("the whole display captured with Return opens in the editor with its tools", [&] {
    // The editor of the first capture is closed first.
    ASSERT_TRUE(j.press("push button:Close").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return shown_windows(j.pid(), "^Orvane Editor").empty(); }, 20s));
    const std::string listed = j.names("Actions for ").out;
    const std::size_t before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    // On the desktop, where no window is under the pointer.
    run_command("xdotool mousemove " + orvane::journeys::empty_screen_point());
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return"));
    ASSERT_TRUE(wait_for([&] {
      return orvane::testkit::saved_capture_pictures(j.app().home()).size() == before + 1;
    }));
    // The new card's title: the one the HUD did not list before.
    std::string title;
    ASSERT_TRUE(wait_for(
        [&] {
          std::istringstream names(j.names("Actions for ").out);
          for (std::string line; std::getline(names, line);) {
            if (!line.empty() && listed.find(line) == std::string::npos) {
              title = line.substr(std::string("Actions for ").size());
              return true;
            }
          }
          return false;
        },
        20s))
        << j.names("Actions for ").out;
    const auto open = j.extents("push button:Open " + title);
    ASSERT_TRUE(open) << j.accessible_tree();
    // One click on Open opens the editor.
    (void)j.click_over(open->x + open->width / 2, open->y + open->height / 2, "Orvane HUD");
    ASSERT_TRUE(wait_for([&] { return !shown_windows(j.pid(), "^Orvane Editor").empty(); }, 20s))
        << j.accessible_tree();
    // The toolbar is on the screen, and its Rectangle takes a click.
    ASSERT_TRUE(
        wait_for([&] { return j.extents("Editor > toggle button:Rectangle").has_value(); }, 30s))
        << j.accessible_tree("Orvane Editor");
    (void)orvane::journeys::click_middle_of(j, "Editor > toggle button:Rectangle");
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("Editor > toggle button:Rectangle").out) == "on"; }, 10s))
        << j.accessible_tree("Orvane Editor");
  });

  j.step("no overlay scene request waited out its time", [&] {
    EXPECT_EQ(j.app().log().find("did not answer its scene request in time"), std::string::npos);
  });
}

// The box the drawing palette's controls take on the screen: from its tools to Drawing off;
// none while they are not shown.
std::optional<orvane::testkit::ScreenBox> palette_box(Journey& j) {
  std::optional<orvane::testkit::ScreenBox> out;
  for (const char* name : {"toggle button:Pen", "push button:Undo", "push button:Drawing off"}) {
    const auto b = j.extents(name);
    if (!b || b->width <= 0 || b->height <= 0) return std::nullopt;
    if (!out) {
      out = b;
      continue;
    }
    const int x1 = std::max(out->x + out->width, b->x + b->width);
    const int y1 = std::max(out->y + out->height, b->y + b->height);
    out->x = std::min(out->x, b->x), out->y = std::min(out->y, b->y);
    out->width = x1 - out->x, out->height = y1 - out->y;
  }
  return out;
}

// The screen's pixels in `box`; none when they could not be read.
std::optional<orvane::pixels::RgbaPicture> screen_in(const orvane::testkit::ScreenBox& box) {
  const fs::path png =
      fs::temp_directory_path() / ("journey-palette-" + std::to_string(::getpid()) + ".png");
  auto shot = orvane::journeys::screen_box(box, png);
  fs::remove(png);
  return shot;
}

// Of the sampled points where `shown` (the screen in the palette's box while it was up) shows
// the palette itself, neither the desktop nor a compositor's black, how many the screen in
// the same box shows as they were (second), and how many there are (first).
std::pair<int, int> palette_points(const orvane::pixels::RgbaPicture& shown,
                                   const orvane::testkit::ScreenBox& box) {
  const auto now = screen_in(box);
  if (!now || now->width != shown.width || now->height != shown.height) return {0, -1};
  int palette = 0, left = 0;
  for (int y = 0; y < int(shown.height); y += 4) {
    for (int x = 0; x < int(shown.width); x += 4) {
      const std::size_t at = (std::size_t(y) * shown.width + x) * 4;
      const std::uint8_t* p = &shown.pixels[at];
      if (is_desktop(shown, x, y, box.x, box.y) || std::max({p[0], p[1], p[2]}) < 12) continue;
      ++palette;
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(now->pixels[at + c]) - int(p[c])));
      left += d <= 6 ? 1 : 0;
    }
  }
  return {palette, left};
}

// The palette shown in `box` is gone from the screen within 10 s: at most a few of its points
// (the pointer's, say) still show as they did.
void palette_goes(const orvane::pixels::RgbaPicture& shown, const orvane::testkit::ScreenBox& box) {
  std::pair<int, int> points;
  EXPECT_TRUE(wait_for(
      [&] {
        points = palette_points(shown, box);
        return points.second >= 0 && points.second * 50 <= points.first;
      },
      10s))
      << points.second << " of the palette's " << points.first << " points still shown at "
      << box.x << "," << box.y << " " << box.width << "x" << box.height;
}

TEST(Journey, HostDrawingDrawsLetsClicksThroughWhenOffAndComesBackAfterARestart) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  TestWindow window("Journey Window", "#3366cc", 1300, 150, 30, 8);
  ASSERT_TRUE(wait_for([&] { return window.shown(); }, 20s));
  j.start();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { put_settings_away(j); });

  j.step("the tray's Draw turns drawing on", [&] { turn_drawing_on_from_tray(j); });

  j.step("the drawing shortcut chooses the pen", [&] { choose_pen_by_shortcut(j); });

  j.step("a stroke dragged across the screen shows on it", [&] {
    ASSERT_EQ(marked_points(800, 400, 800), 0);
    // A stroke the web view cancels on a loaded machine is drawn again, as its user would.
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(300, 800, 900, 800, 24).ok()) return false;
          return wait_for([&] { return chomp(j.enabled("push button:Undo").out) == "on"; }, 20s);
        },
        90s, 100ms))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return marked_points(800, 400, 800) >= 30; }, 20s))
        << marked_points(800, 400, 800);
  });

  j.step("Save drawing on the controls keeps the drawing in the drawings folder", [&] {
    ASSERT_TRUE(j.press("Save drawing").ok()) << j.accessible_tree();
    const fs::path saved = j.app().data() / "drawings" / "saved";
    ASSERT_TRUE(wait_for(
        [&] {
          std::error_code ec;
          return fs::is_directory(saved, ec) && !fs::is_empty(saved, ec);
        },
        20s))
        << run_command("find '" + j.app().data().string() + "/drawings'").out;
  });

  j.step("Drawing off takes the palette off the screen and lets a click through", [&] {
    const auto palette = palette_box(j);
    ASSERT_TRUE(palette) << j.accessible_tree();
    const auto shown = screen_in(*palette);
    ASSERT_TRUE(shown);
    ASSERT_GT(palette_points(*shown, *palette).first, 50);
    const auto off = j.extents("push button:Drawing off");
    ASSERT_TRUE(off) << j.accessible_tree();
    ASSERT_TRUE(
        j.click_over(off->x + off->width / 2, off->y + off->height / 2, "Orvane HUD").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
    palette_goes(*shown, *palette);
    ASSERT_TRUE(wait_for(
        [&] {
          // In the middle of the window as the screen shows it.
          if (const auto at = orvane::journeys::xwininfo_box("Journey Window"))
            j.click_at(at->x + at->width / 2, at->y + at->height / 2);
          return chomp(run_command("xdotool getactivewindow getwindowname 2>/dev/null").out) ==
                 "Journey Window";
        },
        20s));
  });

  j.step("after a restart the autosaved ink comes back", [&] {
    j.stop();
    j.start();
    put_settings_away(j);
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 30s));
    ASSERT_TRUE(j.tray_click("Draw").ok());
    ASSERT_TRUE(wait_for([&] { return marked_points(800, 400, 800) >= 30; }, 90s))
        << marked_points(800, 400, 800);
  });

  j.step("the tray's Draw off takes the palette off the screen", [&] {
    std::optional<orvane::testkit::ScreenBox> palette;
    std::optional<orvane::pixels::RgbaPicture> shown;
    ASSERT_TRUE(wait_for(
        [&] {
          return (palette = palette_box(j)) && (shown = screen_in(*palette)) &&
                 palette_points(*shown, *palette).first > 50;
        },
        20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.tray_click("Draw").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
    palette_goes(*shown, *palette);
  });

  j.step("no overlay question waited out its time", [&] {
    EXPECT_EQ(j.app().log().find("did not return a document in time"), std::string::npos);
    EXPECT_EQ(j.app().log().find("did not answer its scene request in time"), std::string::npos);
  });
}

TEST(Journey, ADevicePairsWithTheCodeOnTheSettingsPageAndPlaysTheSharedDisplay) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  TestWindow window("Journey Window", "#3366cc", 200, 150);
  ASSERT_TRUE(wait_for([&] { return window.shown(); }, 20s));
  // The web client's folder, as the program serves it: here the viewer a device opens.
  const fs::path client = orvane::journeys::viewer_page_folder(j);
  j.start({}, {{"ORVANE_PORT", "0"},
               {"ORVANE_CLIENT_DIR", client.string()},
               {"ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1"}});

  std::uint16_t port = 0;
  j.step("the session server listens",
         [&] { ASSERT_TRUE(wait_for([&] { return (port = session_port(j)) != 0; }, 60s)); });

  j.step("the operator shares the display on the Settings page", [&] { share_a_display(j); });

  std::string code;
  j.step("the operator reads the pairing code off the page", [&] { code = read_pairing_code(j); });

  orvane::testkit::TempDir profile{"orvane-journey-viewer"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/remote_viewer.html?code=" + code +
                          "&x=350&y=250&width=1920&height=1080";
  orvane::testkit::Background viewer(
      "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
          orvane::testkit::shell_quoted(profile.path().string()) +
          " --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns"
          " --autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 " +
          orvane::testkit::shell_quoted(url) + " 2>&1",
      profile.path().parent_path() / (profile.path().filename().string() + ".log"));

  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << viewer.out();
  });

  j.step("the device plays the display and sees the test window's colour", [&] {
    std::optional<orvane::json::Value> seen;
    ASSERT_TRUE(wait_for([&] { return (seen = viewer_result(viewer.out())).has_value(); }, 120s))
        << viewer.out();
    ASSERT_EQ(member_text(*seen, "auth"), "admitted") << seen->dump();
    EXPECT_EQ(member_text(*seen, "selected").rfind("display:", 0), 0u) << seen->dump();
    EXPECT_GE(seen->value("frames", 0), 30) << seen->dump();
    ASSERT_TRUE(seen->contains("colour")) << seen->dump();
    const auto& c = seen->at("colour");
    EXPECT_NEAR(c[0].get<int>(), 0x33, 24) << seen->dump();
    EXPECT_NEAR(c[1].get<int>(), 0x66, 24) << seen->dump();
    EXPECT_NEAR(c[2].get<int>(), 0xcc, 24) << seen->dump();
  });
  fs::remove_all(client);
}

}  // namespace
