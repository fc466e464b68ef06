// Screen recording from the Settings page: the operator turns the experiment on, records
// the display for a moment, stops, and the library holds an MP4 that ffprobe reads as one
// H.264 stream with frames in it. The Settings window answers every one of the window
// manager's pings, as a plain window does, also while a recording starts and stops. A recording the
// program's crash interrupted is a capture of the library after the next start, listed on the
// Settings page, and so is one whose program was killed just after Stop. Windows whose frames
// have odd sides, a GTK window and an xterm, record from the page's source list into files
// that decode whole at the even size the manifest gives, listed with their length.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "wm_pings.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::decoded_frames;
using orvane::journeys::monotonic_ms;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::journeys::video_streams;
using orvane::testkit::Background;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The recordings saved under the fresh home, one path a line.
std::string saved_recordings(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".mp4" && p.string().find("/.pending/") == std::string::npos &&
        p.string().find("/captures/") != std::string::npos)
      out += p.string() + "\n";
  }
  return out;
}

// The sidecar beside a saved recording: the capture's manifest.
fs::path sidecar_of(const fs::path& video) {
  fs::path p = video;
  p.replace_extension(".annot.json");
  return p;
}

// The take saved in the library since `before` (saved_recordings then) once its manifest is
// beside it and it decodes; "" until then.
std::string take_saved_since(const fs::path& home, const std::string& before) {
  std::string file;
  std::istringstream lines(saved_recordings(home));
  for (std::string line; std::getline(lines, line);)
    if (before.find(line) == std::string::npos && line.find("/.sources/") == std::string::npos)
      file = line;
  return !file.empty() && fs::exists(sidecar_of(file)) && decoded_frames(file) > 0 ? file : "";
}

// The width and height of a video's picture, as ffprobe prints them ("1920,1080\n").
std::string picture_size(const std::string& file) {
  return orvane::testkit::run_command(
             "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
             orvane::testkit::shell_quoted(file))
      .out;
}

// The window that holds the focus while the operator clicks the Settings page: another
// application's, out of the way in the display's corner.
constexpr const char* kElsewhere = "elsewhere-term";

// One real pointer click on a control the page shows, made while kElsewhere has the focus.
bool click_once(Journey& j, const std::string& name) {
  if (!wait_for([&] { return j.extents(name).has_value(); }, 20s)) return false;
  return j.click_control(name, kElsewhere).ok();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Journey, WindowsWithOddSidesRecordFromTheSourceListAtAnEvenSize) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);

  // A GTK window of 640 x 420 (642 x 445 in its frame) and an xterm of 100 x 30 cells
  // (606 x 419 in its frame), their standard input held open while the journey lasts.
  const fs::path home = j.app().home();
  const fs::path base = home.parent_path() / home.filename();
  Background gtk("sleep 600 | " + std::string(ORVANE_SHOT_TEST_WINDOW) + " secret 640 420",
                 base.string() + "-gtk");
  Background term("exec xterm -title 'Notes xterm' -geometry 100x30+700+420",
                  base.string() + "-xterm");

  for (const std::string title : {"Shot test", "Notes xterm"}) {
    std::string option;
    int w = 0, h = 0;
    j.step(title + " is listed among the sources with its size", [&] {
      ASSERT_TRUE(wait_for(
          [&] {
            option = orvane::testkit::chomp(j.names(title + " (window, ").out);
            option = option.substr(0, option.find('\n'));
            return std::sscanf(option.c_str() + std::min(option.size(), title.size()),
                               " (window, %d\xc3\x97%d)", &w, &h) == 2;
          },
          30s))
          << option << "\n" << j.accessible_tree();
      EXPECT_TRUE(w % 2 == 1 || h % 2 == 1) << option;
      std::printf("listed: %s\n", option.c_str());
    });
    const std::string before = saved_recordings(home);
    j.step("it is recorded for 4 s from the page", [&] {
      // The recording card's source list takes the new window in when it next reads the
      // sources, which a busy machine may do after another list of the page shows it.
      ASSERT_TRUE(
          wait_for([&] { return j.choose("combo box:Recording source", option).ok(); }, 30s))
          << j.accessible_tree();
      ASSERT_TRUE(wait_for(
          [&] { return orvane::testkit::chomp(j.enabled("push button:Start recording").out) == "on"; },
          30s));
      ASSERT_TRUE(click_once(j, "push button:Start recording")) << j.accessible_tree();
      orvane::testkit::CommandRun seen;
      ASSERT_TRUE(wait_for(
          [&] {
            return (seen = j.matching(R"(Recording [^:]*: ([4-9]|[1-9]\d)\.\d s, \d+ frames.*)"))
                .ok();
          },
          60s, 0ms))
          << j.matching("Recording.*").out << j.matching("Recording stopped.*").out << "\n"
          << j.accessible_tree();
      ASSERT_TRUE(click_once(j, "push button:Stop recording")) << j.accessible_tree();
      ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    });
    j.step("its file decodes whole at the even size, listed with its length", [&] {
      std::string file;
      ASSERT_TRUE(wait_for(
          [&] {
            const std::string all = saved_recordings(home);
            std::istringstream lines(all);
            for (std::string line; std::getline(lines, line);)
              if (before.find(line) == std::string::npos && line.find("/.sources/") == std::string::npos)
                file = line;
            return !file.empty() && fs::exists(sidecar_of(file));
          },
          30s))
          << saved_recordings(home);
      const auto q = orvane::testkit::shell_quoted(file);
      EXPECT_EQ(orvane::testkit::run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                             "stream=width,height -of csv=p=0 " + q)
                    .out,
                std::to_string(w + w % 2) + "," + std::to_string(h + h % 2) + "\n")
          << file;
      EXPECT_EQ(orvane::testkit::run_command("ffmpeg -v error -i " + q + " -f null - 2>&1").out, "")
          << file;
      EXPECT_GT(decoded_frames(file), 30) << file;
      const double plays = std::atof(
          orvane::testkit::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                       q)
              .out.c_str());
      EXPECT_GE(plays, 3.5) << file;
      const auto doc = orvane::json::parse(read_all(sidecar_of(file)));
      ASSERT_TRUE(doc.ok()) << read_all(sidecar_of(file));
      const auto& media = (*doc)["media"];
      ASSERT_TRUE(media["duration_secs"].is_number()) << read_all(sidecar_of(file));
      EXPECT_NEAR(media["duration_secs"].get<double>(), plays, 0.1) << read_all(sidecar_of(file));
      std::printf("%s: the file plays %.2f s, listed %.2f s\n", file.c_str(), plays,
                  media["duration_secs"].get<double>());
    });
  }
}

// The chord's R arms a recording in the crop window: a drag then records that area, Enter the
// display; the controls HUD ends each take. Pressed once each, 0.2 s or 1 s apart, the chord
// and R have Enter record the display, the take running within 5 s, and while the crop window
// waits the Captures panel's part of the screen is not black.
TEST(Journey, TheChordsRRecordsADraggedAreaAndEnterTheDisplay) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  // A desktop of a colour, also where a compositing manager paints it: the takes' pictures on
  // the Captures panel, and the desktop under it, are not black.
  ASSERT_TRUE(orvane::testkit::show_solid_background("#2e8b57"));
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });
  j.step("the Settings window is put away", [&] { orvane::journeys::put_settings_away(j); });
  const fs::path home = j.app().home();
  // The area the first take drags out; the crop window offers it again after that take.
  const orvane::testkit::ScreenBox dragged{600, 400, 401, 301};
  struct Take {
    const char* what;
    std::string act;
    std::string size;
  };
  for (const Take& t : {Take{"a drag", Journey::drag_motion(600, 400, 1001, 701), "400,300"},
                        Take{"Enter", "key Return", "1920,1080"}}) {
    const std::string before = saved_recordings(home);
    j.step(std::string("the chord, R and ") + t.what + " start a take", [&] {
      // The pointer rests away from the last take's area, on empty screen: the crop window
      // offers that area again, and Enter over it would take it rather than the display.
      (void)!std::system(
          ("xdotool mousemove " + orvane::journeys::empty_screen_point({dragged})).c_str());
      ASSERT_TRUE(orvane::journeys::leader_then(j, "r")) << j.log_tail(40);
      ASSERT_TRUE(orvane::testkit::act_on_crop_window(t.act)) << j.log_tail(40);
      // After its countdown the take runs; the controls HUD ends it.
      ASSERT_TRUE(wait_for([&] { return j.press("push button:End recording").ok(); }, 30s))
          << j.log_tail(40) << j.accessible_tree();
    });
    j.step(std::string("the take of ") + t.what + " is saved at its size", [&] {
      std::string file;
      ASSERT_TRUE(wait_for([&] { return !(file = take_saved_since(home, before)).empty(); }, 60s))
          << saved_recordings(home) << j.log_tail(40);
      EXPECT_EQ(picture_size(file), t.size + "\n") << file;
    });
  }

  // As a user presses them: the chord once, R once a moment later, Enter once on the crop
  // window; one click on the HUD's Stop. The captures of the takes above have the Captures
  // panel up.
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);
  std::optional<orvane::testkit::ScreenBox> panel;
  j.step("the Captures panel is on the screen", [&] {
    ASSERT_TRUE(wait_for([&] { return (panel = j.extents("landmark:Captures")).has_value(); }, 30s))
        << j.accessible_tree();
    panel->width = std::min(panel->width, 1920 - panel->x);
    panel->height = std::min(panel->height, 1080 - panel->y);
  });
  for (const auto after : {200ms, 1000ms}) {
    const std::string at = after == 200ms ? "0.2 s" : "1.0 s";
    const std::string before = saved_recordings(home);
    const auto stills = orvane::testkit::saved_capture_pictures(home).size();
    j.step("the chord, R " + at + " later and Enter on the crop window record the display", [&] {
      // Away from the first take's area, on empty screen, as above.
      (void)!std::system(
          ("xdotool mousemove " + orvane::journeys::empty_screen_point({dragged})).c_str());
      // The leader mode of the last chord is over.
      std::this_thread::sleep_for(1700ms);
      const auto chord = std::chrono::steady_clock::now();
      ASSERT_TRUE(j.keys("ctrl+shift+space").ok());
      std::this_thread::sleep_until(chord + after);
      ASSERT_TRUE(j.keys("r").ok());
      std::string crop;
      ASSERT_TRUE(
          wait_for([&] { return !(crop = orvane::testkit::visible_crop_window()).empty(); }, 20s))
          << j.log_tail(40);
      ASSERT_TRUE(wait_for([&] { return orvane::testkit::focused_window() == crop; }, 15s))
          << j.log_tail(40);
      // While the crop window waits, the panel's part of the screen shows the panel or the
      // frozen desktop under it, not black.
      for (const char* when : {"up", "waiting"}) {
        if (std::string(when) == "waiting") std::this_thread::sleep_for(500ms);
        const auto shot = orvane::journeys::screen_box(
            *panel, home.parent_path() / (home.filename().string() + "-panel-" + when + ".png"));
        ASSERT_TRUE(shot.has_value());
        std::size_t black = 0;
        for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4)
          black += shot->pixels[i] < 8 && shot->pixels[i + 1] < 8 && shot->pixels[i + 2] < 8;
        EXPECT_LT(black * 20, shot->pixels.size() / 4)
            << black << " of the panel's " << shot->pixels.size() / 4 << " pixels are black ("
            << when << ")";
      }
      ASSERT_TRUE(j.keys("Return").ok());
      const double enter = monotonic_ms();
      // The take runs (its HUD counts its time, the countdown over) within 5 s of Enter: the
      // HUD's line is followed from its countdown on, as a screen reader follows one line.
      const auto line =
          j.watch_text(R"(Recording \d+:\d\d.*)", R"(Recording (starts in \d+|\d+:\d\d).*)");
      ASSERT_EQ(line->read_line(30s), "ready") << j.log_tail(40) << j.accessible_tree("Orvane HUD");
      const std::string seen = line->read_line(30s);
      ASSERT_TRUE(seen.starts_with("seen ")) << seen << j.accessible_tree("Orvane HUD");
      const double took = (std::atof(seen.c_str() + 5) * 1000 - enter) / 1000;
      std::printf("R %s after the chord: recording %.1f s after Enter\n", at.c_str(), took);
      EXPECT_LT(took, 5.0);
      std::this_thread::sleep_for(1s);
      const auto stop = j.click_control("push button:End recording", kElsewhere);
      ASSERT_TRUE(stop.ok()) << stop.out << j.accessible_tree("Orvane HUD");
    });
    j.step("the take after R " + at + " is a recording of the display, not a still", [&] {
      std::string file;
      ASSERT_TRUE(wait_for([&] { return !(file = take_saved_since(home, before)).empty(); }, 60s))
          << saved_recordings(home) << j.log_tail(40);
      EXPECT_EQ(picture_size(file), "1920,1080\n") << file;
      EXPECT_EQ(orvane::testkit::saved_capture_pictures(home).size(), stills)
          << "a still was saved";
    });
  }
}

// The recording HUD's time of the take, "Recording 0:05" or "Paused 0:05", as the screen
// reader finds it; "" when it shows neither.
std::string hud_take_time(Journey& j) {
  return orvane::testkit::chomp(j.matching(R"((Recording|Paused) \d+:\d\d)", 0ms).out);
}

// Paused with one click on the recording HUD, the take says Paused there and on the Settings
// page, each with the time recorded so far, which stands while paused; resumed and stopped
// there, its file plays the time recorded, the pause left out.
TEST(Journey, APausedTakeSaysPausedOnTheHudAndThePageAndItsFileLeavesThePauseOut) {
  using Clock = std::chrono::steady_clock;
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);
  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });
  const fs::path home = j.app().home();
  const std::string before = saved_recordings(home);
  Clock::time_point started, paused, resumed, stopped;
  const auto click_hud = [&](const std::string& name) {
    ASSERT_TRUE(wait_for([&] { return j.extents(name).has_value(); }, 20s))
        << j.accessible_tree("Orvane HUD");
    const auto click = j.click_control(name, kElsewhere);
    ASSERT_TRUE(click.ok()) << click.out;
  };
  j.step("a take started on the Settings page runs 2 s, the HUD counting its time", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::chomp(j.enabled("push button:Start recording").out) == "on";
        },
        30s));
    ASSERT_TRUE(click_once(j, "push button:Start recording")) << j.accessible_tree();
    started = Clock::now();
    ASSERT_TRUE(wait_for([&] { return hud_take_time(j).rfind("Recording 0:0", 0) == 0; }, 30s, 0ms))
        << j.accessible_tree("Orvane HUD");
    std::this_thread::sleep_until(started + 2500ms);
  });
  j.step("one click on the HUD's Pause: the HUD and the page say Paused, the time standing", [&] {
    click_hud("push button:Pause recording");
    paused = Clock::now();
    std::string hud;
    ASSERT_TRUE(
        wait_for([&] { return (hud = hud_take_time(j)).rfind("Paused ", 0) == 0; }, 10s, 0ms))
        << hud << "\n"
        << j.accessible_tree("Orvane HUD");
    const std::string page = R"(Paused Display \d+[^:]*: [0-9.]+ s, .*)";
    ASSERT_TRUE(wait_for([&] { return j.matching(page, 0ms).ok(); }, 10s, 0ms))
        << j.matching("(Recording|Paused) Display.*").out;
    const std::string first = orvane::testkit::chomp(j.matching(page, 0ms).out);
    std::this_thread::sleep_until(paused + 3s);
    EXPECT_EQ(hud_take_time(j), hud) << "the HUD's time ran on while paused";
    const std::string later = orvane::testkit::chomp(j.matching(page, 0ms).out);
    EXPECT_EQ(later.substr(0, later.find(" s,")), first.substr(0, first.find(" s,")))
        << "the page's time ran on while paused";
    std::printf("paused: the HUD reads \"%s\", the page \"%s\"\n", hud.c_str(), later.c_str());
  });
  j.step("one click on Resume records again; 2 s later one click on the HUD's Stop", [&] {
    click_hud("push button:Resume recording");
    resumed = Clock::now();
    ASSERT_TRUE(wait_for([&] { return hud_take_time(j).rfind("Recording ", 0) == 0; }, 10s, 0ms))
        << j.accessible_tree("Orvane HUD");
    std::this_thread::sleep_until(resumed + 2s);
    click_hud("push button:End recording");
    stopped = Clock::now();
  });
  j.step("its file plays the time recorded, without the pause", [&] {
    std::string file;
    ASSERT_TRUE(wait_for([&] { return !(file = take_saved_since(home, before)).empty(); }, 60s))
        << saved_recordings(home) << j.log_tail(40);
    const auto q = orvane::testkit::shell_quoted(file);
    EXPECT_EQ(orvane::testkit::run_command("ffmpeg -v error -i " + q + " -f null - 2>&1").out, "")
        << file;
    const double plays =
        std::atof(orvane::testkit::run_command(
                      "ffprobe -v error -show_entries format=duration -of csv=p=0 " + q)
                      .out.c_str());
    const double decoded = decoded_frames(file) / 30.0;
    const auto secs = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const double recorded = secs(paused - started) + secs(stopped - resumed);
    const double pause = secs(resumed - paused);
    std::printf(
        "%s: plays %.2f s, %.2f s decoded at 30 fps; %.2f s recorded around a %.2f s pause\n",
        file.c_str(), plays, decoded, recorded, pause);
    // Recorded at most from the click on Start to that on Stop, less the pause; the take
    // starts a moment after its click.
    EXPECT_LT(plays, recorded + 0.5);
    EXPECT_GT(plays, recorded - 2.0);
    EXPECT_LT(decoded, recorded + 0.5);
    // The log states what the file plays, the pause left out.
    std::smatch said;
    const std::string log = j.app().log();
    ASSERT_TRUE(std::regex_search(log, said, std::regex(R"(the take plays ([0-9.]+) s of)")))
        << j.log_tail(40);
    EXPECT_NEAR(std::atof(said[1].str().c_str()), plays, 0.2) << said[0];
  });
}

// A take of 8 s at timelapse x4 is a file of about 2 s, and its player shows and plays it so.
// Recorded with the computer's sound, the file's sound is left out (no stub of it).
TEST(Journey, ATakeAtTimelapseX4PlaysAQuarterOfItsTimeInItsFile) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}, {"ORVANE_RECORD_SYS_TESTSRC", "1"}});
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);
  j.step("the operator turns screen recording, system audio and the timelapse x4 on", [&] {
    turn_screen_recording_on(j);
    const char* sound = "check box:Record system audio";
    ASSERT_TRUE(j.press(sound).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return orvane::testkit::chomp(j.checked(sound).out) == "on"; }, 20s));
    ASSERT_TRUE(click_once(j, "check box:Timelapse")) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::chomp(j.checked("check box:Timelapse").out) == "on"; }, 20s))
        << j.accessible_tree();
    // The page says plainly that the sound is not recorded, and shows no sound switch on.
    EXPECT_TRUE(j.matching("Sound is not recorded at timelapse speed.*").ok())
        << j.accessible_tree();
    EXPECT_EQ(orvane::testkit::chomp(j.checked(sound).out), "off");
  });
  const fs::path home = j.app().home();
  double played = 0;
  // From the press on Start to the press on Stop: the take lasts at most that long.
  double took = 0;
  j.step("the display is recorded for 8 s, 2 s at that speed", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::chomp(j.enabled("push button:Start recording").out) == "on"; },
        30s));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(click_once(j, "push button:Start recording")) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return j.matching(R"(Recording [^:]*: ([2-9]|\d\d)\.\d s, \d+ frames.*)").ok(); },
        60s, 0ms))
        << j.matching("Recording.*").out << j.accessible_tree();
    // The recording HUD says so too, its Sound not shown on.
    EXPECT_TRUE(j.matching("Sound is not recorded at timelapse speed", 0ms).ok())
        << j.accessible_tree("Orvane HUD");
    EXPECT_EQ(orvane::testkit::chomp(j.checked("toggle button:Record the computer's sound").out),
              "off");
    ASSERT_TRUE(click_once(j, "push button:Stop recording")) << j.accessible_tree();
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
  });
  j.step("its file plays about 2 s", [&] {
    double plays = 0;
    std::string file;
    ASSERT_TRUE(wait_for(
        [&] {
          std::istringstream lines(saved_recordings(home));
          for (std::string line; std::getline(lines, line);)
            if (line.find("/.sources/") == std::string::npos) file = line;
          return !file.empty() && decoded_frames(file) > 0;
        },
        60s))
        << saved_recordings(home) << j.log_tail(40);
    const auto q = orvane::testkit::shell_quoted(file);
    plays = std::atof(
        orvane::testkit::run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                     q)
            .out.c_str());
    // At least the 2 s the page counted before Stop; at most a quarter of the take's time
    // (a loaded machine lands the press on Stop later, and the take runs on until then).
    EXPECT_GT(plays, 1.7) << file;
    EXPECT_LT(plays, took / 4 + 0.3) << file << " of a take of at most " << took << " s";
    EXPECT_EQ(orvane::testkit::run_command("ffmpeg -v error -i " + q + " -f null - 2>&1").out, "")
        << file;
    // The sound is left out, as the page and the HUD said.
    const std::string sound = orvane::testkit::chomp(
        orvane::testkit::run_command("ffprobe -v error -select_streams a -show_entries "
                                     "stream=duration -of csv=p=0 " + q)
            .out);
    EXPECT_EQ(sound, "") << file << " has a sound stream";
    std::printf("%s: sound %s\n", file.c_str(), sound.empty() ? "left out" : sound.c_str());
    // Listed with the length it plays.
    const auto doc = orvane::json::parse(read_all(sidecar_of(file)));
    ASSERT_TRUE(doc.ok()) << sidecar_of(file);
    ASSERT_TRUE((*doc)["media"]["duration_secs"].is_number()) << read_all(sidecar_of(file));
    EXPECT_NEAR((*doc)["media"]["duration_secs"].get<double>(), plays, 0.2);
    std::printf("%s: the file plays %.2f s, listed %.2f s, of a take of at most %.1f s\n",
                file.c_str(), plays, (*doc)["media"]["duration_secs"].get<double>(), took);
    played = plays;
  });
  j.step("its player shows the same length and plays it in about that time", [&] {
    orvane::journeys::open_first_capture_in_player(j);
    const std::string times = R"((\d+\.\d) s of (\d+\.\d) s)";
    // The length the player shows once it has read the video.
    double shown = 0;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto t = j.matching(times);
          shown = t.ok() ? std::atof(t.out.substr(t.out.find(" of ") + 4).c_str()) : 0;
          return shown > 0;
        },
        60s))
        << j.accessible_tree();
    EXPECT_NEAR(shown, played, 0.4) << j.matching(times).out;
    // The user clicks Play: the position runs to that length at the take's speed.
    const auto play = j.extents("push button:Play");
    ASSERT_TRUE(play) << j.accessible_tree();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(j.click_at(play->x + play->width / 2, play->y + play->height / 2).ok());
    ASSERT_TRUE(wait_for(
        [&] {
          const auto t = j.matching(times);
          return t.ok() && std::atof(t.out.c_str()) >= shown - 0.15;
        },
        60s, 0ms))
        << j.matching(times).out << j.accessible_tree();
    const double playing = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    std::printf("the player shows %.1f s and played it in %.1f s\n", shown, playing);
    // At the take's own pace it would take as long as the take (8 s and more, and as much
    // longer as a loaded machine made the take).
    EXPECT_LT(playing, std::max(7.0, took / 2));
  });
}

TEST(Journey, AScreenRecordingIsStartedAndStoppedOnTheSettingsPage) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);

  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });

  j.step("the operator starts a recording of the display",
         [&] { start_recording_until(j, R"(([3-9]\d|\d{3,}))"); });

  j.step("the operator stops it and the capture is saved", [&] {
    ASSERT_TRUE(click_once(j, "push button:Stop recording")) << j.accessible_tree();
    const auto saved = orvane::journeys::recording_saved(j);
    ASSERT_TRUE(saved.ok()) << saved.out << "\n" << j.accessible_tree();
  });

  j.step("the saved file is one H.264 stream that plays", [&] {
    std::string files;
    ASSERT_TRUE(wait_for([&] { return !(files = saved_recordings(j.app().home())).empty(); }, 20s));
    const std::string file = files.substr(0, files.find('\n'));
    EXPECT_EQ(video_streams(file), "h264,video\n") << file;
    EXPECT_GT(decoded_frames(file), 0) << file;
  });
}

// The Settings window answers every one of the window manager's pings, as a plain window of
// another program on the display does, while a recording starts and while it stops: the
// window manager never finds it hung. How soon beside the plain window is the figure of
// BM_SettingsWindowPingsAroundARecordingsStartAndStop (bench/wm_ping_bench.cpp), printed here
// with the load beside it.
TEST(Journey, TheSettingsWindowAnswersTheWindowManagersPingsWhileARecordingStartsAndStops) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});

  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });

  orvane::journeys::PingsAroundATake take;
  j.step("the operator starts a recording of the display and stops it, and the capture is saved",
         [&] {
           const fs::path side =
               j.app().home().parent_path() / (j.app().home().filename().string() + "-wm-ping");
           take = orvane::journeys::pings_around_a_take(j, ORVANE_JOURNEY_TOOLS, side);
           ASSERT_EQ(take.failed, "");
         });

  j.step("the Settings window answered every ping within a second of a plain window around Start and Stop", [&] {
    using orvane::journeys::pings_between;
    using orvane::journeys::ping_figures;
    const auto start = pings_between(take.pings, take.started_from, take.started_to, 1000);
    const auto stop = pings_between(take.pings, take.stopped_from, take.stopped_to, 1000);
    const int cores = static_cast<int>(orvane::base::usable_cores());
    std::cout << "around Start: " << ping_figures(start, take.start_load[0], take.start_load[1], cores)
              << "\naround Stop: " << ping_figures(stop, take.stop_load[0], take.stop_load[1], cores)
              << "\n";
    EXPECT_GT(start.answered, 0) << take.pings;
    EXPECT_GT(stop.answered, 0) << take.pings;
    EXPECT_EQ(start.slow, "") << "around Start";
    EXPECT_EQ(stop.slow, "") << "around Stop";
  });
}

// The material files a recording is writing, under the fresh home's pending folder.
std::string pending_recordings(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".mp4" && p.string().find("/.pending/") != std::string::npos)
      out += p.string() + "\n";
  }
  return out;
}

TEST(Journey, AScreenRecordingKilledMidwayLeavesAReadableFile) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}, {"ORVANE_RECORD_FRAGMENT_MS", "500"}});
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);

  j.step("the operator starts a recording of the display on the Settings page", [&] {
    ASSERT_TRUE(j.press("check box:Screen recording experiment").ok()) << j.accessible_tree();
    start_recording_until(j, R"(([6-9]\d|\d{3,}))");
  });

  j.step("the program is killed while it records, and the file so far plays", [&] {
    // The encoder holds the first frames back for a while: the kill comes once fragments
    // are on disk.
    std::string file;
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string files = pending_recordings(j.app().home());
          file = files.substr(0, files.find('\n'));
          std::error_code ec;
          return !file.empty() && fs::file_size(file, ec) >= 256 * 1024 && !ec;
        },
        60s));
    ASSERT_EQ(::kill(j.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return j.app().exited().has_value(); }, 10s));
    EXPECT_EQ(video_streams(file), "h264,video\n") << file;
    EXPECT_GT(decoded_frames(file), 0) << file;
  });

  j.step("at the next start the interrupted recording is a capture of the library that plays",
         [&] {
           j.start();
           std::string files;
           ASSERT_TRUE(
               wait_for([&] { return !(files = saved_recordings(j.app().home())).empty(); }, 60s))
               << j.log_tail(40);
           const std::string file = files.substr(0, files.find('\n'));
           EXPECT_EQ(video_streams(file), "h264,video\n") << file;
           EXPECT_GT(decoded_frames(file), 0) << file;
           EXPECT_EQ(pending_recordings(j.app().home()), "");
           EXPECT_TRUE(wait_for(
               [&] {
                 return j.app().log().find("a recording that the program's end interrupted was "
                                           "saved as capture") != std::string::npos;
               },
               10s));
           // The capture library on the Settings page lists it, the only capture there.
           std::string listed;
           EXPECT_TRUE(wait_for(
               [&] {
                 listed = j.names("Rename ").out;
                 return std::count(listed.begin(), listed.end(), '\n') == 1 &&
                        listed.rfind("Rename ", 0) == 0;
               },
               30s))
               << listed << j.accessible_tree();
         });

  j.step("a second recording is stopped and the program killed 300 ms later", [&] {
    start_recording_until(j, R"(([6-9]\d|\d{3,}))");
    // Stop comes once the encoder has put pieces of the take on disk, as for the first take.
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string files = pending_recordings(j.app().home());
          const std::string file = files.substr(0, files.find('\n'));
          std::error_code ec;
          return !file.empty() && fs::file_size(file, ec) >= 256 * 1024 && !ec;
        },
        60s));
    ASSERT_TRUE(click_once(j, "push button:Stop recording")) << j.accessible_tree();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::kill(j.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return j.app().exited().has_value(); }, 10s));
  });

  j.step("after a restart the library lists that take too, and it plays", [&] {
    j.start();
    std::string listed;
    EXPECT_TRUE(wait_for(
        [&] {
          listed = j.names("Rename ").out;
          return std::count(listed.begin(), listed.end(), '\n') == 2;
        },
        60s))
        << listed << j.log_tail(40) << j.accessible_tree();
    const std::string files = saved_recordings(j.app().home());
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), 2) << files;
    std::istringstream each(files);
    for (std::string file; std::getline(each, file);) {
      EXPECT_EQ(video_streams(file), "h264,video\n") << file;
      EXPECT_GT(decoded_frames(file), 0) << file;
    }
    EXPECT_EQ(pending_recordings(j.app().home()), "");
  });
}

}  // namespace
