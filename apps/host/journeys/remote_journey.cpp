// A device that reaches this computer over the client protocol: paired with the code on
// the Settings page and let in there while nothing is shared, it is said to see no screen on
// the Devices list and in its permissions, and its pointer is refused; once the operator
// clicks Share all screens its pointer lands where it asks, and it types into another application's window, runs a
// command in a terminal of its own and follows what the operator draws on the screen. No
// page names the display it views by its id. Once the operator has disconnected it, the
// Devices list says when it was last seen, to the minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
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

}  // namespace
