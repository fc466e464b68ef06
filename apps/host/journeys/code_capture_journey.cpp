// A code capture of the text selected in another application's GTK text view: the leader
// chord and X open the crop window in code mode with the selection as its code, "Capture
// code" stores a code capture framed as the Settings page chose, whose sidecar and edit
// record keep the code and the framing and whose context names the editor's window; the
// capture window that opens takes a colour from the screen with "Pick colour from screen",
// a pick cancelled with Escape keeps it, and an arrow drawn and saved afterwards has that
// colour.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace code_capture_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;
using Value = orvane::json::Value;

constexpr const char* kCodeTitle = "Journey Code";
constexpr const char* kCode = "int answer() {\n  return 42;\n}";
// The desktop's colour, which the colour sampler picks off the screen.
constexpr const char* kRoot = "#2e8b57";

Value json_file(const fs::path& path) {
  auto read = orvane::json::parse(orvane::testkit::file_text(path));
  return read.ok() ? *read : Value();
}

bool sampler_shown() {
  return !run_command("xdotool search --onlyvisible --name '^Orvane colour sampler$' 2>/dev/null")
              .out.empty();
}

TEST(Journey, ACodeCaptureOfATextViewsSelectionKeepsItsCodeAndFramingAndItsEditorPicksAColour) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_EQ(run_command(std::string("xsetroot -solid '") + kRoot + "' 2>&1").status, 0);
  const fs::path code_file = j.app().home().parent_path() /
                             (j.app().home().filename().string() + "-code.txt");
  orvane::journeys::put_file(code_file, kCode);
  orvane::testkit::Background code_window(
      "exec /usr/bin/python3 " +
          shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/code_view.py") + " " +
          shell_quoted(kCodeTitle) + " 60 60 " + shell_quoted(code_file.string()),
      j.app().home().parent_path() / (j.app().home().filename().string() + "-code.out"));
  j.step("an editor shows code with all of it selected", [&] {
    ASSERT_TRUE(wait_for([&] { return code_window.out().rfind("ready ", 0) == 0; }, 30s))
        << code_window.out();
  });

  j.start();
  j.step("the Settings page frames new captures on a solid ground with a margin", [&] {
    ASSERT_TRUE(wait_for([&] { return j.enabled("toggle button:Solid colour").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("toggle button:Solid colour").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.set_value("slider:Margin", 0.1).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          auto spec = orvane::json::parse(orvane::journeys::setting_row(j, "framing"));
          return spec.ok() && spec->is_object() && spec->contains("root") &&
                 spec->at("root")["margin"] == 0.1;
        },
        20s))
        << orvane::journeys::setting_row(j, "framing");
    orvane::journeys::put_settings_away(j);
  });

  j.step("the leader chord and X over the editor open the crop window with its selection", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          run_command(std::string("xdotool search --name '^") + kCodeTitle +
                      "$' windowactivate --sync 2>/dev/null");
          return chomp(run_command("xdotool getactivewindow getwindowname 2>/dev/null").out) ==
                 kCodeTitle;
        },
        30s));
    ASSERT_TRUE(orvane::journeys::leader_then(j, "x")) << j.log_tail(40);
    ASSERT_TRUE(wait_for([] { return !orvane::testkit::visible_crop_window().empty(); }, 30s));
    std::string shown;
    ASSERT_TRUE(wait_for([&] { return (shown = chomp(j.text("Code text").out)) == kCode; }, 30s))
        << shown << "\n" << j.log_tail(40);
  });

  fs::path picture;
  j.step("Capture code stores a framed code capture", [&] {
    ASSERT_TRUE(j.press("push button:Capture code").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }, 30s))
        << j.log_tail(40);
    picture = orvane::testkit::saved_capture_pictures(j.app().home()).front();
    EXPECT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }, 20s));
  });

  j.step("its sidecar and edit record keep the selected code and the framing", [&] {
    const fs::path dir = picture.parent_path();
    const std::string id = dir.filename().string();
    EXPECT_EQ(json_file(dir / "manifest.json")["code"], true);
    const Value sidecar = json_file(dir / (id + ".annot.json"));
    ASSERT_TRUE(sidecar.is_object()) << orvane::testkit::file_text(dir / (id + ".annot.json"));
    EXPECT_EQ(sidecar["code"]["text"], kCode) << sidecar.dump();
    EXPECT_EQ(sidecar["code"]["origin"], "selection");
    // The editor's window in front names the capture's context; it shows no web page.
    EXPECT_EQ(sidecar["context"]["window_title"], kCodeTitle) << sidecar.dump();
    EXPECT_FALSE(sidecar["context"].contains("url")) << sidecar.dump();
    ASSERT_TRUE(sidecar.contains("framing")) << sidecar.dump();
    EXPECT_EQ(sidecar["framing"]["spec"]["root"]["margin"], 0.1);
    // The edit record is kept once the capture is stored, a moment after its folder shows.
    Value edit;
    ASSERT_TRUE(wait_for(
        [&] {
          edit = json_file(dir.parent_path() / ".sources" / (id + ".edit.json"));
          return edit.is_object();
        },
        20s))
        << "no edit record";
    EXPECT_EQ(edit["code"]["text"], kCode);
    EXPECT_EQ(edit["framing"]["spec"], sidecar["framing"]["spec"]);
    EXPECT_EQ(edit["framing"]["placement"], sidecar["framing"]["placement"]) << edit.dump();
    // The stored picture is the sheet inside its framing; the sheet is kept bare.
    const auto framed = orvane::journeys::picture_at(picture);
    const auto sheet = orvane::journeys::picture_at(
        dir.parent_path() / ".sources" / edit["frame"]["file"].get<std::string>());
    ASSERT_TRUE(framed && sheet);
    EXPECT_GT(framed->width, sheet->width);
    EXPECT_GT(framed->height, sheet->height);
    EXPECT_EQ(edit["frame"]["width"], sheet->width);
    EXPECT_GT(edit["framing"]["placement"]["x"].get<double>(), 0);
  });

  j.step("the capture window opens it, and a colour is picked off the screen", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.enabled("push button:Pick colour from screen").out) == "on"; }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Pick colour from screen").ok());
    ASSERT_TRUE(wait_for(sampler_shown, 20s)) << j.log_tail(40);
    // On the desktop's solid colour, away from every window.
    const auto click = orvane::journeys::click_on_empty_screen(j);
    ASSERT_TRUE(click.ok()) << click.out;
    ASSERT_TRUE(wait_for([] { return !sampler_shown(); }, 20s));
    EXPECT_TRUE(wait_for(
        [&] { return j.matching(std::string("Colour ") + kRoot + " taken from the screen.").ok(); },
        20s))
        << j.accessible_tree();
  });

  j.step("a second pick ended with Escape keeps the colour", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.enabled("push button:Pick colour from screen").out) == "on"; }, 20s));
    ASSERT_TRUE(j.press("push button:Pick colour from screen").ok());
    ASSERT_TRUE(wait_for(sampler_shown, 20s)) << j.log_tail(40);
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("Escape");
          return wait_for([] { return !sampler_shown(); }, 2s);
        },
        20s));
    EXPECT_TRUE(wait_for([&] { return j.matching("The colour stays as it was.").ok(); }, 20s))
        << j.accessible_tree();
  });

  j.step("an arrow drawn and saved has the colour picked off the screen", [&] {
    const fs::path sidecar = picture.parent_path() / (picture.stem().string() + ".annot.json");
    ASSERT_TRUE(j.press("toggle button:Arrow").ok()) << j.accessible_tree();
    std::optional<orvane::testkit::ScreenBox> surface;
    ASSERT_TRUE((surface = j.extents("Drawing surface")).has_value()) << j.accessible_tree();
    const int y = surface->y + surface->height / 2;
    ASSERT_TRUE(j.drag(surface->x + surface->width / 4, y, surface->x + surface->width * 3 / 4, y,
                       20)
                    .ok());
    const auto before = fs::last_write_time(sidecar);
    ASSERT_TRUE(j.press("push button:Save").ok());
    ASSERT_TRUE(wait_for([&] { return fs::last_write_time(sidecar) != before; }, 30s));
    Value arrow;
    ASSERT_TRUE(wait_for(
        [&] {
          const Value written = json_file(sidecar);
          if (!written.is_object() || !written.contains("annotations")) return false;
          for (const auto& a : written.at("annotations")) {
            if (a.is_object() && a.value("type", std::string()) == "arrow") arrow = a;
          }
          return arrow.is_object();
        },
        20s))
        << orvane::testkit::file_text(sidecar);
    EXPECT_NE(arrow.dump().find(kRoot), std::string::npos) << arrow.dump();
  });
}

}  // namespace
}  // namespace code_capture_journey
