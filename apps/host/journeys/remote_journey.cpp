// A device that reaches this computer over the client protocol: paired with the code on
// the Settings page and let in there while nothing is shared, it is said to see no screen on
// the Devices list and in its permissions, and its pointer is refused; once the operator
// clicks Share all screens its pointer lands where it asks, and it types into another application's
// window, runs a command in a terminal of its own and follows what the operator draws on the
// screen. No page names the display it views by its id. Once the operator has disconnected it, the
// Devices list says when it was last seen, to the minute.
//
// A viewer in a browser of a screen where nothing moves sees each change on it within half a
// second; its browser killed, as a closed laptop goes, its row on the Devices list reads away
// within seconds, the tray counts it away and the program stops encoding for it (and lets go
// of its peer once it has heard nothing from it for a few seconds); the same browser started
// again within the grace resumes the session and plays the screen again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "remote_device.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::Device;
using orvane::journeys::member_text;
using orvane::journeys::TestWindow;
using orvane::journeys::viewer_result;
using orvane::json::Value;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// Whether a state push of the host ("input-state", ...) says the resource is on.
bool switched_on(const Value& m) {
  return m.is_object() && m.value("enabled", false);
}

// Whether the drawing operations hold a stroke along the screen's row y from x0 to x1 (in
// pixels of a display `width` pixels wide; a drawing is 1000 units across its display).
bool holds_stroke(const Value& ops, double width, double y, double x0, double x1) {
  if (!ops.is_array() || width <= 0) return false;
  const double unit = 1000.0 / width;
  y *= unit;
  x0 *= unit;
  x1 *= unit;
  for (const auto& op : ops) {
    if (!op.is_object() || !op.contains("fields") || !op.at("fields").is_object()) continue;
    const auto& fields = op.at("fields");
    if (member_text(fields, "type") != "stroke" || !fields.contains("geometry")) continue;
    const auto points = fields.at("geometry").value("points", Value());
    if (!points.is_array() || points.empty()) continue;
    double lo = 1e9, hi = -1e9;
    bool on_row = true;
    for (const auto& p : points) {
      const double x = p.value("x", 0.0), py = p.value("y", 0.0);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
      on_row = on_row && std::abs(py - y) < 10;
    }
    if (on_row && lo < x0 + 25 && hi > x1 - 25) return true;
  }
  return false;
}

// `text` as a terminal shows it: without its control sequences (ESC [ ... up to a final
// letter) and control characters.
std::string without_controls(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      continue;
    }
    if (c >= 0x20 || c == '\t') out += char(c);
  }
  return out;
}

// Whether a line of `shown` is "journey-" and the number the shell chose: the shell's own
// answer (the command line itself shows "$RANDOM").
bool echoed_a_number(const std::string& shown) {
  // Whole lines only: the last one may still be arriving.
  for (std::size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = without_controls(shown.substr(at, end - at));
    if (line.rfind("journey-", 0) != 0 || line.size() == 8) continue;
    if (line.find_first_not_of("0123456789", 8) == std::string::npos) return true;
  }
  return false;
}

TEST(Journey, APairedDeviceTypesIntoAWindowRunsACommandAndFollowsTheHostsDrawing) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir folder{"orvane-journey-remote"};
  const fs::path typed = folder / "entry-text";
  const std::string entry_title = "Journey Entry";
  orvane::testkit::Background entry(
      "exec /usr/bin/python3 " +
          shell_quoted((fs::path(ORVANE_JOURNEY_TOOLS) / "entry_window.py").string()) + " " +
          shell_quoted(entry_title) + " " + shell_quoted(typed.string()) + " 2>&1",
      folder / "entry-out");
  std::string entry_window;
  ASSERT_TRUE(wait_for(
      [&] {
        entry_window = orvane::journeys::window_titled(entry_title);
        return !entry_window.empty() && fs::exists(typed);
      },
      20s))
      << entry.out();
  j.start({}, {{"ORVANE_PORT", "0"}});

  std::uint16_t port = 0;
  j.step("the session server listens", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s));
  });

  j.step("the operator turns remote input, terminals and drawing on", [&] {
    for (const char* name : {"Remote input", "Terminals", "Drawing"}) {
      const std::string box = std::string("check box:") + name;
      ASSERT_TRUE(j.press(box).ok()) << name << "\n" << j.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s)) << name;
    }
  });

  std::string code;
  j.step("the operator reads the pairing code off the page",
         [&] { code = orvane::journeys::read_pairing_code(j); });

  Device device(folder.path(), port, code);

  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
  });

  j.step("with nothing shared, the page says the device sees no screen and its pointer is "
         "refused",
         [&] {
    ASSERT_TRUE(wait_for([&] { return device.admitted(); }, 30s)) << device.out();
    ASSERT_TRUE(wait_for([&] { return j.focus("push button:Open Sharing for Journey Device").ok(); },
                         30s))
        << j.accessible_tree();
    EXPECT_TRUE(j.matching("Sees no screen: nothing is shared.*").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Permissions of Journey Device").ok()) << j.accessible_tree();
    const std::string dialog = j.accessible_tree("Orvane Settings");
    const auto at = dialog.find("dialog 'Permissions of Journey Device'");
    ASSERT_NE(at, std::string::npos) << dialog;
    EXPECT_NE(dialog.find("comment 'What Journey Device sees'", at), std::string::npos) << dialog;
    device.command(R"(send {"type": "pointer-move", "x": 0.25, "y": 0.5})");
    ASSERT_TRUE(wait_for([&] { return device.refused(); }, 20s)) << device.out();
    // The dialog's Open Sharing closes it and brings the sharing card's switch to hand.
    ASSERT_TRUE(j.press("push button:Open Sharing").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.wait_gone("dialog:Permissions of Journey Device").ok()) << j.accessible_tree();
  });

  j.step("the operator clicks Share all screens", [&] {
    const std::string box = "check box:Share all screens";
    std::optional<orvane::testkit::ScreenBox> at;
    ASSERT_TRUE(wait_for([&] { return (at = j.extents(box)).has_value() && at->width > 0; }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.click_over(at->x + at->width / 2, at->y + at->height / 2, "Orvane Settings").ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s))
        << j.accessible_tree();
    EXPECT_TRUE(j.wait_gone("note:What Journey Device sees").ok()) << j.accessible_tree();
    EXPECT_EQ(orvane::journeys::times_logged(j, "refused: nothing is shared with it"), 1u) << j.log_tail(40);
  });

  std::string display;
  double width = 0, height = 0;  // the display's, in pixels
  j.step("the device is shown the display it chose", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          const auto areas = device.first("saved-areas");
          if (areas) display = member_text(*areas, "sourceId");
          return !display.empty();
        },
        30s))
        << device.out();
    EXPECT_EQ(display.rfind("display:", 0), 0u) << display;
    const auto offered =
        device
            .first("sources",
                   [&](const Value& m) {
                     for (const auto& s : m.value("sources", Value::array()))
                       if (member_text(s, "id") == display) return true;
                     return false;
                   })
            .value_or(Value::object());
    for (const auto& s : offered.value("sources", Value::array())) {
      if (member_text(s, "id") == display) {
        width = s.value("width", 0.0);
        height = s.value("height", 0.0);
      }
    }
    EXPECT_GT(width, 0) << device.out();
    ASSERT_TRUE(wait_for([&] { return device.first("input-state", switched_on).has_value(); }, 20s))
        << device.out();
  });

  j.step("the device's pointer lands where it asks", [&] {
    device.command(R"(send {"type": "pointer-move", "x": 0.25, "y": 0.5, "source": ")" + display +
                   R"("})");
    const std::string want = "x:" + std::to_string(int(width * 0.25)) + " y:" +
                             std::to_string(int(height * 0.5));
    std::string at;
    EXPECT_TRUE(wait_for(
        [&] {
          at = run_command("xdotool getmouselocation 2>&1").out;
          return at.rfind(want + " ", 0) == 0;
        },
        20s))
        << at << " wanted " << want << "\n"
        << device.out();
  });

  j.step("while the display is shown, no page names a source by its id", [&] {
    ASSERT_TRUE(j.matching("Screen shared: .+").ok()) << j.accessible_tree();
    const std::string tree = j.accessible_tree();
    std::smatch id;
    EXPECT_FALSE(std::regex_search(tree, id, std::regex(R"(display:\d+)")))
        << id.str() << " is shown in\n"
        << tree;
  });

  j.step("keys the device strikes reach the focused window", [&] {
    ASSERT_TRUE(orvane::journeys::bring_to_front(entry_window))
        << run_command("xdotool getactivewindow 2>&1").out;
    // Letters of both cases, a named key and a typed text.
    device.command("keys Journeyx");
    device.command(R"(send {"type": "key", "key": "Backspace"})");
    device.command("text -Typed 1");
    ASSERT_TRUE(
        wait_for([&] { return orvane::testkit::file_text(typed) == "Journey-Typed 1"; }, 20s))
        << "the window holds \"" << orvane::testkit::file_text(typed) << "\"\n"
        << device.out();
  });

  j.step("a terminal the device opens echoes a command once the operator allows it", [&] {
    device.command("run journey-tab echo journey-$RANDOM");
    const auto pressed = j.press("push button:Allow for this session");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
    std::string shown;
    ASSERT_TRUE(wait_for(
        [&] {
          shown.clear();
          for (const auto& m : device.received()) {
            if (member_text(m, "type") == "terminal-output" &&
                member_text(m, "tabId") == "journey-tab") {
              shown += member_text(m, "text");
            }
          }
          return echoed_a_number(shown);
        },
        30s))
        << "the terminal showed: " << shown << "\n"
        << device.out();
  });

  j.step("the tray's Draw and the drawing shortcut give the operator the pen", [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
    if (::testing::Test::HasFatalFailure()) return;
    orvane::journeys::choose_pen_by_shortcut(j);
  });

  j.step("a stroke the operator drags reaches the device as drawing operations", [&] {
    const auto stroke_sent = [&] {
      return device
          .first("draw-ops",
                 [&](const Value& m) {
                   return member_text(m, "source") == display &&
                          holds_stroke(m.value("ops", Value()), width, 800, 300, 900);
                 })
          .has_value();
    };
    // A stroke the web view cancels on a loaded machine is drawn again, as its user would.
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(300, 800, 900, 800, 24).ok()) return false;
          return wait_for(stroke_sent, 15s);
        },
        60s, 100ms))
        << device.out();
  });

  j.step("the device catching up on the drawing gets the whole stroke", [&] {
    const auto before = device.received().size();
    device.command("sync " + display);
    std::optional<Value> answer;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto all = device.received();
          for (auto i = before; i < all.size(); ++i) {
            if (member_text(all[i], "type") == "draw-ops" && all[i].value("base", -1) == 0 &&
                member_text(all[i], "source") == display) {
              answer = all[i];
              return true;
            }
          }
          return false;
        },
        20s))
        << device.out();
    EXPECT_TRUE(holds_stroke(answer->value("ops", Value()), width, 800, 300, 900))
        << answer->dump();
  });

  j.step("the operator disconnects the device; the Devices list says when it was last seen, "
         "to the minute",
         [&] {
    // The operator brings the device's row into view.
    ASSERT_TRUE(j.focus("push button:Disconnect Journey Device").ok()) << j.accessible_tree();
    // The row's text holds its controls too.
    ASSERT_TRUE(j.matching(".*Device · Connected.*").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Disconnect Journey Device").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return device.out().find(R"("device": "closed")") !=
                                      std::string::npos; },
                         30s))
        << device.out();
    // The time ends at the minute: no seconds or fractions follow it.
    const std::string seen =
        ".*Device · Last seen " + orvane::journeys::kPageTime + "([^\\d:.].*)?";
    ASSERT_TRUE(wait_for(
        [&] {
          (void)j.focus("entry:Name of Journey Device");
          return j.matching(seen).ok();
        },
        30s))
        << j.accessible_tree();
  });
}

// The colours a viewer page noted ("PAGE colour R,G,B MS"), with the page's clock of each.
struct NotedColour {
  int r = 0, g = 0, b = 0;
  long long ms = 0;
};
std::vector<NotedColour> noted_colours(const std::string& console) {
  std::vector<NotedColour> out;
  const std::regex line(R"(PAGE colour (\d+),(\d+),(\d+) (\d+))");
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it) {
    out.push_back(
        {std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoll((*it)[4])});
  }
  return out;
}

bool near_colour(const NotedColour& c, int r, int g, int b) {
  return std::abs(c.r - r) <= 32 && std::abs(c.g - g) <= 32 && std::abs(c.b - b) <= 32;
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Journey, AViewerOfAStillScreenSeesEachChangeAtOnceAndOneWhoseBrowserDiedIsAwayUntilItReturns) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  // A window the viewer looks at, and another, opened after it and so above it, that the user
  // moves over it and away again.
  TestWindow below("Journey Below", "#33cc66", 1300, 560, 40, 12);
  ASSERT_TRUE(wait_for([&] { return below.shown(); }, 20s));
  TestWindow mover("Journey Mover", "#cc3333", 1300, 120, 20, 6);
  ASSERT_TRUE(wait_for([&] { return mover.shown(); }, 20s));
  std::optional<orvane::testkit::ScreenBox> at;
  ASSERT_TRUE(wait_for(
      [&] { return (at = orvane::journeys::xwininfo_box("Journey Below")).has_value(); }, 20s));
  const int x = at->x + at->width / 2, y = at->y + at->height / 2;
  std::string mover_id;
  ASSERT_TRUE(wait_for(
      [&] {
        mover_id =
            run_command("xdotool search --onlyvisible --name '^Journey Mover$' 2>/dev/null").out;
        mover_id = mover_id.substr(0, mover_id.find('\n'));
        return !mover_id.empty();
      },
      20s));
  // The web client's folder, as the program serves it: here the viewer a device opens.
  const fs::path client = orvane::journeys::viewer_page_folder(j);
  j.start({}, {{"ORVANE_PORT", "0"},
               {"ORVANE_CLIENT_DIR", client.string()},
               {"ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1"}});

  std::uint16_t port = 0;
  j.step("the session server listens", [&] {
    ASSERT_TRUE(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s));
  });
  j.step("the operator shares the display on the Settings page",
         [&] { orvane::journeys::share_a_display(j); });
  std::string code;
  j.step("the operator reads the pairing code off the page",
         [&] { code = orvane::journeys::read_pairing_code(j); });

  // The viewer's browser, started again in the same profile as its user would start it.
  orvane::testkit::TempDir profile{"orvane-journey-viewer"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/remote_viewer.html?code=" + code + "&x=" + std::to_string(x) +
                          "&y=" + std::to_string(y) + "&width=1920&height=1080&watch=1&keep=1";
  const auto browser = [&](const std::string& log) {
    return std::make_unique<orvane::testkit::Background>(
        "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
            shell_quoted(profile.path().string()) +
            " --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns"
            " --autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 " +
            shell_quoted(url) + " 2>&1",
        profile.path().parent_path() / (profile.path().filename().string() + "-" + log + ".log"));
  };
  auto viewer = browser("first");

  j.step("the operator allows the device on the Settings page", [&] {
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << viewer->out();
  });

  j.step("the device plays the still display and sees the window it looks at", [&] {
    std::optional<Value> seen;
    ASSERT_TRUE(wait_for([&] { return (seen = viewer_result(viewer->out())).has_value(); }, 120s))
        << viewer->out();
    ASSERT_EQ(member_text(*seen, "auth"), "admitted") << seen->dump();
    ASSERT_TRUE(seen->contains("colour")) << seen->dump();
    const auto& c = seen->at("colour");
    EXPECT_NEAR(c[0].get<int>(), 0x33, 32) << seen->dump();
    EXPECT_NEAR(c[1].get<int>(), 0xcc, 32) << seen->dump();
    EXPECT_NEAR(c[2].get<int>(), 0x66, 32) << seen->dump();
  });

  j.step("each change of the still screen reaches the viewer within half a second", [&] {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      const bool over = round % 2 == 0;
      std::this_thread::sleep_for(2s);  // the screen stays as it is meanwhile
      const std::size_t before = noted_colours(viewer->out()).size();
      const long long moved = wall_ms();
      // The user drags the window over the one the viewer looks at, then away again.
      ASSERT_TRUE(run_command("xdotool windowmove " + mover_id + " " +
                              (over ? std::to_string(x - 60) + " " + std::to_string(y - 40)
                                    : std::string("1300 120")))
                      .ok());
      std::optional<NotedColour> shown;
      ASSERT_TRUE(wait_for(
          [&] {
            const auto all = noted_colours(viewer->out());
            for (std::size_t i = before; i < all.size(); ++i) {
              if (over ? near_colour(all[i], 0xcc, 0x33, 0x33)
                       : near_colour(all[i], 0x33, 0xcc, 0x66)) {
                shown = all[i];
                return true;
              }
            }
            return false;
          },
          10s))
          << viewer->out();
      std::fprintf(stderr, "the viewer saw change %d %lld ms after it\n", round, shown->ms - moved);
      EXPECT_LE(shown->ms - moved, 500)
          << "the viewer saw the change " << shown->ms - moved << " ms after it";
    }
  });

  j.step("while it plays, the device's row reads Connected", [&] {
    ASSERT_TRUE(j.focus("push button:Disconnect Journey Viewer").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(".*Device · Connected.*").ok()) << j.accessible_tree();
  });

  j.step("the viewer's browser dies: within 5 s its row reads away and nothing is encoded for it",
         [&] {
           const std::size_t paused_before =
               orvane::journeys::times_logged(j, "webrtc stream paused for ");
           const std::size_t stopped_before =
               orvane::journeys::times_logged(j, "shared encoder stopped for ");
           const auto died = std::chrono::steady_clock::now();
           viewer->kill_now();
           const std::string away = ".*Device · Away since " + orvane::journeys::kPageTime + ".*";
           ASSERT_TRUE(wait_for([&] { return j.matching(away, 1s).ok(); }, 20s))
               << j.accessible_tree();
           EXPECT_LE(std::chrono::steady_clock::now() - died, 5s);
           ASSERT_TRUE(wait_for(
               [&] {
                 return orvane::journeys::times_logged(j, "webrtc stream paused for ") >
                            paused_before &&
                        orvane::journeys::times_logged(j, "shared encoder stopped for ") >
                            stopped_before;
               },
               20s))
               << j.log_tail(60);
           EXPECT_LE(std::chrono::steady_clock::now() - died, 5s) << j.log_tail(60);
           // The tray and Activity say it is away, and the screen shared with nobody meanwhile.
           ASSERT_TRUE(wait_for(
               [&] {
                 const std::string labels = j.tray_labels().out;
                 return labels.find("1 device away") != std::string::npos &&
                        labels.find("Screen shared") == std::string::npos;
               },
               20s))
               << j.tray_labels().out;
           // Activity's list, further down the page, the same.
           std::string tree;
           EXPECT_TRUE(wait_for(
               [&] {
                 tree = j.accessible_tree();
                 return std::regex_search(tree,
                                          std::regex("list item 'Journey Viewer · Away since " +
                                                     orvane::journeys::kPageTime)) &&
                        tree.find("Screen shared: ") == std::string::npos;
               },
               20s))
               << tree;
         });

  std::unique_ptr<orvane::testkit::Background> again;
  j.step("the same browser started again within the grace plays the screen again", [&] {
    again = browser("again");
    std::optional<Value> seen;
    ASSERT_TRUE(wait_for([&] { return (seen = viewer_result(again->out())).has_value(); }, 120s))
        << again->out();
    EXPECT_TRUE(seen->value("resumed", false)) << seen->dump();
    EXPECT_GE(seen->value("frames", 0), 30) << seen->dump() << "\n" << again->out();
    EXPECT_GE(orvane::journeys::times_logged(j, "LAN session resumed on a reconnected socket"), 1u)
        << j.log_tail(60);
    // The dead browser's peer went on, or, when the browser took longer to come back than
    // a peer's other end may stay silent, it was let go while the session waited.
    EXPECT_GE(orvane::journeys::times_logged(j, "webrtc stream resumed for ") +
                  orvane::journeys::times_logged(
                      j, "the parked session's client left its peer connection; the peer is let go"),
              1u)
        << j.log_tail(60);
    // The stream offered again on the resume and the one the page negotiated again leave one
    // encoder and one capture of the display running for it, whichever of them came first.
    const auto running = [&](const std::string& what) {
      return static_cast<long>(orvane::journeys::times_logged(j, what + " started for ")) -
             static_cast<long>(orvane::journeys::times_logged(j, what + " stopped for "));
    };
    EXPECT_TRUE(wait_for(
        [&] { return running("shared encoder") == 1 && running("capture") == 1; }, 10s))
        << running("shared encoder") << " encoders and " << running("capture")
        << " captures running\n"
        << j.log_tail(60);
    ASSERT_TRUE(j.focus("push button:Disconnect Journey Viewer").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching(".*Device · Connected.*", 1s).ok(); }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return j.tray_labels().out.find("Screen shared, 1 device") != std::string::npos; },
        20s))
        << j.tray_labels().out;
  });
  fs::remove_all(client);
}

}  // namespace
