// Capture sessions from beginning to finish over fake displays, a real library in a
// temporary folder and the in-memory shell: backdrops, crop events, the save of the chosen
// area, and the ways a session or a finish ends early.
#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "capture_take/bodies.hpp"
#include "capture_take/code_capture.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/hud_state.hpp"
#include "capture_take/quick.hpp"
#include "capture_take/session.hpp"
#include "capture_take/text_boxes.hpp"
#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "captures/test_support.hpp"
#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "commands/test_support.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "orvane/base/encoding.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "sources/saved_areas.hpp"
#include "surface/neighbours.hpp"

namespace orvane::capture_take {
namespace {

namespace fs = std::filesystem;

capture_shot::ScreenFrame session_frame(std::int32_t w, std::int32_t h) {
  capture_shot::ScreenFrame f;
  std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i] = static_cast<std::uint8_t>(i / 4 % 251);
  f.data = pixels::PixelBuffer(std::move(bgra));
  f.width = w;
  f.height = h;
  return f;
}

// The width and height in a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
  const std::string bytes = captures::testing::read_text(path);
  if (bytes.size() < 24) return {0, 0};
  const auto be = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  return {be(16), be(20)};
}

struct Desk {
  Desk() {
    hub = harness.open();
    store.emplace(captures::testing::open_store(harness.data_dir() / "app"));
    state->manage(commands::shared::hub, hub);
    state->manage(commands::shared::capture_store,
                  std::make_shared<captures::CaptureStore>(*store));
    state->manage(commands::shared::pending_capture, pending);
  }
  // Displays 1 and 3 give 400 × 200 frames; display 2 cannot be grabbed.
  SessionContext context() {
    SessionSystem system;
    system.grab.frame = [](const std::string& source) -> Result<capture_shot::ScreenFrame> {
      if (source == "display:2") return fail("the display went away");
      return session_frame(400, 200);
    };
    system.display_sources = [this] { return sources; };
    SessionContext c;
    c.pending = pending;
    c.store = *store;
    c.system = std::make_shared<const SessionSystem>(std::move(system));
    c.hub = hub;
    c.shell = shell;
    return c;
  }
  std::vector<std::string> pending_files() {
    return captures::testing::names_in(store->root() / ".pending");
  }
  std::vector<std::string> frame_events() {
    std::vector<std::string> out;
    for (const auto& e : shell->delivered()) {
      if (e.event == "crop:frame") out.push_back(e.label.value_or("*"));
    }
    return out;
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::optional<captures::CaptureStore> store;
  std::shared_ptr<commands::SharedState> state = std::make_shared<commands::SharedState>();
  std::shared_ptr<hud::PendingCapture> pending = std::make_shared<hud::PendingCapture>();
  std::shared_ptr<platform::shell::MemoryShell> shell =
      std::make_shared<platform::shell::MemoryShell>();
  std::vector<std::string> sources{"display:1", "display:2", "display:3"};
};

// The HUD panels as the surface host sees them: only the controls HUD's refreshes count.
struct CountedPanels final : surface::HudPanels {
  std::vector<surface::HudWindowState> window_states() override { return {}; }
  bool pointer_beyond_panel_display(const std::string&, double, double) override { return false; }
  void move_panel_to_display(const std::string&, const std::string&) override {}
  std::size_t drag_following_count() override { return 0; }
  void refresh_controls_hud() override { ++refreshes; }
  std::atomic<int> refreshes{0};
};

TEST(CaptureSession, FreezesTheDisplaysAndFinishingSavesTheChosenArea) {
  Desk desk;
  auto panels = std::make_shared<CountedPanels>();
  surface::slots::hud_panels.fill([panels] { return std::shared_ptr<surface::HudPanels>(panels); });
  const auto episode = desk.pending->begin_episode(hud::CaptureMode::screenshot);
  ASSERT_TRUE(episode);
  ASSERT_TRUE(run_capture_session(desk.context(), *episode, hud::CaptureMode::screenshot).ok());

  // Two backdrops in ".pending", one frame event to each grabbed display's crop window.
  EXPECT_EQ(desk.pending_files().size(), 2u);
  EXPECT_EQ(desk.frame_events(), (std::vector<std::string>{"crop:display:1", "crop:display:3"}));
  auto view = desk.pending->for_source("display:3", false);
  ASSERT_TRUE(view && view->image && view->raster);
  EXPECT_EQ(view->image->width, 400u);
  EXPECT_EQ(view->mode, hud::CaptureMode::screenshot);
  EXPECT_FALSE(desk.pending->for_source("display:2", false)->image);

  FinishRequest request;
  request.source = "display:3";
  request.region = capture_edit::Region{0.25, 0.5, 0.5, 0.5};
  request.copy = false;
  auto finished = finish_capture_command(*desk.state, *desk.pending, request);
  ASSERT_TRUE(finished.ok()) << finished.error_text();
  ASSERT_TRUE(finished->has_value());
  auto record = captures::get_capture(*desk.store, **finished);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ(png_size(record->path), std::make_pair(200u, 100u));
  // The controls HUD shows the capture over.
  EXPECT_EQ(panels->refreshes, 1);
  surface::slots::hud_panels.clear();
  // Both backdrops are gone, the episode too, and the region is remembered.
  EXPECT_TRUE(desk.pending_files().empty());
  EXPECT_FALSE(desk.pending->crop_is_active());
  EXPECT_EQ(desk.hub->settings().last_crop_regions().at("display:3").width, 0.5);
  // A second finish finds nothing.
  auto again = finish_capture_command(*desk.state, *desk.pending, request);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());
}

TEST(CaptureSession, EndsEarlyWithoutLeavingFiles) {
  Desk desk;
  // Every grab fails.
  desk.sources = {"display:2"};
  auto episode = desk.pending->begin_episode(hud::CaptureMode::quick);
  EXPECT_EQ(run_capture_session(desk.context(), *episode, hud::CaptureMode::quick).error_text(),
            "failed to grab any display");
  EXPECT_FALSE(desk.pending->crop_is_active());
  desk.sources = {};
  episode = desk.pending->begin_episode(hud::CaptureMode::quick);
  EXPECT_EQ(run_capture_session(desk.context(), *episode, hud::CaptureMode::quick).error_text(),
            "no display available to capture");

  // Cancelled while the session ran: the session finds the episode gone and deletes what it
  // wrote.
  desk.sources = {"display:1"};
  episode = desk.pending->begin_episode(hud::CaptureMode::quick);
  (void)desk.pending->take();
  EXPECT_TRUE(run_capture_session(desk.context(), *episode, hud::CaptureMode::quick).ok());
  EXPECT_TRUE(desk.pending_files().empty());
  EXPECT_TRUE(desk.frame_events().empty());
}

// A finish whose frames never arrive gives up after its wait: nothing is saved, the answer
// is none (null to the page), and the crop episode is over.
TEST(CaptureSession, AFinishWhoseFramesNeverArriveSavesNothingAndAnswersNone) {
  Desk desk;
  ASSERT_TRUE(desk.pending->begin_episode(hud::CaptureMode::quick));
  FinishRequest request;
  request.source = "display:1";
  auto finished =
      finish_capture_command(*desk.state, *desk.pending, request, std::chrono::milliseconds(50));
  ASSERT_TRUE(finished.ok()) << finished.error_text();
  EXPECT_EQ(*finished, std::nullopt);
  EXPECT_FALSE(desk.pending->crop_is_active());
  EXPECT_FALSE(desk.pending->gathering());
}

TEST(CropSurface, TwoCapturesInARowAdvanceTheGenerationByTwoAndLateAreasAreDropped) {
  Desk desk;
  platform::shell::WindowOptions crop;
  crop.label = "crop:display:1";
  ASSERT_TRUE(desk.shell->create_window(crop).ok());
  auto first = desk.pending->begin_episode(hud::CaptureMode::quick);
  const auto g1 =
      show_crop_surface(*desk.state, *desk.pending, *first, {"display:1"}, hud::CaptureMode::quick);
  (void)desk.pending->take();
  leave_capture_mode(*desk.state, true);
  auto second = desk.pending->begin_episode(hud::CaptureMode::quick);
  const auto g2 = show_crop_surface(*desk.state, *desk.pending, *second, {"display:1"},
                                    hud::CaptureMode::quick);
  EXPECT_EQ(g2, g1 + 2);
  // A closed episode brings nothing up.
  EXPECT_EQ(
      show_crop_surface(*desk.state, *desk.pending, *first, {"display:1"}, hud::CaptureMode::quick),
      g2);

  capture_shot::AreaEntry area;
  area.id = "element:1";
  area.kind = capture_shot::AreaKind::element;
  EXPECT_FALSE(emit_crop_areas(*desk.shell, "display:1", g1, {area}));
  EXPECT_FALSE(emit_crop_areas(*desk.shell, "display:1", g2, {}));
  EXPECT_TRUE(emit_crop_areas(*desk.shell, "display:1", g2, {area}));
  const json::Value box = json::Value::array({json::Value::object()});
  EXPECT_FALSE(emit_crop_boxes(*desk.shell, "display:9", g2, true, box));  // no such window
  EXPECT_TRUE(emit_crop_boxes(*desk.shell, "display:1", g2, true, box));

  // Mode changes reach crop windows only; a leave clears and hides them.
  platform::shell::WindowOptions cropper;
  cropper.label = "cropper";
  ASSERT_TRUE(desk.shell->create_window(cropper).ok());
  hud::signal_crop_mode(*desk.shell, hud::CaptureMode::code);
  clear_crop_windows(*desk.shell);
  std::vector<std::string> seen;
  for (const auto& e : desk.shell->delivered())
    seen.push_back(e.label.value_or("*") + " " + e.event);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"crop:display:1 crop:areas", "crop:display:1 crop:ui",
                                      "crop:display:1 crop:mode", "crop:display:1 crop:clear"}));
  EXPECT_FALSE(desk.shell->window("crop:display:1")->is_visible());
}

// A display offers its saved areas first, then its last area, then the windows on it.
TEST(CropAreas, ADisplayOffersItsSavedAreasItsLastAreaAndItsWindowsInThatOrder) {
  Desk desk;
  sources::write_saved_areas(*desk.hub, "display:1",
                             {{"a1", "Toolbar", "#ff0000", 0, 0, 1, 0.1},
                              {"a2", "  ", "", 0.5, 0.5, 0.25, 0.25}});
  desk.hub->settings().remember_crop_regions("display:1", {0.1, 0.2, 0.3, 0.4});
  std::vector<std::string> asked;
  const auto windows = [&](const std::string& source) {
    asked.push_back(source);
    capture_shot::AreaEntry w;
    w.id = "window:7";
    w.kind = capture_shot::AreaKind::window;
    w.app = "xterm";
    return std::vector<capture_shot::AreaEntry>{w};
  };
  std::vector<std::string> seen;
  for (const auto& e : display_area_entries(desk.hub.get(), "display:1", windows)) {
    seen.push_back(e.id + " " + e.app + " " + e.color.value_or("-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"saved:a1 Toolbar #ff0000", "saved:a2 Saved area -",
                                            "recent Last area -", "window:7 xterm -"}));
  EXPECT_EQ(asked, std::vector<std::string>{"display:1"});
  EXPECT_TRUE(display_area_entries(desk.hub.get(), "display:2").empty());

  // Windows as areas of a 1000 x 500 display at (1000, 0): fractions of it, topmost first;
  // a small window, one mostly off the display and one hidden under another are left out.
  struct Case {
    capture_shot::VisibleWindow window;
    bool offered;
  };
  const Case cases[] = {
      {{"notes", "xterm", 1100, 50, 400, 200, 7}, true},
      {{"tiny", "xclock", 1600, 50, 80, 80, 8}, false},
      {{"left", "other", 600, 100, 500, 300, 9}, false},
      {{"under", "hidden", 1110, 60, 380, 180, 10}, false},
      {{std::nullopt, "gimp", 1500, 250, 300, 200, 11}, true},
  };
  std::vector<capture_shot::VisibleWindow> shown;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    shown.push_back(c.window);
    if (c.offered) want.push_back("window:" + std::to_string(c.window.id));
  }
  const auto areas = window_area_entries({1000, 0, 1000, 500}, shown);
  std::vector<std::string> ids;
  for (const auto& a : areas) ids.push_back(a.id);
  EXPECT_EQ(ids, want);
  ASSERT_FALSE(areas.empty());
  EXPECT_EQ(areas[0].kind, capture_shot::AreaKind::window);
  EXPECT_EQ(areas[0].app, "xterm");
  EXPECT_EQ(areas[0].title, "notes");
  EXPECT_DOUBLE_EQ(areas[0].x, 0.1);
  EXPECT_DOUBLE_EQ(areas[0].y, 0.1);
  EXPECT_DOUBLE_EQ(areas[0].width, 0.4);
  EXPECT_DOUBLE_EQ(areas[0].height, 0.4);
}

TEST(QuickTake, StoresTheSourceCutToTheRegionAndIsBareWithoutAFramingPainter) {
  Desk desk;
  auto context = desk.context();
  auto id = take_quick_capture(*context.system, *desk.store, "   ", "display:1",
                               capture_edit::Region{0, 0, 0.5, 0.5});
  ASSERT_TRUE(id.ok()) << id.error_text();
  auto record = captures::get_capture(*desk.store, *id);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(png_size(record->path), std::make_pair(200u, 100u));
  EXPECT_EQ(
      take_quick_capture(*context.system, *desk.store, "", "display:2", std::nullopt).error_text(),
      "the display went away");
  EXPECT_FALSE(remembered_framing("{broken", 10, 10, 1.0));
  EXPECT_FALSE(remembered_framing("", 10, 10, 1.0));
  // Without a display under the pointer the first display is taken.
  EXPECT_EQ(display_under_pointer(*context.system), "display:1");
}

TEST(CodeCapture, TheSheetBecomesACodeCaptureOnlyWhileAnEpisodeIsOpen) {
  Desk desk;
  const std::string png = captures::testing::png_of(30, 20);
  const std::string url = "data:image/png;base64," + base::base64_encode(png);
  EXPECT_EQ(decode_code_sheet("data:image/jpeg;base64,AAAA").error_text(),
            "the code sheet did not arrive as a PNG data URL");
  EXPECT_EQ(decode_code_sheet("data:image/png;base64,@@@").error_text(),
            "the code sheet did not arrive as a PNG data URL");
  ASSERT_TRUE(decode_code_sheet("data:image/png;base64,").ok());
  CodeSheet sheet;
  sheet.source = "display:1";
  sheet.code.text = "int main() {}";
  sheet.code.lang = "cpp";
  EXPECT_EQ(store_code_capture(*desk.store, sheet, "").error_text(),
            "the rendered code sheet is not a readable PNG");

  // No episode: nothing is stored.
  auto none = take_code_capture(*desk.state, *desk.pending, sheet, url);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(desk.pending->begin_episode(hud::CaptureMode::code));
  auto taken = take_code_capture(*desk.state, *desk.pending, sheet, url);
  ASSERT_TRUE(taken.ok()) << taken.error_text();
  ASSERT_TRUE(taken->has_value());
  EXPECT_FALSE(desk.pending->crop_is_active());
  auto record = captures::get_capture(*desk.store, **taken);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(captures::testing::read_text(record->path), png);
  const auto sidecar =
      captures::testing::read_text(fs::path(record->dir) / (**taken + ".annot.json"));
  EXPECT_NE(sidecar.find("int main() {}"), std::string::npos) << sidecar;
}

// The framing goes around the sheet: the stored picture is the framed one, the retained
// frame the bare sheet, and the edit record keeps the code and the framing as sent, placed
// where the sheet lies. A layout that changes nothing, or none at all, leaves the sheet bare.
TEST(CodeCapture, TheFramingGoesAroundTheSheetAndTheEditRecordKeepsCodeAndFraming) {
  enum class Painter { framed, noop, broken };
  struct Case {
    Painter painter;
    std::pair<std::uint32_t, std::uint32_t> stored;
    bool bare_bytes;
    bool framed_sidecar;
    capture_edit::Placement placement;
  };
  const Case cases[] = {
      {Painter::framed, {50, 44}, false, true, {50, 44, 10, 12}},
      {Painter::noop, {30, 20}, true, false, {30, 20, 0, 0}},
      {Painter::broken, {30, 20}, true, false, {30, 20, 0, 0}},
  };
  const json::Value spec = json::parse(R"({"root":{"kind":"mat","pad":10}})").value();
  for (const auto& c : cases) {
    Desk desk;
    std::vector<bool> pointers;
    wiring::ScopedFill painter(
        capture_edit::slots::framing_painter,
        [&](const json::Value&, const std::optional<std::array<double, 2>>& p, std::uint32_t w,
            std::uint32_t h, double,
            std::string_view) -> Result<std::optional<capture_shot::FramingLayout>> {
          pointers.push_back(p.has_value());
          if (c.painter == Painter::broken) return fail("no such style");
          capture_shot::FramingLayout l;
          l.has_placement = true;
          if (c.painter == Painter::noop) {
            l.artifact_width = w;
            l.artifact_height = h;
          } else {
            l.x = 10;
            l.y = 12;
            l.artifact_width = w + 20;
            l.artifact_height = h + 24;
            l.nodes = 1;
          }
          return std::optional<capture_shot::FramingLayout>(l);
        });
    wiring::ScopedFill composer(capture_shot::slots::framing_composer,
                                [](const capture_shot::FramingLayout& l,
                                   capture_shot::RgbaImage,
                                   const capture_shot::RgbaImage*) {
                                  capture_shot::RgbaImage out;
                                  out.width = l.artifact_width;
                                  out.height = l.artifact_height;
                                  out.pixels.assign(std::size_t(out.width) * out.height * 4, 90);
                                  return out;
                                });
    const std::string png = captures::testing::png_of(30, 20);
    CodeSheet sheet;
    sheet.source = "display:1";
    sheet.scale = 2.0;
    sheet.code.text = "fn main() {}";
    sheet.code.lang = "rust";
    sheet.framing = capture_edit::FramingSubmission{spec, std::array<double, 2>{5, 5}};
    auto id = store_code_capture(*desk.store, sheet, png);
    ASSERT_TRUE(id.ok()) << id.error_text();
    EXPECT_EQ(pointers, std::vector<bool>{false});  // a typeset sheet has no pointer

    auto record = captures::get_capture(*desk.store, *id);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(png_size(record->path), c.stored);
    EXPECT_EQ(captures::testing::read_text(record->path) == png, c.bare_bytes);
    const auto sidecar =
        captures::testing::read_text(fs::path(record->dir) / (*id + ".annot.json"));
    EXPECT_EQ(sidecar.find("\"framing\"") != std::string::npos, c.framed_sidecar) << sidecar;

    auto capture_id = captures::CaptureId::parse(*id);
    ASSERT_TRUE(capture_id.ok());
    auto edit = captures::read_edit_record_typed(*desk.store, *capture_id);
    ASSERT_TRUE(edit.has_value()) << "the edit record does not read back";
    ASSERT_TRUE(edit->code.has_value());
    EXPECT_EQ(edit->code->text, "fn main() {}");
    EXPECT_EQ(edit->code->lang, "rust");
    EXPECT_EQ(edit->source_id, "display:1");
    EXPECT_EQ(std::make_pair(edit->frame.width, edit->frame.height),
              std::make_pair(30u, 20u));
    EXPECT_EQ(captures::testing::read_text(desk.store->root() / ".sources" / edit->frame.file),
              png);
    ASSERT_TRUE(edit->framing.has_value());
    EXPECT_EQ(edit->framing->spec.dump(), spec.dump());
    EXPECT_EQ(edit->framing->placement, c.placement);
  }
}

// A capture is named after what the user picked: a window, a saved area, the window under a
// drawn rectangle (none under it: no name); a whole display keeps the grab's own name (the
// display's).
TEST(CaptureNaming, TheNameIsThatOfWhatThePictureShows) {
  using capture_shot::AreaEntry;
  using capture_shot::AreaKind;
  const auto entry = [](std::string id, AreaKind kind, std::string app,
                        std::optional<std::string> title, double x, double w) {
    AreaEntry e;
    e.id = std::move(id);
    e.kind = kind;
    e.app = std::move(app);
    e.title = std::move(title);
    e.x = x, e.y = 0, e.width = w, e.height = 1;
    return e;
  };
  // Topmost first: the terminal lies over the left half of the editor.
  const std::vector<AreaEntry> areas = {
      entry("saved:notes", AreaKind::saved, "Notes corner", std::nullopt, 0.8, 0.2),
      entry("window:7", AreaKind::window, "xterm", "Notes xterm", 0.0, 0.3),
      entry("window:9", AreaKind::window, "python3", "Long Text", 0.0, 0.6),
  };
  struct Case {
    const char* name;
    std::optional<std::string> area;
    std::optional<capture_edit::Region> region;
    std::optional<ShownName> want;
  };
  const Case cases[] = {
      {"a click on the window behind", "window:9", capture_edit::Region{0, 0, 0.6, 1},
       ShownName{"python3", "Long Text"}},
      {"a click on the front window", "window:7", capture_edit::Region{0, 0, 0.3, 1},
       ShownName{"xterm", "Notes xterm"}},
      {"a saved area", "saved:notes", capture_edit::Region{0.8, 0, 0.2, 1},
       ShownName{std::nullopt, "Notes corner"}},
      {"a rectangle drawn over the window behind", std::nullopt,
       capture_edit::Region{0.35, 0.2, 0.2, 0.3}, ShownName{"python3", "Long Text"}},
      {"a rectangle over no window", std::nullopt, capture_edit::Region{0.65, 0, 0.1, 1},
       ShownName{}},
      {"the whole display", std::nullopt, std::nullopt, std::nullopt},
      {"an area id the episode did not offer", "window:99", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name(areas, c.area, c.region), c.want) << c.name;
  }
}

TEST(CapturesHudAnnouncement, AScrollingCaptureShortOfItsDocumentSaysSo) {
  struct Case {
    bool copied;
    const char* stopped;
    const char* payload;
  };
  const Case cases[] = {
      {true, "", R"({"captureId":"c1","region":null,"edit":false,"copied":true})"},
      {false, "Lost: a view could not be joined",
       R"({"captureId":"c1","region":null,"edit":false,"copied":false,"incomplete":true,)"
       R"("stopped":"Lost: a view could not be joined"})"},
  };
  for (const auto& c : cases) {
    platform::shell::MemoryShell pages;
    platform::shell::WindowOptions hud;
    hud.label = "hud";
    ASSERT_TRUE(pages.create_window(hud).ok());
    push_capture_hud_to(pages, "c1", std::nullopt, c.copied, c.stopped);
    const auto delivered = pages.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].event, "captures:capture");
    EXPECT_EQ(delivered[0].payload_json, c.payload);
  }
}

TEST(CapturesHudState, ListsTheCapturesAndTheWatcherAndShowsOnlyWithSomethingToShow) {
  Desk desk;
  auto watch = std::make_shared<mcp::WatchRegistry>();
  auto poll = std::make_shared<mcp::PollRegistry>();
  desk.state->manage(commands::shared::watch_registry, watch);
  desk.state->manage(commands::shared::poll_registry, poll);
  json::Value empty = captures_state(*desk.state);
  EXPECT_EQ(empty.dump(),
            R"({"drawingPresent":false,"drawingEnabled":false,"captures":[],"watcher":null,)"
            R"("offers":[],"transferTargets":[]})");
  EXPECT_FALSE(captures_hud_shown(*desk.state, empty));

  ASSERT_TRUE(captures::save_new_capture(
                  *desk.store,
                  captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)),
                  std::nullopt)
                  .ok());
  (void)poll->open_session("poller");
  json::Value one = captures_state(*desk.state);
  EXPECT_EQ(one["captures"].size(), 1u);
  EXPECT_EQ(one["watcher"], "poller");
  auto feed = watch->register_feed("agent");
  EXPECT_EQ(captures_state(*desk.state)["watcher"], "agent");
  EXPECT_TRUE(captures_hud_shown(*desk.state, one));
  watch->unregister_feed(feed.first);
}

// The HUD's call for its state reads the capture library's store: the call is taken at once
// and answered from the runtime's blocking pool, so the thread that delivers page calls (the
// main loop) never does the read.
TEST(CapturesHudState, TheHudsCallIsAnsweredFromTheBlockingPoolNotTheCallingThread) {
  Desk desk;
  desk.state->manage(commands::shared::watch_registry, std::make_shared<mcp::WatchRegistry>());
  desk.state->manage(commands::shared::poll_registry, std::make_shared<mcp::PollRegistry>());
  ASSERT_TRUE(captures::save_new_capture(
                  *desk.store,
                  captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)),
                  std::nullopt)
                  .ok());
  auto bodies = std::make_shared<commands::Bodies>();
  install_capture_take_commands(*bodies);
  commands::testing::Calls calls(bodies);
  calls.state = desk.state;
  const auto answered =
      calls.call_noting_thread("captures_get_state", "{}", commands::testing::local_caller("hud"));
  EXPECT_EQ(answered.thread.rfind("orvane-blocking-", 0), 0u) << answered.thread;
  ASSERT_TRUE(answered.reply.ok) << answered.reply.body;
  EXPECT_EQ(json::Value::parse(answered.reply.body)["captures"].size(), 1u)
      << answered.reply.body;
}

TEST(CropTextBoxes, ElementsWithTextBecomeBoxesAndTinyOnesAreDropped) {
  capture_edit::UiNode root;
  root.id = "0";
  root.value = "  ";  // blank: its children speak
  capture_edit::UiNode field;
  field.id = "0/0";
  field.value = " keep the leading space";
  field.bbox = {100, 216, 500, 5};
  field.value_len = 900;
  capture_edit::UiNode hidden_child;
  hidden_child.id = "0/0/0";
  hidden_child.value = "never";
  field.children.push_back(hidden_child);
  capture_edit::UiNode tiny;
  tiny.id = "0/1";
  tiny.value = "tiny";
  tiny.bbox = {0, 0, 100, 3};
  capture_edit::UiNode covered;
  covered.id = "0/2";
  covered.value = "under another window";
  covered.covered = true;
  root.children = {field, tiny, covered};

  std::vector<CropTextBox> boxes;
  collect_text_boxes(root, "window:7", boxes);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].id, "window:7#0/0");
  EXPECT_EQ(boxes[0].text, " keep the leading space");
  EXPECT_TRUE(boxes[0].truncated);
  auto kept = relative_text_boxes(boxes, 1000, 2160);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(to_json(kept[0]).dump(),
            R"({"id":"window:7#0/0","text":" keep the leading space","rect":[0.1,0.1,0.5,)" +
                json::Value(5.0 / 2160).dump() + R"(],"truncated":true})");
}

}  // namespace
}  // namespace orvane::capture_take
