// A recording's side tracks from the outside: with the keys track switched on on the
// Settings page, a GTK window holding a password is recorded while xdotool moves the
// pointer, clicks, double-clicks, scrolls three notches, types "hello" and presses Ctrl+S.
// The saved capture lists its tracks in byte order with their schemas; the mouse events
// hold the double click and one three-notch scroll, the keys the five letters without
// their keys and Ctrl+S with its, and the UI samples name the window but never the
// password.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::testkit::Background;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;
namespace json = orvane::json;

constexpr const char* kPassword = "tr4ck-secret-77";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sidecar of the one saved recording under the fresh home; empty until it is there.
fs::path saved_sidecar(const fs::path& home) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.ends_with(".annot.json") && p.find("/captures/") != std::string::npos &&
        p.find("/.pending/") == std::string::npos && p.find("/.sources/") == std::string::npos)
      return it->path();
  }
  return {};
}

void xdotool(const std::string& args) {
  const auto r = run_command("xdotool " + args + " 2>&1");
  ASSERT_TRUE(r.ok()) << args << ": " << r.out;
}

TEST(Journey, ARecordingWithTheKeysTrackOnKeepsClicksWheelKeysAndTheWindowsInItsTracks) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});

  j.step("the operator turns screen recording and its keys track on", [&] {
    turn_screen_recording_on(j);
    ASSERT_TRUE(j.press("check box:Record key presses").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::chomp(j.checked("check box:Record key presses").out) == "on";
        },
        20s));
  });

  j.step("the operator records the display", [&] { start_recording_until(j, R"(\d+)"); });

  // A GTK window in front, its standard input held open while the journey lasts.
  const fs::path out =
      j.app().home().parent_path() / (j.app().home().filename().string() + "-window");
  Background window("sleep 600 | " + std::string(ORVANE_SHOT_TEST_WINDOW) + " " + kPassword, out);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  j.step("a GTK window is shown and used with the mouse and the keyboard", [&] {
    ASSERT_TRUE(wait_for([&] { return window.out().starts_with("ready "); }, 30s)) << window.out();
    unsigned long id = 0;
    ASSERT_EQ(std::sscanf(window.out().c_str(), "ready %lu %d %d %d %d", &id, &wx, &wy, &ww, &wh),
              5);
    const auto at = [&](int dx, int dy) {
      return std::to_string(wx + dx) + " " + std::to_string(wy + dy);
    };
    xdotool("mousemove " + at(40, 12) + " sleep 0.2 mousemove " + at(60, 14));
    xdotool("click 1");
    // Far enough from the single click that the double click counts on its own.
    xdotool("mousemove " + at(200, 14) + " click --repeat 2 --delay 80 1");
    xdotool("click --repeat 3 --delay 30 5");
    j.type("hello");
    xdotool("key ctrl+s");
  });

  j.step("the recording runs on until a UI walk has seen the window, then is stopped", [&] {
    // The first walk comes five seconds after the start; the status shows 15 s once it is
    // well past.
    ASSERT_TRUE(wait_for(
        [&] { return j.matching(R"(Recording Display \d+[^:]*: (1[5-9]|[2-9]\d)(\.\d+)? s, .*)").ok(); },
        90s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
    const auto saved = orvane::journeys::recording_saved(j);
    ASSERT_TRUE(saved.ok()) << saved.out << "\n" << j.accessible_tree();
  });

  j.step("the sidecar lists the tracks in byte order with their schemas", [&] {
    fs::path sidecar;
    ASSERT_TRUE(wait_for([&] { return !(sidecar = saved_sidecar(j.app().home())).empty(); }, 20s));
    const auto doc = json::parse(read_text(sidecar));
    ASSERT_TRUE(doc.ok()) << sidecar;
    const json::Value& tracks = (*doc)["tracks"];
    std::vector<std::string> names;
    for (const auto& [name, entry] : tracks.items()) {
      names.push_back(name);
      EXPECT_EQ(entry["schema"], "orvane/track." + name + "@1") << name;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << testing::PrintToString(names);
    for (const char* want :
         {"audio", "camera", "cursor", "keys", "mouse", "mouse_events", "ui", "unseen", "zoom"})
      EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

    const json::Value& events = tracks["mouse_events"]["events"];
    int doubles = 0, scrolls = 0;
    for (const auto& e : events) {
      if (e["kind"] == "down" && e.value("clicks", 0) == 2) ++doubles;
      if (e["kind"] == "scroll") {
        ++scrolls;
        EXPECT_EQ(e["ticks"], 3) << e.dump();
        EXPECT_EQ(e["dy"], 9) << e.dump();
      }
    }
    EXPECT_EQ(doubles, 1) << events.dump();
    EXPECT_EQ(scrolls, 1) << events.dump();

    const fs::path dir = sidecar.parent_path();
    ASSERT_EQ(tracks["keys"]["storage"], "file");
    const auto keys = json::parse(read_text(dir / tracks["keys"]["file"].get<std::string>()));
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ((*keys)["naming"], "commands");
    int keyless = 0, chord = 0;
    for (const auto& e : (*keys)["events"]) {
      if (e["kind"] == "down" && !e.contains("key") && !e.contains("mods")) ++keyless;
      json::Value bare = e;
      bare.erase("at_secs");
      if (json::write(bare) == R"({"kind":"down","key":"s","code":83,"mods":["ctrl"]})") ++chord;
    }
    EXPECT_EQ(keyless, 5) << (*keys)["events"].dump();
    EXPECT_EQ(chord, 1) << (*keys)["events"].dump();

    ASSERT_EQ(tracks["ui"]["storage"], "file");
    const std::string ui = read_text(dir / tracks["ui"]["file"].get<std::string>());
    EXPECT_NE(ui.find("\"title\":\"Shot test\""), std::string::npos) << ui.substr(0, 2000);
    EXPECT_EQ(ui.find(kPassword), std::string::npos);
    const auto ui_doc = json::parse(ui);
    ASSERT_TRUE(ui_doc.ok());
    EXPECT_EQ((*ui_doc)["engine"], "atspi");
  });
}

}  // namespace
