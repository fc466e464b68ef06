#include "capture_window/capture_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture_window/bodies.hpp"
#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/fs.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "player_media/player_media.hpp"

namespace orvane::capture_window {
namespace {

namespace fs = std::filesystem;
using platform::shell::DeliveredEvent;
using platform::shell::MemoryShell;
using platform::shell::MemoryWindow;

CaptureItem item(const std::string& id, const std::string& kind = "image") {
  return CaptureItem{kind, "orvane-file://localhost/" + id + ".png", "", "Notes - " + id, id};
}

DeliveredEvent to(const std::string& label, const std::string& event, const std::string& payload) {
  return DeliveredEvent{label, event, payload};
}
DeliveredEvent stand_down() {
  return to("hud", "captures:stand-down", "null");
}
DeliveredEvent opened(const std::string& label, const CaptureItem& i) {
  return to(label, "capture:open", json::write(item_envelope(i)));
}

class CaptureWindowsTest : public ::testing::Test {
 protected:
  CaptureWindowsTest() {
    overlay_lowering_flags().store(0);
    hub = harness.open();
    windows = load_capture_windows(harness.data_dir());
    windows->attach(shell, hub);
    Neighbours n;
    n.note_foreground_window = [this](std::string_view reason) { notes.emplace_back(reason); };
    n.hand_back_foreground = [this] { ++handed_back; };
    n.apply_overlay_lowering = [this](bool restore) { restacks.push_back(restore); };
    n.suspend_host_drawing = [this] { ++suspended; };
    n.release_preview_layers = [this](const std::string& label) { released.push_back(label); };
    windows->set_neighbours(n);
  }

  // Events sent since the last call.
  std::vector<DeliveredEvent> events() {
    auto all = shell->delivered();
    std::vector<DeliveredEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  std::shared_ptr<MemoryWindow> window(const std::string& label) {
    return shell->memory_window(label);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& [label, i] : windows->entries()) out.push_back(label);
    return out;
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<MemoryShell> shell = std::make_shared<MemoryShell>();
  std::shared_ptr<CaptureWindows> windows;
  std::size_t seen = 0;
  std::vector<std::string> notes;
  int handed_back = 0;
  std::vector<bool> restacks;
  int suspended = 0;
  std::vector<std::string> released;
};

TEST_F(CaptureWindowsTest, OpeningMakesAHiddenPageWindowAndShowsItWithTheItem) {
  windows->prewarm();
  shell->run_pending();
  auto w = window("capture:1");
  ASSERT_TRUE(w);
  const auto& o = w->options();
  EXPECT_EQ(o.url, "capture.html");
  EXPECT_EQ(o.title, "Orvane");
  EXPECT_FALSE(o.visible);
  EXPECT_EQ(o.min_width, 720);
  EXPECT_EQ(o.min_height, 420);
  // No material: an opaque window, and the page is told to paint its own background.
  EXPECT_FALSE(o.transparent);
  EXPECT_EQ(o.init_scripts,
            (std::vector<std::string>{"window.__ORVANE_WINDOW_MATERIAL__ = false;"}));
  EXPECT_FALSE(capture_window_open(*hub));

  const CaptureItem harbour{"image", "src", "  Harbour ", "", "c-1"};
  windows->open(harbour);
  EXPECT_EQ(events(), (std::vector<DeliveredEvent>{stand_down(), opened("capture:1", harbour)}));
  EXPECT_EQ(notes, (std::vector<std::string>{"capture window opened"}));
  EXPECT_TRUE(capture_window_open(*hub));
  EXPECT_FALSE(w->is_visible());  // shown by the posted job
  shell->run_pending();
  EXPECT_EQ(window("capture:1"), w);  // the prewarmed window, reused
  EXPECT_TRUE(w->is_visible());
  EXPECT_TRUE(w->is_focused());
  EXPECT_EQ(w->title(), "Orvane Editor - Harbour");
  // Nothing remembered: 80 % of the 1920 × 1080 screen, centred.
  EXPECT_EQ(*w->inner_size(), (platform::shell::Size{1440, 864}));
  EXPECT_EQ(*w->outer_position(), (platform::shell::Position{240, 108}));
}

TEST_F(CaptureWindowsTest, LabelsTakeTheSmallestFreeNumberAndHiddenWindowsAreReused) {
  for (const char* id : {"a", "b", "c"}) windows->open(item(id));
  shell->run_pending();
  EXPECT_EQ(labels(), (std::vector<std::string>{"capture:1", "capture:2", "capture:3"}));
  auto second = window("capture:2");
  windows->close("capture:2");
  shell->run_pending();
  EXPECT_FALSE(second->is_visible());
  windows->open(item("d"));
  EXPECT_EQ(windows->window_for("d"), "capture:2");
  shell->run_pending();
  EXPECT_EQ(window("capture:2"), second);
  EXPECT_TRUE(second->is_visible());
  EXPECT_EQ(second->title(), "Orvane Editor - Notes - d");

  for (const char* label : {"capture:1", "capture:2", "capture:3"}) windows->close(label);
  shell->run_pending();
  EXPECT_FALSE(windows->any_open());
  auto first = window("capture:1");
  windows->open(item("e"));
  shell->run_pending();
  EXPECT_EQ(windows->window_for("e"), "capture:1");
  EXPECT_EQ(window("capture:1"), first);
  EXPECT_EQ(shell->window_labels().size(), 3u);
}

TEST_F(CaptureWindowsTest, OpeningACaptureAlreadyShownFocusesItsWindowAndKeepsItsItem) {
  windows->open(item("a"));
  shell->run_pending();
  auto w = window("capture:1");
  w->set_focused(false);
  events();
  CaptureItem renamed = item("a");
  renamed.title = "Other name";
  windows->open(renamed);
  EXPECT_EQ(events(), (std::vector<DeliveredEvent>{stand_down()}));
  shell->run_pending();
  EXPECT_TRUE(w->is_focused());
  EXPECT_EQ(labels(), (std::vector<std::string>{"capture:1"}));
  EXPECT_EQ(windows->item_of("capture:1"), item("a"));
  EXPECT_EQ(w->title(), "Orvane Editor - Notes - a");
}

// A closed window is hidden, its page started again in a new process; the last one closed
// also clears the flag and hands the foreground back.
TEST_F(CaptureWindowsTest, ClosingTheLastWindowClearsTheFlagAndHandsTheForegroundBack) {
  windows->open(item("a"));
  windows->open(item("b"));
  shell->run_pending();
  windows->close("capture:1");
  shell->run_pending();
  EXPECT_TRUE(capture_window_open(*hub));
  EXPECT_EQ(handed_back, 0);
  EXPECT_FALSE(window("capture:1")->is_visible());
  EXPECT_TRUE(window("capture:2")->is_visible());
  // The hidden window's page starts again in a new process; the shown one's is kept.
  const auto& closed = window("capture:1")->calls;
  ASSERT_GE(closed.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(closed.end() - 2, closed.end()),
            (std::vector<std::string>{"hide", "release_page"}));
  const auto& shown = window("capture:2")->calls;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "release_page"), 0);

  windows->close("capture:2");
  EXPECT_FALSE(capture_window_open(*hub));         // at once
  EXPECT_TRUE(window("capture:2")->is_visible());  // hidden by the posted job
  shell->run_pending();
  EXPECT_FALSE(window("capture:2")->is_visible());
  EXPECT_EQ(handed_back, 1);
  // The geometry of the window closed last is remembered and written.
  EXPECT_EQ(windows->remembered_rect(), (WindowRect{268, 136, 1440, 864}));
  auto text = base::read_file(harness.data_dir() / "capture-window.json");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(read_capture_window_rect(*text), (WindowRect{268, 136, 1440, 864}));

  // A label with no window, and a label with no item: nothing to hide, nothing to hand back.
  windows->close("capture:9");
  shell->run_pending();
  EXPECT_EQ(handed_back, 1);
}

TEST_F(CaptureWindowsTest, PicturesAreKeptForImagesAndHandedOverOnceToTheirWindow) {
  windows->open(item("a"));
  windows->open(item("b"));
  shell->run_pending();
  events();
  windows->insert_pictures(item("a"), {"/p/1.png", "/p/2.png"});
  windows->insert_pictures(item("a"), {"/p/3.png"});
  EXPECT_EQ(events(), (std::vector<DeliveredEvent>{
                          stand_down(), to("capture:1", "capture:pictures", "null"), stand_down(),
                          to("capture:1", "capture:pictures", "null")}));
  // Only the window that shows the capture gets them.
  EXPECT_TRUE(windows->take_pictures("capture:2", "a").empty());
  EXPECT_TRUE(windows->take_pictures("capture:1", "b").empty());
  EXPECT_EQ(windows->take_pictures("capture:1", "a"),
            (std::vector<std::string>{"/p/1.png", "/p/2.png", "/p/3.png"}));
  EXPECT_TRUE(windows->take_pictures("capture:1", "a").empty());

  // A recording, or no pictures: nothing kept, the window still opened and told.
  windows->insert_pictures(item("v", "video"), {"/p/4.png"});
  windows->insert_pictures(item("b"), {});
  EXPECT_EQ(windows->window_for("v"), "capture:3");
  auto sent = events();
  EXPECT_NE(std::find(sent.begin(), sent.end(), to("capture:3", "capture:pictures", "null")),
            sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), to("capture:2", "capture:pictures", "null")),
            sent.end());
  EXPECT_TRUE(windows->take_pictures("capture:3", "v").empty());

  // Closing forgets what was kept.
  windows->insert_pictures(item("b"), {"/p/5.png"});
  windows->close("capture:2");
  windows->open(item("b"));
  EXPECT_TRUE(windows->take_pictures("capture:2", "b").empty());
}

TEST_F(CaptureWindowsTest, RenamingRetitlesOnlyAWindowThatShowsAnItem) {
  windows->open(item("a"));
  windows->prewarm();
  shell->run_pending();
  windows->rename("capture:1", "  Harbour at dusk");
  EXPECT_EQ(windows->item_of("capture:1")->title, "  Harbour at dusk");
  shell->run_pending();
  EXPECT_EQ(window("capture:1")->title(), "Orvane Editor - Harbour at dusk");
  windows->rename("capture:1", " ");
  shell->run_pending();
  EXPECT_EQ(window("capture:1")->title(), "Orvane Editor - Notes - a");

  windows->close("capture:1");
  shell->run_pending();
  windows->rename("capture:1", "Nobody's");
  windows->rename("main", "Nobody's");
  EXPECT_EQ(shell->pending_jobs(), 0u);
  EXPECT_EQ(window("capture:1")->title(), "Orvane Editor - Notes - a");
}

TEST_F(CaptureWindowsTest, AReusedLabelStartsWithoutUnsavedEdits) {
  windows->open(item("a"));
  windows->record_dirty("capture:1", true);
  EXPECT_TRUE(windows->is_dirty("capture:1"));
  EXPECT_FALSE(windows->is_dirty("capture:2"));
  windows->close("capture:1");
  windows->record_dirty("capture:1", true);  // a late report of the closing page
  windows->open(item("b"));
  EXPECT_EQ(windows->window_for("b"), "capture:1");
  EXPECT_FALSE(windows->is_dirty("capture:1"));
}

// A page's media token ends when its window closes or its web view is destroyed; the other
// windows keep theirs.
TEST_F(CaptureWindowsTest, ClosingAWindowEndsItsPagesMediaToken) {
  auto& route = player_media::media_route();
  const auto store = captures::CaptureStore::open(harness.data_dir(), "1.0.0").value();
  windows->open(item("a"));
  windows->open(item("b"));
  shell->run_pending();
  const std::size_t before = route.grant_count();
  (void)route.grant("capture:1", store, "a");
  (void)route.grant("capture:2", store, "b");
  EXPECT_EQ(route.grant_count(), before + 2);
  windows->close("capture:1");
  EXPECT_EQ(route.grant_count(), before + 1);
  ASSERT_TRUE(window("capture:2")->close().ok());
  EXPECT_EQ(route.grant_count(), before);
}

TEST_F(CaptureWindowsTest, FocusMovesTheOverlayBitAndRestacksOnlyOnATransition) {
  windows->open(item("a"));
  windows->open(item("b"));
  shell->run_pending();
  // Showing focused both in turn: bit 2 set once, one restack taking the overlays down.
  EXPECT_EQ(overlay_lowering_flags().load(), kCaptureWindowFocused);
  EXPECT_EQ(restacks, (std::vector<bool>{false}));
  EXPECT_GE(suspended, 1);
  auto one = window("capture:1");
  auto two = window("capture:2");
  one->set_focused(false);
  shell->run_pending();
  EXPECT_EQ(overlay_lowering_flags().load(), kCaptureWindowFocused);  // capture:2 has it

  two->set_focused(false);
  shell->run_pending();
  EXPECT_EQ(overlay_lowering_flags().load(), 0);
  EXPECT_EQ(restacks, (std::vector<bool>{false, true}));

  // The overlay page already asked to leave the top: no restack either way.
  overlay_lowering_flags().store(kOverlayAskedNotOnTop);
  const int suspended_before = suspended;
  one->set_focused(true);
  shell->run_pending();
  EXPECT_EQ(overlay_lowering_flags().load(), kOverlayAskedNotOnTop | kCaptureWindowFocused);
  EXPECT_EQ(suspended, suspended_before + 1);
  one->set_focused(false);
  shell->run_pending();
  EXPECT_EQ(overlay_lowering_flags().load(), kOverlayAskedNotOnTop);
  EXPECT_EQ(restacks, (std::vector<bool>{false, true}));

  // A window that shows no item does not lower the overlays.
  overlay_lowering_flags().store(0);
  windows->close("capture:1");
  windows->close("capture:2");
  shell->run_pending();
  two->set_focused(true);
  EXPECT_EQ(overlay_lowering_flags().load(), 0);
}

TEST_F(CaptureWindowsTest, TheTitleBarAsksThePageAndADestroyedWindowIsMadeAgain) {
  windows->open(item("a"));
  shell->run_pending();
  auto w = window("capture:1");
  events();
  EXPECT_TRUE(w->request_close());  // kept open
  EXPECT_EQ(events(),
            (std::vector<DeliveredEvent>{to("capture:1", "hud:close-requested", "null")}));
  EXPECT_TRUE(w->is_visible());

  ASSERT_TRUE(w->close().ok());
  EXPECT_EQ(released, (std::vector<std::string>{"capture:1"}));
  windows->close("capture:1");
  windows->open(item("b"));
  shell->run_pending();
  auto again = window("capture:1");
  ASSERT_TRUE(again);
  EXPECT_NE(again, w);
  EXPECT_TRUE(again->is_visible());
}

TEST_F(CaptureWindowsTest, PlacementStartsFromTheWindowClosedLast) {
  shell->screen = {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {1280, 720}, 1.0}};
  windows->open(item("a"));
  shell->run_pending();
  auto w = window("capture:1");
  // Closed at 150 %: what is kept is the physical geometry divided by 1.5.
  w->scale = 1.5;
  ASSERT_TRUE(w->set_position({3600, 150}).ok());
  ASSERT_TRUE(w->set_size(1000, 600).ok());
  windows->close("capture:1");
  shell->run_pending();
  EXPECT_EQ(windows->remembered_rect(), (WindowRect{2400, 100, 1000, 600}));
  w->scale = 1.0;

  // Its centre lies on the right monitor: there it goes, moved inside.
  windows->open(item("b"));
  shell->run_pending();
  EXPECT_EQ(*w->outer_position(), (platform::shell::Position{2200, 100}));
  EXPECT_EQ(*w->inner_size(), (platform::shell::Size{1000, 600}));
}

// The window kept from the last capture is put back beside the panels in the frame the window
// manager put it in: xfwm4's title bar and bottom border (29 and 5 pixels) took the player
// 34 pixels over the top of the drawing palette, its inside fitted above the palette alone.
TEST_F(CaptureWindowsTest, AWindowPutBackBesideThePanelsKeepsItsFrameClearOfThem) {
  shell->screen = {{"left", {0, 0}, {1920, 1080}, 1.0}};
  WindowRect beside_palette{0, 0, 1624, 906};
  Neighbours n;
  n.hud_display_area = [&] { return std::optional<WindowRect>(beside_palette); };
  windows->set_neighbours(n);
  windows->open(item("a"));
  shell->run_pending();
  auto w = window("capture:1");
  ASSERT_TRUE(w->set_position({162, 108}).ok());
  ASSERT_TRUE(w->set_size(1299, 864).ok());
  windows->close("capture:1");
  shell->run_pending();
  w->frame = {5, 5, 29, 5};
  windows->open(item("b"));
  shell->run_pending();
  // The frame's bottom on the palette's top: 906 - 34 - 864.
  EXPECT_EQ(*w->outer_position(), (platform::shell::Position{162, 8}));
  EXPECT_EQ(*w->inner_size(), (platform::shell::Size{1299, 864}));
  windows->close("capture:1");
  shell->run_pending();

  // At 150 %, the frame given in the display's pixels: the inside gives way to it where the
  // room is lower than the window and its frame.
  shell->screen = {{"left", {0, 0}, {2880, 1620}, 1.5}};
  w->scale = 1.5;
  w->frame = {6, 6, 45, 6};
  beside_palette = {0, 0, 1624, 700};
  windows->open(item("c"));
  shell->run_pending();
  EXPECT_EQ(*w->outer_position(), (platform::shell::Position{243, 0}));
  EXPECT_EQ(*w->inner_size(), (platform::shell::Size{1948, 999}));
}

TEST_F(CaptureWindowsTest, ARememberedPlaceOnNoMonitorGoesToTheHudsDisplayOrThePrimaryOne) {
  shell->screen = {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {1280, 720}, 1.0}};
  ASSERT_TRUE(
      base::write_file_atomic(harness.data_dir() / "capture-window.json",
                              R"({"rect": {"x": 5000, "y": 5000, "width": 3000, "height": 500}})")
          .ok());
  std::optional<WindowRect> hud_display = WindowRect{1920, 0, 1280, 720};
  int opened_count = 0;
  auto placed = [&] {
    auto fresh = load_capture_windows(harness.data_dir());
    fresh->attach(shell, hub);
    Neighbours n;
    n.hud_display_area = [&] { return hud_display; };
    fresh->set_neighbours(n);
    const std::string id = "x" + std::to_string(++opened_count);
    fresh->open(item(id));
    shell->run_pending();
    auto w = window(*fresh->window_for(id));
    auto rect = WindowRect{double(w->outer_position()->x), double(w->outer_position()->y),
                           double(w->inner_size()->width), double(w->inner_size()->height)};
    fresh->close(*fresh->window_for(id));
    shell->run_pending();
    return rect;
  };
  // Too wide for the HUD's display: its width; moved inside.
  EXPECT_EQ(placed(), (WindowRect{1920, 220, 1280, 500}));
  ASSERT_TRUE(
      base::write_file_atomic(harness.data_dir() / "capture-window.json",
                              R"({"rect": {"x": -9000, "y": 0, "width": 300, "height": 200}})")
          .ok());
  hud_display.reset();
  // Too small for the minimum: grown to 720 × 420 on the primary monitor.
  EXPECT_EQ(placed(), (WindowRect{0, 0, 720, 420}));
}

// The menu state a capture page reports.
std::string menu_state(bool dirty) {
  std::string s = R"({"dirty":)" + std::string(dirty ? "true" : "false");
  for (const char* key :
       {"canDraft", "canUndo", "canRedo", "hasInk", "drawings", "areas", "hasAreas", "reading",
        "canRead", "inspecting", "canInspect", "atFit", "atMax"}) {
    s += std::string(",\"") + key + "\":false";
  }
  return s + "}";
}

TEST_F(CaptureWindowsTest, CommandsActForTheCallingWindow) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_capture_window_bodies(*bodies);
  ASSERT_TRUE(bodies->problems().empty());
  commands::testing::Calls calls(bodies);
  calls.state->manage("CaptureWindowState", windows);
  auto call = [&](std::string_view name, const std::string& args, const std::string& label) {
    return calls.call(name, args, commands::testing::local_caller(label));
  };
  auto ok = [&](std::string_view name, const std::string& args, const std::string& label) {
    commands::Reply r = call(name, args, label);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return r.body;
  };
  const std::string a = R"({"kind":"image","src":"s","title":"A","captureId":"a"})";
  const std::string v = R"(["video","s","V","","v"])";

  // The prewarmed window, or any window that shows no capture, has no item.
  EXPECT_EQ(ok("capture_window_state", "{}", "capture:1"), R"({"item":null})");
  EXPECT_EQ(ok("capture_window_open", R"({"item":)" + a + "}", "hud"), "null");
  EXPECT_EQ(ok("capture_window_state", "{}", "capture:1"),
            R"({"item":{"kind":"image","src":"s","title":"A","placeholder":"","captureId":"a"}})");
  EXPECT_EQ(ok("capture_window_state", "{}", "main"), R"({"item":null})");

  EXPECT_EQ(
      ok("capture_window_insert", R"({"item":)" + a + R"(,"pictures":["/1.png","/2.png"]})", "hud"),
      "null");
  EXPECT_EQ(ok("capture_window_take_pictures", R"({"captureId":"a"})", "capture:2"), "[]");
  EXPECT_EQ(ok("capture_window_take_pictures", R"({"captureId":"a"})", "capture:1"),
            R"(["/1.png","/2.png"])");
  EXPECT_EQ(ok("capture_window_take_pictures", R"({"captureId":"a"})", "capture:1"), "[]");
  EXPECT_EQ(ok("capture_window_insert", R"({"item":)" + v + R"(,"pictures":["/3.png"]})", "hud"),
            "null");
  EXPECT_EQ(windows->window_for("v"), "capture:2");
  EXPECT_EQ(ok("capture_window_take_pictures", R"({"captureId":"v"})", "capture:2"), "[]");

  EXPECT_EQ(ok("capture_window_rename", R"({"name":"Harbour"})", "capture:1"), "null");
  EXPECT_EQ(windows->item_of("capture:1")->title, "Harbour");
  EXPECT_EQ(ok("capture_menu_state", R"({"state":)" + menu_state(true) + "}", "capture:1"), "null");
  EXPECT_TRUE(windows->is_dirty("capture:1"));
  EXPECT_FALSE(windows->is_dirty("capture:2"));

  EXPECT_EQ(ok("capture_window_close", "{}", "capture:1"), "null");
  EXPECT_FALSE(windows->item_of("capture:1"));
  EXPECT_FALSE(windows->is_dirty("capture:1"));
  shell->run_pending();
  EXPECT_FALSE(window("capture:1")->is_visible());
  EXPECT_TRUE(fs::exists(harness.data_dir() / "capture-window.json"));

  // A malformed argument stops the call before anything happens.
  const std::pair<const char*, std::string> refused[] = {
      {"capture_window_open", R"({"item":{"kind":"image","src":"s","title":"A"}})"},
      {"capture_window_open", R"({"item":{"kind":"image","src":"s","title":1,"captureId":"b"}})"},
      {"capture_window_insert", R"({"item":)" + a + R"(,"pictures":"/1.png"})"},
      {"capture_window_insert", R"({"item":)" + a + R"(,"pictures":[1]})"},
      {"capture_window_rename", R"({})"},
      {"capture_menu_state", R"({"state":{"dirty":true}})"},
  };
  for (const auto& [name, args] : refused) {
    commands::Reply r = call(name, args, "capture:2");
    EXPECT_FALSE(r.ok) << name << " " << args;
    EXPECT_NE(r.body.find(name), std::string::npos) << r.body;
  }
  EXPECT_EQ(labels(), (std::vector<std::string>{"capture:2"}));
  EXPECT_EQ(windows->item_of("capture:2")->title, "V");
  EXPECT_FALSE(windows->is_dirty("capture:2"));
}

TEST(CaptureWindowCommands, WithoutTheRegistryOnlyTheQuestionsFail) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_capture_window_bodies(*bodies);
  commands::testing::Calls calls(bodies);
  const std::string a = R"({"kind":"image","src":"s","title":"A","captureId":"a"})";
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"capture_window_open", R"({"item":)" + a + "}"},
           {"capture_window_insert", R"({"item":)" + a + R"(,"pictures":[]})"},
           {"capture_window_rename", R"({"name":"x"})"},
           {"capture_window_close", "{}"},
           {"capture_menu_state", R"({"state":)" + menu_state(false) + "}"},
       }) {
    commands::Reply r = calls.call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    EXPECT_EQ(r.body, "null");
  }
  EXPECT_EQ(commands::testing::error_of(calls.call("capture_window_state", "{}")),
            "state not managed for field `state` on command `capture_window_state`. You must call "
            "`.manage()` before using this command");
  EXPECT_FALSE(calls.call("capture_window_take_pictures", R"({"captureId":"a"})").ok);
}

}  // namespace
}  // namespace orvane::capture_window
