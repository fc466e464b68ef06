// The recording player, the way its user reaches it: a screen recording made on the Settings
// page while the user draws a pen stroke with a plugin's cursor chosen is exported with the
// marks growing and the cursor moving from frame to frame; it is opened from the captures HUD
// into its capture window, plays there, its Drawing channel switched off changes the shown
// picture, and a trim and a crop typed into the player's edit fields and saved re-render the
// capture's MP4 shorter and smaller. Read text in the player leaves out the words under a
// mosaic drawn during the take.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::changed_pixels;
using orvane::journeys::files_ending;
using orvane::journeys::open_first_capture_in_player;
using orvane::journeys::put_cursor_plugin;
using orvane::journeys::screen_box;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_drawing_on_from_tray;
using orvane::journeys::turn_screen_recording_on;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The capture's own MP4 ({id}/{id}.mp4 under the library), none until it is there.
std::optional<fs::path> capture_video(const fs::path& home) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".mp4" || p.string().find("/captures/") == std::string::npos) continue;
    if (p.stem() == p.parent_path().filename()) return p;
  }
  return std::nullopt;
}

// What ffprobe reads of a video: its first video stream's size and the file's duration.
struct Probe {
  int width = 0, height = 0;
  double seconds = 0;
};
Probe probe(const fs::path& file) {
  Probe out;
  const std::string q = shell_quoted(file.string());
  std::istringstream size(
      run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                  "csv=p=0:s=x " +
                  q + " 2>/dev/null")
          .out);
  char x = 0;
  size >> out.width >> x >> out.height;
  out.seconds =
      std::atof(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q +
                            " 2>/dev/null")
                    .out.c_str());
  return out;
}

// The number a reading printed; -1 when it printed none.
double number_of(const orvane::testkit::CommandRun& read) {
  if (!read.ok()) return -1;
  char* end = nullptr;
  const std::string text = chomp(read.out);
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? -1 : v;
}

// Types `value` into the player's field of that name, over what it held.
void type_into(Journey& j, const std::string& name, const std::string& value) {
  const std::string field = "entry:" + name;
  ASSERT_TRUE(wait_for(
      [&] {
        if (!j.focus(field).ok()) return false;
        j.keys("ctrl+a");
        j.type(value);
        return number_of(j.text(field)) == std::atof(value.c_str());
      },
      30s))
      << name << " holds " << j.text(field).out << "\n"
      << j.accessible_tree();
}

// What a frame of a video shows of the user's marks and the plugin's cursor: how many pixels
// are the pen's red, and where the cursor's green disc is (its pixels' centre; -1 without).
struct FrameMarks {
  int red = 0;
  int green = 0;
  double green_x = -1, green_y = -1;
};
std::optional<FrameMarks> marks_at(const fs::path& video, double secs, const fs::path& png) {
  const auto picture = orvane::journeys::video_frame_at(video, secs, png);
  if (!picture) return std::nullopt;
  FrameMarks out;
  double sx = 0, sy = 0;
  for (std::uint32_t y = 0; y < picture->height; ++y) {
    for (std::uint32_t x = 0; x < picture->width; ++x) {
      const std::uint8_t* px = &picture->pixels[(std::size_t(y) * picture->width + x) * 4];
      if (px[0] > 150 && px[1] < 90 && px[2] < 110) ++out.red;
      if (std::abs(px[0] - 0x20) <= 40 && std::abs(px[1] - 0xc0) <= 40 &&
          std::abs(px[2] - 0x60) <= 40) {
        ++out.green;
        sx += x;
        sy += y;
      }
    }
  }
  if (out.green > 0) {
    out.green_x = sx / out.green;
    out.green_y = sy / out.green;
  }
  return out;
}

// Presses the control until it reads as on.
void press_until_on(Journey& j, const std::string& control) {
  ASSERT_TRUE(wait_for(
      [&] {
        (void)j.press(control);
        return chomp(j.checked(control).out) == "on";
      },
      30s))
      << j.accessible_tree();
}

// Once the Settings page's status counts `frames` frames (a pattern), Stop there saves the
// recording.
void stop_recording_at(Journey& j, const std::string& frames, std::chrono::seconds patience) {
  ASSERT_TRUE(wait_for(
      [&] {
        return j.matching(R"(Recording Display \d+[^:]*: [0-9.]+ s, )" + frames + " frames.*").ok();
      },
      patience))
      << j.accessible_tree();
  ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
  ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
}

TEST(Journey, ARecordingIsOpenedFromTheHudPlayedTrimmedCroppedAndSaved) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  put_cursor_plugin(j.app().data() / "plugins");
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  const fs::path home = j.app().home();
  const fs::path png = home.parent_path() / (home.filename().string() + "-frame.png");

  j.step("the user turns drawing on with the pen and the plugin's cursor", [&] {
    turn_screen_recording_on(j);
    turn_drawing_on_from_tray(j);
    ASSERT_TRUE(wait_for(
        [&] { return j.choose("combo box:Pointer style", "Disc (Journey cursors)").ok(); }, 90s))
        << j.accessible_tree();
    press_until_on(j, "toggle button:Pen");
  });

  fs::path video;
  Probe made;
  j.step("the operator records the display on the Settings page while the user draws", [&] {
    start_recording_until(j, R"(([3-9]\d|\d{3,}))");
    // A stroke across the screen, slowly enough to be seen growing in the frames.
    ASSERT_TRUE(j.drag(300, 300, 1500, 800, 60).ok());
    run_command("xdotool mousemove 200 900 sleep 0.3 mousemove 1700 200");
    stop_recording_at(j, R"((1[2-9]\d|[2-9]\d\d|\d{4,}))", 60s);
    std::optional<fs::path> found;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!(found = capture_video(home))) return false;
          made = probe(*found);
          return made.width > 0 && made.seconds > 0;
        },
        120s));
    video = *found;
    EXPECT_GE(made.seconds, 3.0) << video;
  });

  j.step("the exported MP4 shows the marks growing and the cursor moving", [&] {
    std::vector<FrameMarks> frames;
    for (int i = 1; i <= 8; ++i) {
      const auto m = marks_at(video, made.seconds * i / 9, png);
      ASSERT_TRUE(m) << video;
      frames.push_back(*m);
    }
    std::string seen;
    for (const auto& f : frames)
      seen += "red " + std::to_string(f.red) + " green " + std::to_string(f.green) + " at " +
              std::to_string(int(f.green_x)) + "," + std::to_string(int(f.green_y)) + "\n";
    EXPECT_GT(frames.back().red, frames.front().red) << seen;
    double moved = 0;
    for (std::size_t a = 0; a < frames.size(); ++a)
      for (std::size_t b = a + 1; b < frames.size(); ++b)
        if (frames[a].green > 0 && frames[b].green > 0)
          moved = std::max(moved, std::hypot(frames[a].green_x - frames[b].green_x,
                                             frames[a].green_y - frames[b].green_y));
    EXPECT_GT(moved, 50) << seen;
  });

  j.step("Open on the captures HUD shows the recording in its player",
         [&] { open_first_capture_in_player(j); });

  j.step("Play moves the position along the recording", [&] {
    const double before = number_of(j.value("slider:Position"));
    ASSERT_GE(before, 0) << j.accessible_tree();
    // The user clicks Play.
    const auto play = j.extents("push button:Play");
    ASSERT_TRUE(play) << j.accessible_tree();
    ASSERT_TRUE(j.click_at(play->x + play->width / 2, play->y + play->height / 2).ok());
    ASSERT_TRUE(wait_for([&] { return number_of(j.value("slider:Position")) > before + 0.2; }, 60s))
        << "the position stays at " << j.value("slider:Position").out << "; the player says "
        << j.matching(".*[Ee]rror.*|.*not.*").out << "\n"
        << j.accessible_tree();
    // Played to its end or paused, the button offers playing again.
    const bool paused = j.enabled("push button:Pause").ok() && j.press("push button:Pause").ok();
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s))
        << (paused ? "Pause was pressed" : "Pause was not pressed") << "; the position is "
        << j.value("slider:Position").out << " of " << made.seconds << " s\n"
        << j.accessible_tree();
  });

  j.step("the Drawing channel switched off changes the shown picture", [&] {
    const std::string drawing = "panel:Channels > check box:Drawing";
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(drawing).out) == "on"; }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(j.set_value("slider:Position", made.seconds - 0.5).ok()) << j.accessible_tree();
    const auto picture = j.extents("Recording player > Recording");
    ASSERT_TRUE(picture && picture->width > 0 && picture->height > 0) << j.accessible_tree();
    std::optional<orvane::pixels::RgbaPicture> with;
    // The shown picture settles at the sought time before the channel goes.
    ASSERT_TRUE(wait_for(
        [&] {
          const auto before = screen_box(*picture, png);
          with = screen_box(*picture, png);
          return before && with && changed_pixels(*before, *with) == 0;
        },
        30s));
    ASSERT_TRUE(j.press(drawing).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(drawing).out) == "off"; }, 20s));
    int changed = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          const auto without = screen_box(*picture, png);
          return without && (changed = changed_pixels(*with, *without)) > 100;
        },
        30s))
        << changed << " pixels changed";
    ASSERT_TRUE(j.press(drawing).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(drawing).out) == "on"; }, 20s));
    std::error_code ec;
    fs::remove(png, ec);
  });

  j.step("a trim and a crop typed into the player and saved re-render the MP4", [&] {
    // The fields are filled once the player knows the recording's length.
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled("entry:Trim start").out) == "on"; }, 60s))
        << j.accessible_tree();
    type_into(j, "Trim start", "0.5");
    type_into(j, "Trim end", "2");
    for (const char* edge : {"Crop left", "Crop top", "Crop right", "Crop bottom"})
      type_into(j, edge, "25");
    ASSERT_TRUE(j.press("push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Saved; .+)").ok()) << j.accessible_tree();
    // The re-rendered file takes the place of the first one: half as wide and as high (the
    // encoder may round to an even size), 1.5 s long.
    Probe now;
    ASSERT_TRUE(wait_for(
        [&] {
          now = probe(video);
          return now.width > 0 && std::abs(now.width - made.width / 2) <= 2 &&
                 std::abs(now.height - made.height / 2) <= 2;
        },
        180s))
        << "the MP4 stays " << now.width << "x" << now.height << " of " << made.width << "x"
        << made.height << "\n"
        << j.log_tail(40);
    EXPECT_NEAR(now.seconds, 1.5, 0.25) << video;
  });

  j.step("saving the same edit again says only \"Saved.\" and renders nothing", [&] {
    std::error_code ec;
    const auto before = fs::last_write_time(video, ec);
    ASSERT_FALSE(ec) << video;
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled("push button:Save").out) == "on"; }, 30s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Saved\.)").ok()) << j.accessible_tree();
    EXPECT_EQ(fs::last_write_time(video, ec), before);
  });
}

}  // namespace

namespace {

// Words hidden under a mosaic drawn during a take stay out of the recording's text track,
// although the take's material shows them.
TEST(Journey, ReadTextLeavesOutTheWordsUnderAMosaicDrawnDuringTheTake) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  // Black words on white, large: the secret at the top, other words well below it.
  const pid_t words = ::fork();
  if (words == 0) {
    ::execlp("xterm", "xterm", "-T", "Secret Words", "-bg", "white", "-fg", "black", "-fa",
             "DejaVu Sans Mono", "-fs", "28", "-geometry", "30x12+200+200", "-e", "sh", "-c",
             "printf 'SECRET 4711\\n\\n\\n\\n\\n\\n\\nVISIBLE WORDS'; sleep 600",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  const fs::path data = j.app().data();

  j.step("the user turns drawing on with the mosaic", [&] {
    turn_screen_recording_on(j);
    turn_drawing_on_from_tray(j);
    press_until_on(j, "toggle button:Mosaic");
  });

  j.step("10 s are recorded with a mosaic drawn over the secret during the take", [&] {
    // The words' window in front of the Settings window, which came up after it.
    ASSERT_TRUE(wait_for(
        [&] {
          return run_command("xdotool search --name 'Secret Words' windowactivate --sync").ok();
        },
        20s));
    start_recording_until(j, R"(\d+)");
    ASSERT_TRUE(j.drag(150, 150, 900, 300, 12).ok());
    stop_recording_at(j, R"(([3-9]\d\d|\d{4,}))", 90s);
  });

  // The mosaic on the screen is recorded too once it is drawn: the first frames, from before
  // the drag, show the words.
  j.step("the take's material shows the secret before the mosaic came", [&] {
    std::vector<fs::path> material;
    ASSERT_TRUE(wait_for(
        [&] {
          material.clear();
          for (const auto& p : files_ending(data, ".mp4", ".sources"))
            if (p.filename().string().find(".cam") == std::string::npos) material.push_back(p);
          return material.size() == 1;
        },
        60s));
    const fs::path frame = data / "material-frame.png";
    ASSERT_TRUE(run_command("ffmpeg -v error -y -i " + shell_quoted(material[0].string()) +
                            " -frames:v 1 " + shell_quoted(frame.string()))
                    .ok());
    const std::string read =
        run_command("tesseract " + shell_quoted(frame.string()) + " - 2>/dev/null").out;
    EXPECT_NE(read.find("4711"), std::string::npos) << read;
    std::error_code ec;
    fs::remove(frame, ec);
  });

  j.step("Read text in the player writes a text track without the secret", [&] {
    open_first_capture_in_player(j);
    ASSERT_TRUE(j.press("push button:Read text").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Text read").ok(); }, 240s))
        << j.matching(".*could not.*").out << j.accessible_tree();
    const auto tracks = files_ending(data, "text.json");
    ASSERT_EQ(tracks.size(), 1u);
    const std::string track = orvane::testkit::file_text(tracks[0]);
    EXPECT_NE(track.find("VISIBLE"), std::string::npos) << track;
    EXPECT_EQ(track.find("4711"), std::string::npos) << track;
    EXPECT_EQ(track.find("SECRET"), std::string::npos) << track;
  });
  ::kill(words, SIGTERM);
  ::waitpid(words, nullptr, 0);
}

}  // namespace
