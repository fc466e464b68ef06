// The Settings page as a user meets it. One run: the capture shortcut changed (the new chord
// opens the capture, the old one no longer does, a chord another program holds is refused
// with the chord in use kept), the light theme, the index that opens each section at its
// address, a page no wider than the window at its least size, developer mode's tools and one
// version on the page, in the capture's manifest and at the agent endpoint. Another run: the
// page says why a folder did not open and why the pairing address shows no page, and a
// factory reset whose erase fails says why and leaves the program running on its store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace settings_page_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::member_text;
using orvane::journeys::setting_row;
using orvane::testkit::Background;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::visible_crop_window;
using orvane::testkit::wait_for;

constexpr const char* kVersion = "0.15.0";

// Brings the Settings window up and gives it the focus, as a user does.
void focus_settings(Journey& j) {
  for (const auto& id : j.app().windows("Orvane Settings", false)) {
    run_command("xdotool windowmap " + id + " windowactivate --sync " + id + " 2>/dev/null");
  }
}

// The mean brightness (0 to 1) of the Settings window as the screen shows it; -1 while it
// does not show.
double settings_brightness(Journey& j) {
  const auto ids = j.app().windows("Orvane Settings", true);
  if (ids.empty()) return -1;
  const auto out = orvane::testkit::shell_output("import -window " + ids.front() +
                                                 " -colorspace Gray -format '%[fx:mean]' info: "
                                                 "2>/dev/null");
  return out.empty() ? -1 : std::stod(out);
}

// The window's brightness once two reads in a row agree (it has painted); -1 when it never
// settles.
double settled_brightness(Journey& j) {
  double last = -2, now = -1;
  const bool settled = wait_for(
      [&] {
        last = now;
        now = settings_brightness(j);
        return now >= 0 && now == last;
      },
      20s, 250ms);
  return settled ? now : -1;
}

// Asks for a new capture chord on the page and presses `chord` once the page listens for it;
// answers once the page shows a text that `shown` matches.
bool change_chord(Journey& j, const std::string& chord, const std::string& shown) {
  focus_settings(j);
  if (!j.press("toggle button:Change capture shortcut").ok()) return false;
  // The page listens for the chord once the button shows it pressed.
  if (!j.matching("Press the keys together; Escape keeps the shortcut\\.").ok()) return false;
  j.keys(chord);
  return j.matching(shown).ok();
}

// The agent endpoint's address, from the file the program announces it in; "" until then.
std::string agent_endpoint(Journey& j) {
  const auto parsed =
      orvane::json::parse(orvane::testkit::file_text(j.app().data() / "mcp" / "connection.json"));
  if (!parsed.ok()) return "";
  std::string url = member_text(*parsed, "url");
  if (url.empty()) return "";
  if (url.back() != '/') url += '/';
  return url + "mcp";
}

// How often the log says that the capture chord's leader mode ended.
std::size_t leader_modes_ended(Journey& j) {
  return orvane::journeys::times_logged(j, "shortcuts: leader mode ended");
}

// The folders of the captures saved below the home.
std::vector<fs::path> capture_folders(Journey& j) {
  std::vector<fs::path> out;
  for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home())) {
    out.push_back(png.parent_path());
  }
  return out;
}

TEST(Journey, TheCaptureShortcutThemeDeveloperToolsAndVersionAreAsTheSettingsPageSetsThem) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_PORT", "0"}});

  j.step("the page shows the program's version and the capture shortcut", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("0\\.15\\.0 on linux").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Ctrl\\+Shift\\+Space").ok(); }, 20s))
        << j.accessible_tree();
  });

  std::string endpoint;
  j.step("the agent endpoint is announced", [&] {
    ASSERT_TRUE(wait_for([&] { return !(endpoint = agent_endpoint(j)).empty(); }, 60s));
  });
  Background agent(
      "node " + shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/agent_oauth.mjs") + " " +
          shell_quoted(ORVANE_AGENT_SDK) + " " + shell_quoted(endpoint) + " '[]'",
      j.app().home().parent_path() / (j.app().home().filename().string() + "-agent.json"));
  j.step("an agent allowed by the operator is told the same version", [&] {
    ASSERT_TRUE(wait_for([&] { return j.press("push button:Allow for this session").ok(); }, 60s))
        << j.accessible_tree() << agent.out();
    ASSERT_TRUE(wait_for([&] { return agent.done(); }, 90s)) << agent.out();
    const auto seen = orvane::json::parse(agent.out());
    ASSERT_TRUE(seen.ok()) << agent.out();
    ASSERT_FALSE(seen->contains("failure")) << agent.out();
    EXPECT_EQ(member_text((*seen)["server"], "name"), "orvane") << agent.out();
    EXPECT_EQ(member_text((*seen)["server"], "version"), kVersion) << agent.out();
  });

  j.step("Change capture shortcut and Ctrl+Alt+K store the new chord", [&] {
    ASSERT_TRUE(change_chord(j, "ctrl+alt+k", "Ctrl\\+Alt\\+K")) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return setting_row(j, "keychord") == "CmdOrCtrl+Alt+K"; }, 10s))
        << setting_row(j, "keychord");
  });

  j.step("Ctrl+Alt+K opens the capture, Enter captures, and its manifest names the version", [&] {
    const auto before = capture_folders(j);
    const std::size_t leader_modes = leader_modes_ended(j);
    const auto opened = [&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
    };
    const std::size_t before_opened = opened();
    j.keys("ctrl+alt+k");
    ASSERT_TRUE(wait_for([&] { return !visible_crop_window().empty(); }, 60s));
    // The window maps before the capture's frame is in it: Enter waits for the frozen screen,
    // as its user does.
    ASSERT_TRUE(wait_for([&] { return opened() > before_opened; }));
    ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return"));
    std::vector<fs::path> folders;
    ASSERT_TRUE(
        wait_for([&] { return (folders = capture_folders(j)).size() == before.size() + 1; }, 30s));
    const auto taken = std::find_if(folders.begin(), folders.end(), [&](const fs::path& f) {
      return std::find(before.begin(), before.end(), f) == before.end();
    });
    ASSERT_NE(taken, folders.end());
    const auto manifest = orvane::json::parse(orvane::testkit::file_text(*taken / "manifest.json"));
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(member_text(*manifest, "app_version"), kVersion);
    // The chord armed the leader mode: the next step starts once it has ended.
    EXPECT_TRUE(wait_for([&] { return leader_modes_ended(j) > leader_modes; }, 10s));
  });

  j.step("the old chord opens nothing; a chord another program holds is refused", [&] {
    // Tried as its user tries a shortcut, in another application's window: typed into the
    // Settings page its Space would press the page's focused button, Change capture shortcut.
    orvane::journeys::TestWindow elsewhere("elsewhere-term", "#808080", 1500, 900, 20, 4);
    ASSERT_TRUE(wait_for([&] { return elsewhere.shown(); }, 20s));
    ASSERT_TRUE(orvane::journeys::bring_to_front(orvane::journeys::window_titled("elsewhere-term")));
    const std::size_t leader_modes = leader_modes_ended(j);
    j.keys("ctrl+shift+space");
    const auto pressed = std::chrono::steady_clock::now();
    // Another program on the display takes Ctrl+Alt+J as it comes with Caps Lock on. The
    // chord typed with Caps Lock off still reaches the page (a chord held in every lock state
    // goes to its holder, never to the page), but the program cannot have it in every state.
    Background other("exec /usr/bin/python3 " +
                         shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/hold_chord.py") +
                         " ctrl+alt+capslock j",
                     j.app().home().parent_path() / (j.app().home().filename().string() + "-held"));
    ASSERT_TRUE(wait_for([&] { return other.out() == "held\n"; }, 20s)) << other.out();
    EXPECT_TRUE(change_chord(j, "ctrl+alt+j", "Ctrl\\+Alt\\+J is taken by another program"))
        << j.accessible_tree();
    EXPECT_EQ(setting_row(j, "keychord"), "CmdOrCtrl+Alt+K");
    EXPECT_TRUE(j.matching("Ctrl\\+Alt\\+K").ok()) << j.accessible_tree();
    // A chord the program still held would have opened the capture at once and ended its
    // leader mode 1.5 s later: it is watched for until 3 s after the press, and once more
    // after the refusal (which takes longer than that on a busy machine).
    const auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(
        pressed + 3s - std::chrono::steady_clock::now());
    EXPECT_FALSE(wait_for(
        [&] { return !visible_crop_window().empty() || leader_modes_ended(j) != leader_modes; },
        std::max(watched, std::chrono::milliseconds(100))));
  });

  j.step("the light theme brightens the page", [&] {
    focus_settings(j);
    const double dark = settled_brightness(j);
    ASSERT_GE(dark, 0);
    ASSERT_TRUE(j.choose("combo box:Theme", "light").ok()) << j.accessible_tree();
    double light = dark;
    EXPECT_TRUE(wait_for(
        [&] {
          light = settings_brightness(j);
          return light - dark >= 0.3;
        },
        20s))
        << "dark " << dark << ", light " << light;
  });

  j.step("each entry of the index opens its section's address, #/devices among them, with the "
         "section in the window", [&] {
    focus_settings(j);
    // The page's document is the part of the window that shows the page.
    const auto window = j.extents("document web:Orvane Settings");
    ASSERT_TRUE(window.has_value()) << j.accessible_tree();
    // The index's entry, the heading that opens its section and the section's address.
    struct Section {
      std::string entry, heading, address;
    };
    const std::vector<Section> sections = {
        {"Developer", "Developer", "#/developer"},
        {"Capture", "Capture", "#/capture"},
        {"Storage", "Storage", "#/storage"},
        {"Recording", "Recording", "#/recording"},
        {"Drawing", "Drawing", "#/drawing"},
        {"Devices and agents", "Devices and agents", "#/devices"},
        {"Plugins and framing", "Plugins and framing", "#/plugins"},
        {"This computer", "This computer", "#/computer"},
    };
    const auto ends_with = [](const std::string& text, const std::string& end) {
      return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    for (const auto& s : sections) {
      const auto link = j.address("link:" + s.entry);
      ASSERT_TRUE(link.ok()) << j.accessible_tree();
      EXPECT_TRUE(ends_with(chomp(link.out), s.address)) << s.entry << " leads to " << link.out;
      ASSERT_TRUE(j.press("link:" + s.entry).ok()) << j.accessible_tree();
      std::string shown;
      EXPECT_TRUE(wait_for(
          [&] {
            shown = chomp(j.address("document web:Orvane Settings").out);
            return ends_with(shown, s.address);
          },
          10s))
          << s.entry << ": the page shows " << shown;
      std::optional<orvane::testkit::ScreenBox> at;
      EXPECT_TRUE(wait_for(
          [&] {
            at = j.extents("heading:" + s.heading);
            return at && at->y >= window->y && at->y + at->height <= window->y + window->height &&
                   at->y < window->y + window->height / 2;
          },
          10s))
          << s.address << ": the heading at " << (at ? std::to_string(at->y) : "nowhere")
          << ", the page from " << window->y << " for " << window->height;
    }
  });

  j.step("the tray's activity entry opens Settings on its group in Devices and agents", [&] {
    ASSERT_TRUE(j.press("link:This computer").ok()) << j.accessible_tree();
    const auto window = j.extents("document web:Orvane Settings");
    ASSERT_TRUE(window.has_value()) << j.accessible_tree();
    // The activity summary heads the tray's menu.
    const std::string labels = j.tray_labels().out;
    const std::string summary = labels.substr(0, labels.find('\n'));
    ASSERT_FALSE(summary.empty()) << labels;
    ASSERT_TRUE(j.tray_click(summary).ok()) << labels;
    std::optional<orvane::testkit::ScreenBox> at;
    EXPECT_TRUE(wait_for(
        [&] {
          at = j.extents("heading:Activity");
          return at && at->y >= window->y && at->y < window->y + window->height / 2;
        },
        10s))
        << "the Activity heading at " << (at ? std::to_string(at->y) : "nowhere") << ", the page from "
        << window->y << " for " << window->height;
    // The Devices and agents section holds it: its heading is just above, out of view or in it.
    const auto devices = j.extents("heading:Devices and agents");
    ASSERT_TRUE(devices.has_value()) << j.accessible_tree();
    EXPECT_LT(devices->y, at ? at->y : 0);
  });

  j.step("at its least size, 760 x 560, no section of the page scrolls sideways", [&] {
    const auto ids = j.app().windows("Orvane Settings", true);
    ASSERT_FALSE(ids.empty());
    ASSERT_TRUE(run_command("xdotool windowsize --sync " + ids.front() + " 760 560").ok());
    std::string size;
    ASSERT_TRUE(wait_for(
        [&] {
          size = run_command("xdotool getwindowgeometry " + ids.front()).out;
          return size.find("Geometry: 760x560") != std::string::npos;
        },
        10s))
        << size;
    for (const char* entry : {"This computer", "Capture", "Recording", "Drawing",
                              "Devices and agents", "Plugins and framing", "Storage",
                              "Developer"}) {
      ASSERT_TRUE(j.press(std::string("link:") + entry).ok()) << j.accessible_tree();
      // A page wider than the window has a horizontal scroll bar of its own.
      std::string tree;
      EXPECT_FALSE(wait_for(
          [&] {
            tree = j.accessible_tree("Orvane Settings");
            std::istringstream lines(tree);
            for (std::string line; std::getline(lines, line);) {
              if (line.find("scroll bar ") != std::string::npos &&
                  line.find("horizontal") != std::string::npos) {
                return true;
              }
            }
            return false;
          },
          2s))
          << entry << ":\n" << tree;
    }
  });

  j.step("developer mode shows Restart Orvane", [&] {
    EXPECT_EQ(j.names("Restart Orvane").out.find("Restart Orvane"), std::string::npos);
    ASSERT_TRUE(j.press("check box:Developer mode").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return j.enabled("push button:Restart Orvane").ok(); }, 20s))
        << j.accessible_tree();
  });
}

// A file of the data folder that the erase cannot remove, put back as it was when this goes.
// The file is made immutable (chattr +i, which needs CAP_LINUX_IMMUTABLE); without that right,
// it sits in a folder that its owner may not write, which stops anyone but root.
class Unremovable {
 public:
  explicit Unremovable(const fs::path& data) : folder_(data / "kept") {
    fs::create_directories(folder_);
    file_ = folder_ / "kept.txt";
    std::ofstream(file_) << "kept\n";
    if (run_command("chattr +i " + shell_quoted(file_.string()) + " 2>/dev/null").ok()) {
      immutable_ = true;
      message_ = "Operation not permitted";
    } else if (::geteuid() != 0) {
      fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
      locked_ = true;
      message_ = "Permission denied";
    }
  }
  ~Unremovable() {
    if (immutable_) run_command("chattr -i " + shell_quoted(file_.string()));
    std::error_code ec;
    if (locked_) fs::permissions(folder_, fs::perms::owner_all, ec);
  }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;

  // The system's text for the failed removal; "" when neither way could be set up.
  const std::string& message() const { return message_; }

 private:
  fs::path folder_, file_;
  bool immutable_ = false, locked_ = false;
  std::string message_;
};

TEST(Journey, TheSettingsPageSaysWhyAFolderAPairingAddressAndAnEraseFailedAndKeepsGoing) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_PORT", "0"}});

  j.step("the pairing card says a browser cannot open its address, which shows no page", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          return j
              .matching(
                  "No web client is installed here, so a browser cannot open this "
                  "address")
              .ok();
        },
        60s))
        << j.accessible_tree();
    const auto address = j.matching("http://\\S+");
    ASSERT_TRUE(address.ok()) << j.accessible_tree();
    const auto status =
        run_command("curl -s -o /dev/null -w '%{http_code}' " + shell_quoted(chomp(address.out)));
    EXPECT_EQ(status.out, "404") << chomp(address.out);
  });

  j.step("the folder buttons say that no file manager opened their folder", [&] {
    // No file manager runs on this display and xdg-open finds nothing to open a folder with.
    ASSERT_TRUE(j.press("push button:Show the data folder").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for(
        [&] {
          return j.matching("No file manager opened " + j.app().data().string() + "(/.*)?").ok();
        },
        30s))
        << j.accessible_tree();
    const std::string plugins = chomp(j.text("Plugins folder").out);
    ASSERT_EQ(plugins.rfind(j.app().home().string(), 0), 0u) << plugins;
    ASSERT_TRUE(j.press("push button:Open the plugins folder").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return j.matching("No file manager opened " + plugins).ok(); }, 30s))
        << j.accessible_tree();
  });

  Unremovable kept(j.app().data());
  if (kept.message().empty()) {
    GTEST_SKIP() << "running as root without the right to make a file immutable: no erase "
                    "here can be made to fail";
  }
  j.step("an erase that meets a file it cannot remove shows the system's text", [&] {
    ASSERT_TRUE(j.press("push button:Factory reset").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Erase everything and restart").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching(".*" + kept.message() + ".*").ok(); }, 30s))
        << j.accessible_tree() << j.log_tail(20);
  });

  j.step("the program keeps running, not restarted, and stores a theme chosen after it", [&] {
    // A restart would start the program anew in this same process and say so in the log.
    EXPECT_FALSE(j.app().exited().has_value());
    EXPECT_EQ(j.app().log().find("app data erased, restarting"), std::string::npos);
    ASSERT_TRUE(j.choose("combo box:Theme", "light").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return setting_row(j, "theme") == "light"; }, 10s))
        << setting_row(j, "theme");
    EXPECT_FALSE(j.app().exited().has_value());
  });
}

}  // namespace
}  // namespace settings_page_journey
