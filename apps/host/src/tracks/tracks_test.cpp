// The recorders of a recording's side tracks: the mouse-event rows and their bursts, the
// double click, the keys rows of the examples, the scene and the UI samples with their
// limits, and the recorders put together over an in-memory input.
#include <gtest/gtest.h>

#include <thread>

#include "orvane/json/value.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "recording/tracks.hpp"
#include "tracks/keys.hpp"
#include "tracks/mouse_events.hpp"
#include "tracks/recording_ui.hpp"
#include "tracks/scene_track.hpp"
#include "tracks/side_tracks.hpp"

namespace orvane::tracks {
namespace {

using local_input::KeyKind;
using local_input::KeyTapEvent;
using local_input::PointerEvent;
using Kind = PointerEvent::Kind;

// A 100 × 50 source at (1000, 500) recorded into a 200 × 100 frame.
const FrameGeometry kGeometry{1000, 500, 100, 50, 200, 100};

PointerEvent ev(Kind kind, double t, double x, double y, std::uint8_t button = 0,
                std::uint64_t clicks = 0, double dx = 0, double dy = 0, std::uint64_t mods = 0,
                bool client = false) {
  PointerEvent e;
  e.kind = kind;
  e.t = t;
  e.x = x;
  e.y = y;
  e.button = button;
  e.clicks = clicks;
  e.dx = dx;
  e.dy = dy;
  e.mods = mods;
  e.by_client = client;
  return e;
}

std::vector<std::string> rows_text(MouseEventRecorder& r) {
  std::vector<std::string> out;
  for (auto& [at, row] : r.take_rows())
    out.push_back(json::write(row) + "@" + json::format_float(at));
  return out;
}

TEST(FrameSpaceTest, PositionsMapIntoFramePixelsWithTheRightAndBottomEdgesOutside) {
  struct Case {
    FrameGeometry g;
    double x, y;
    std::optional<std::pair<double, double>> want;
  } cases[] = {
      {kGeometry, 1000, 500, std::pair{0.0, 0.0}},
      {kGeometry, 1050, 525, std::pair{100.0, 50.0}},
      {kGeometry, 1099.8, 549.8, std::pair{199.6, 99.6}},  // W − 0.4 is inside
      {kGeometry, 1100, 520, std::nullopt},                // W is outside
      {kGeometry, 999.9, 520, std::nullopt},
      {FrameGeometry{0, 0, 0, 50, 200, 100}, 10, 10, std::nullopt},
      {FrameGeometry{0, 0, 100, 50, 0, 100}, 10, 10, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = map_into_frame(c.g, c.x, c.y);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.x;
    if (got) {
      EXPECT_NEAR(got->first, c.want->first, 1e-9);
      EXPECT_NEAR(got->second, c.want->second, 1e-9);
    }
  }
  EXPECT_EQ(round_i32(2.5), 3);
  EXPECT_EQ(round_i32(-2.5), -3);
  EXPECT_EQ(round_i32(1e12), 2147483647);
  EXPECT_EQ(round_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(round_i32(std::nan("")), 0);
}

TEST(MouseEventsTest, EventJsonOfEachKind) {
  struct Case {
    PointerEvent event;
    std::string want;
  } cases[] = {
      {ev(Kind::down, 1.25, 1010, 510),
       R"({"kind":"down","x":20,"y":20,"button":"primary","by":"operator"}@1.25)"},
      {ev(Kind::down, 1.5, 1010.3, 510, 0, 2),
       R"({"kind":"down","x":21,"y":20,"button":"primary","clicks":2,"by":"operator"}@1.5)"},
      {ev(Kind::up, 2, 1010, 510, 1, 0, 0, 0, platform::kModShift | platform::kModCmd),
       R"({"kind":"up","x":20,"y":20,"button":"secondary","mods":["cmd","shift"],"by":"operator"}@2.0)"},
      {ev(Kind::down, 3, 1010, 510, 2, 1, 0, 0, 0, true),
       R"({"kind":"down","x":20,"y":20,"button":"middle","by":"client"}@3.0)"},
      {ev(Kind::up, 3, 1010, 510, 3),
       R"({"kind":"up","x":20,"y":20,"button":"other","by":"operator"}@3.0)"},
      {ev(Kind::scroll, 4, 1010, 510, 0, 0, 0, -3, platform::kModCtrl | platform::kModCaps),
       R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"mods":["ctrl","caps"],"by":"operator"}@4.0)"},
  };
  for (const auto& c : cases) {
    MouseEventRecorder r(kGeometry);
    r.record(c.event);
    EXPECT_EQ(rows_text(r), std::vector<std::string>{c.want});
  }
  MouseEventRecorder none(std::nullopt);
  none.record(ev(Kind::down, 1, 1010, 510));
  EXPECT_TRUE(none.take_rows().empty());

  // The camera's single-precision numbers widen as written.
  recording::TrackMap tracks = recording::declared_inline_tracks();
  recording::CameraState camera;
  camera.on = true;
  camera.size = 0.2f;
  recording::append_camera_track_event(tracks, 1.5, camera);
  EXPECT_EQ(json::write(tracks["camera"].events.at(0)),
            R"({"on":true,"size":0.20000000298023224,"at_secs":1.5})");
}

TEST(MouseEventsTest, WheelBurstsCoalesceAndBreak) {
  const auto notch = [](double t, double dy, double dx = 0, bool client = false) {
    return ev(Kind::scroll, t, 1010, 510, 0, 0, dx, dy, 0, client);
  };
  struct Case {
    std::string name;
    std::vector<PointerEvent> events;
    std::vector<std::string> want;
  };
  std::vector<PointerEvent> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(notch(1 + i * 0.05, -3));
  std::vector<PointerEvent> nine_then_up = nine;
  nine_then_up.push_back(notch(1.5, 3));
  const std::string down9 =
      R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-27,"ticks":9,"by":"operator"}@1.0)";
  const std::string up1 =
      R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":3,"ticks":1,"by":"operator"}@1.5)";
  const std::vector<Case> cases = {
      {"nine notches", nine, {down9}},
      {"then one up", nine_then_up, {down9, up1}},
      {"gap of 0.2 s",
       {notch(1, -3), notch(1.2, -3)},
       {R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"by":"operator"}@1.0)",
        R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"by":"operator"}@1.2)"}},
      {"sideways joins",
       {notch(1, -3), notch(1.1, 0, 3)},
       {R"({"kind":"scroll","x":20,"y":20,"dx":3,"dy":-3,"ticks":2,"by":"operator"}@1.0)"}},
      {"another actor",
       {notch(1, -3), notch(1.1, -3, 0, true)},
       {R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"by":"operator"}@1.0)",
        R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"by":"client"}@1.1)"}},
      {"press closes first",
       {notch(1, -3), ev(Kind::down, 1.05, 1010, 510)},
       {R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-3,"ticks":1,"by":"operator"}@1.0)",
        R"({"kind":"down","x":20,"y":20,"button":"primary","by":"operator"}@1.05)"}},
      {"click outside leaves it open",
       {notch(1, -3), ev(Kind::down, 1.05, 5, 5), notch(1.1, -3)},
       {R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":-6,"ticks":2,"by":"operator"}@1.0)"}},
  };
  for (const auto& c : cases) {
    MouseEventRecorder r(kGeometry);
    for (const auto& e : c.events) r.record(e);
    EXPECT_EQ(rows_text(r), c.want) << c.name;
  }
}

TEST(MouseEventsTest, RowsPastTheLimitAreDroppedWithOneWarning) {
  testkit::LogCapture logs;
  MouseEventRecorder r(kGeometry);
  for (std::size_t i = 0; i < kMaxMouseEventRows + 5; ++i)
    r.push_row(double(i), json::Value::object());
  EXPECT_EQ(r.take_rows().size(), kMaxMouseEventRows);
  EXPECT_EQ(logs.count("mouse-events track full at 20000; later events dropped"), 1u);
}

class SettingsInput : public platform::MemoryRawInput {
 public:
  std::uint32_t ms = 400;
  std::int32_t side = 4;
  std::uint32_t double_click_ms() override { return ms; }
  std::pair<std::int32_t, std::int32_t> double_click_size() override { return {side, side}; }
};

TEST(DoubleClickTest, PressesCountWithinTheDesktopsTimeAndDistance) {
  using namespace std::chrono_literals;
  struct Case {
    std::uint32_t ms;
    std::int32_t side;
    std::chrono::milliseconds gap;
    std::int32_t dx;
    std::uint64_t want;
  } cases[] = {
      {400, 4, 300ms, 2, 2}, {400, 4, 300ms, 3, 1},   {400, 4, 500ms, 0, 1},
      {800, 4, 700ms, 0, 2}, {400, 20, 100ms, 10, 2}, {400, 20, 100ms, 11, 1},
  };
  for (const auto& c : cases) {
    SettingsInput input;
    input.ms = c.ms;
    input.side = c.side;
    local_input::ClickCounter counter;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(local_input::count_click(counter, input, 0, 100, 100, t0), 1u);
    EXPECT_EQ(local_input::count_click(counter, input, 0, 100 + c.dx, 100, t0 + c.gap), c.want)
        << c.ms << " " << c.side << " " << c.gap.count() << " " << c.dx;
  }
  // The rows of a double click: clicks only on the second press.
  MouseEventRecorder r(kGeometry);
  r.record(ev(Kind::down, 1, 1010, 510, 0, 1));
  r.record(ev(Kind::up, 1.05, 1010, 510));
  r.record(ev(Kind::down, 1.1, 1010, 510, 0, 2));
  const auto rows = r.take_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].second.contains("clicks"));
  EXPECT_EQ(rows[2].second["clicks"], 2);

  struct Ini {
    std::string text;
    std::optional<std::int32_t> time, distance;
  } inis[] = {
      {"[Settings]\ngtk-double-click-time=250\ngtk-double-click-distance = 8\n", 250, 8},
      {"[Settings]\r\n# gtk-double-click-time=1\ngtk-double-click-time=600\r\n", 600, std::nullopt},
      {"[Other]\ngtk-double-click-time=250\n", std::nullopt, std::nullopt},
      {"[Settings]\ngtk-double-click-time=fast\ngtk-double-click-distance=-3\n", std::nullopt,
       std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : inis) {
    const auto got = platform::double_click_of_gtk_ini(c.text);
    EXPECT_EQ(got.time_ms, c.time) << c.text;
    EXPECT_EQ(got.distance, c.distance) << c.text;
  }
}

// ---- keys ----

constexpr std::uint64_t kCtrl = platform::kModCtrl;
constexpr std::uint64_t kShift = platform::kModShift;

KeyTapEvent key(double t, std::uint16_t code, KeyKind kind, std::uint64_t mods = 0,
                std::optional<std::string> name = std::nullopt) {
  KeyTapEvent e;
  e.t = t;
  e.code = code;
  e.kind = kind;
  e.mods = mods;
  e.name = std::move(name);
  return e;
}

KeyRecorder open_recorder(bool commands = true) {
  KeyRecorder r(
      [](std::uint16_t code, std::uint16_t, std::uint64_t mods) -> std::optional<std::string> {
        if (code >= 0x41 && code <= 0x5A)
          return std::string(
              1, static_cast<char>(((mods & platform::kModShift) ? 'A' : 'a') + code - 0x41));
        return std::nullopt;
      },
      commands);
  r.open_span(0);
  return r;
}

std::string events_of(const KeyRecorder& r) {
  auto doc = json::parse(*keys_document(r)).value();
  return json::write(doc["events"]);
}

TEST(KeysTest, TheExamplesWriteTheirRows) {
  std::vector<KeyTapEvent> letters;
  for (int i = 0; i < 5; ++i) {
    letters.push_back(key(1 + i * 0.2, 0x48 + i, KeyKind::press));
    letters.push_back(key(1.05 + i * 0.2, 0x48 + i, KeyKind::release));
  }
  std::vector<KeyTapEvent> held_left = {key(1, 0x25, KeyKind::press, 0, "left")};
  for (int i = 0; i < 20; ++i)
    held_left.push_back(key(1.5 + i * 0.05, 0x25, KeyKind::repeat, 0, "left"));
  held_left.push_back(key(2.5, 0x25, KeyKind::release, 0, "left"));
  struct Case {
    std::string name;
    std::vector<KeyTapEvent> events;
    std::string want;
  } cases[] = {
      {"five letters", letters,
       R"([{"kind":"down","at_secs":1.0},{"kind":"down","at_secs":1.2},{"kind":"down","at_secs":1.4},)"
       R"({"kind":"down","at_secs":1.6},{"kind":"down","at_secs":1.8}])"},
      {"ctrl+s",
       {key(1, 0x11, KeyKind::modifier, kCtrl), key(1.1, 0x53, KeyKind::press, kCtrl),
        key(1.2, 0x53, KeyKind::release, kCtrl), key(1.3, 0x11, KeyKind::modifier, 0)},
       R"([{"kind":"mods","mods":["ctrl"],"at_secs":1.0},{"kind":"down","key":"s","code":83,"mods":["ctrl"],"at_secs":1.1},)"
       R"({"kind":"up","key":"s","code":83,"mods":["ctrl"],"at_secs":1.2},{"kind":"mods","at_secs":1.3}])"},
      {"shift alone",
       {key(1, 0x10, KeyKind::modifier, kShift), key(1.2, 0x10, KeyKind::modifier, 0)},
       R"([{"kind":"mods","mods":["shift"],"at_secs":1.0},{"kind":"mods","at_secs":1.2}])"},
      {"held left arrow", held_left,
       R"([{"kind":"down","key":"left","code":37,"at_secs":1.0},{"kind":"repeat","key":"left","code":37,"count":20,"at_secs":1.5},)"
       R"({"kind":"up","key":"left","code":37,"at_secs":2.5}])"},
      {"repeats 0.6 s apart",
       {key(1, 0x25, KeyKind::press, 0, "left"), key(1.5, 0x25, KeyKind::repeat, 0, "left"),
        key(2.1, 0x25, KeyKind::repeat, 0, "left")},
       R"([{"kind":"down","key":"left","code":37,"at_secs":1.0},{"kind":"repeat","key":"left","code":37,"count":1,"at_secs":1.5},)"
       R"({"kind":"repeat","key":"left","code":37,"count":1,"at_secs":2.1}])"},
      {"held letter repeats without its key",
       {key(1, 0x41, KeyKind::press), key(1.5, 0x41, KeyKind::repeat),
        key(1.55, 0x41, KeyKind::repeat), key(1.6, 0x41, KeyKind::release)},
       R"([{"kind":"down","at_secs":1.0},{"kind":"repeat","count":2,"at_secs":1.5}])"},
      {"named keys",
       {key(1, 0x0D, KeyKind::press, 0, "enter"), key(1.1, 0x0D, KeyKind::press, 0, "return"),
        key(1.2, 0x08, KeyKind::press, 0, "delete"),
        key(1.3, 0x2E, KeyKind::press, 0, "forward_delete"),
        key(1.4, 0x20, KeyKind::press, kShift, "space")},
       R"([{"kind":"down","key":"enter","code":13,"at_secs":1.0},{"kind":"down","key":"return","code":13,"at_secs":1.1},)"
       R"({"kind":"down","key":"delete","code":8,"at_secs":1.2},{"kind":"down","key":"forward_delete","code":46,"at_secs":1.3},)"
       R"({"kind":"down","key":"space","code":32,"mods":["shift"],"at_secs":1.4}])"},
  };
  for (const auto& c : cases) {
    KeyRecorder r = open_recorder();
    for (const auto& e : c.events) r.handle(e);
    r.flush_repeat();
    EXPECT_EQ(events_of(r), c.want) << c.name;
  }
}

TEST(KeysTest, CharacterNamingWithholdsRunsOfMoreThanTwoPresses) {
  KeyRecorder r = open_recorder(false);
  r.handle(key(1, 0x41, KeyKind::press));
  r.handle(key(1.05, 0x41, KeyKind::release));
  r.handle(key(1.2, 0x42, KeyKind::press));
  r.handle(key(1.3, 0x43, KeyKind::press));  // third press: the run is withheld
  r.handle(key(1.35, 0x42, KeyKind::release));
  r.handle(key(1.4, 0x43, KeyKind::release));
  r.handle(key(3, 0x44, KeyKind::press, kCtrl));  // a chord names its key
  const auto doc = json::parse(*keys_document(r)).value();
  EXPECT_EQ(doc["naming"], "characters");
  EXPECT_EQ(
      json::write(doc["events"]),
      R"([{"kind":"down","at_secs":1.0},{"kind":"down","at_secs":1.2},{"kind":"down","at_secs":1.3},)"
      R"({"kind":"down","key":"d","code":68,"mods":["ctrl"],"at_secs":3.0}])");
}

TEST(KeysTest, SpansFollowTheSwitchAndTheDocumentNeedsOne) {
  KeyRecorder never(nullptr);
  EXPECT_FALSE(keys_document(never));
  never.handle(key(1, 0x1B, KeyKind::press, 0, "escape"));
  EXPECT_EQ(never.row_count(), 0u);

  KeyRecorder r(nullptr);
  r.open_span(1);
  r.open_span(1.5);  // already open
  r.handle(key(2, 0x1B, KeyKind::press, 0, "escape"));
  r.close_span(3);
  r.handle(key(3.5, 0x1B, KeyKind::release, 0, "escape"));  // unwatched
  r.open_span(4);
  r.close_span(3.9);  // never before its start
  EXPECT_EQ(*keys_document(r),
            R"({"schema":"orvane/track.keys@1","count":1,"naming":"commands",)"
            R"("spans":[{"from_secs":1.0,"to_secs":3.0},{"from_secs":4.0,"to_secs":4.0}],)"
            R"("events":[{"kind":"down","key":"escape","code":27,"at_secs":2.0}]})");

  KeyRecorder quiet(nullptr);
  quiet.open_span(0);
  EXPECT_EQ(
      *keys_document(quiet),
      R"({"schema":"orvane/track.keys@1","count":0,"naming":"commands","spans":[{"from_secs":0.0}],"events":[]})");
}

TEST(KeysTest, RowsPastTheLimitAreDroppedWithOneWarning) {
  testkit::LogCapture logs;
  KeyRecorder r = open_recorder();
  for (std::size_t i = 0; i < kMaxKeyRows + 3; ++i)
    r.handle(key(double(i), 0x1B, i % 2 ? KeyKind::release : KeyKind::press, 0, "escape"));
  EXPECT_EQ(r.row_count(), kMaxKeyRows);
  EXPECT_EQ(logs.count("keys track full at 50000; later keystrokes dropped"), 1u);
}

// ---- scene ----

TEST(SceneTrackTest, BatchesPastSixtyFourMebibytesAreDroppedAndASmallOneStillFits) {
  testkit::LogCapture logs;
  SceneTrack scene;
  EXPECT_FALSE(scene.document());
  scene.push_batch(0, {});
  EXPECT_TRUE(scene.empty());
  scene.push_batch(0, {json::Value{{"op", "put"}}, json::Value{{"op", "del"}}});
  EXPECT_EQ(*scene.document(),
            R"({"schema":"orvane/track.scene@1","space":"logical","logical_width":1000,"count":2,)"
            R"("batches":[{"at_secs":0.0,"ops":[{"op":"put"},{"op":"del"}]}]})");
  EXPECT_EQ(
      scene.bytes(),
      json::write(json::Value::array({json::Value{{"op", "put"}}, json::Value{{"op", "del"}}}))
          .size());
  // A batch that fills the track to within a few bytes is kept; the next one that would
  // pass the limit is dropped with the warning; a small one that still fits is kept.
  const std::string big(kMaxSceneBytes - scene.bytes() - 64, 'x');
  scene.push_batch(1, {json::Value{{"text", big}}});
  EXPECT_EQ(scene.op_count(), 3u);
  EXPECT_EQ(logs.count("scene track full at 64 MiB; later drawing dropped"), 0u);
  scene.push_batch(2, {json::Value{{"text", std::string(100, 'y')}}});
  EXPECT_EQ(scene.op_count(), 3u);
  EXPECT_EQ(logs.count("scene track full at 64 MiB; later drawing dropped"), 1u);
  scene.push_batch(3, {json::Value{{"op", "late"}}});
  EXPECT_EQ(scene.op_count(), 4u);
  EXPECT_LE(scene.bytes(), kMaxSceneBytes);
  EXPECT_EQ(logs.count("scene track full at 64 MiB; later drawing dropped"), 1u);
}

// ---- ui ----

capture_edit::UiPass reading(std::string title, std::int64_t x = 0) {
  capture_edit::UiWindow w;
  w.id = "window:7";
  w.app = "demo";
  w.title = std::move(title);
  w.bbox = {x, 0, 100, 50};
  w.root.id = "0";
  w.root.role = "frame";
  w.root.bbox = {x, 0, 100, 50};
  return {"atspi", {w}};
}

TEST(UiSamplesTest, UnchangedReadingsAddNothingAndTheLimitWarnsOnce) {
  testkit::LogCapture logs;
  UiSamples s;
  EXPECT_FALSE(s.document(10, 10));
  for (int i = 0; i < 12; ++i) s.push(5.0 * i, reading("Same"));
  EXPECT_EQ(s.size(), 1u);
  s.push(60, reading("Same", 3));  // a window that merely moved is a change
  EXPECT_EQ(s.size(), 2u);
  const auto doc = json::parse(*s.document(640, 480)).value();
  EXPECT_EQ(doc["schema"], "orvane/track.ui@1");
  EXPECT_EQ(json::write(doc["size_px"]), "[640,480]");
  EXPECT_EQ(doc["engine"], "atspi");
  EXPECT_EQ(doc["sample_every_secs"], 5.0);
  EXPECT_EQ(doc["count"], 2);
  EXPECT_EQ(doc["samples"][0]["windows"][0]["title"], "Same");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "space", "size_px", "engine",
                                            "sample_every_secs", "count", "samples"}));
  for (std::size_t i = 2; i < kMaxUiSamples + 4; ++i)
    s.push(double(i), reading("T", std::int64_t(i)));
  EXPECT_EQ(s.size(), kMaxUiSamples);
  EXPECT_EQ(logs.count("ui track full at 1500 samples; later walks dropped"), 1u);
}

TEST(UiSamplerTest, SamplesWhileRunningMasksRedactionsAndStopsPromptly) {
  auto cells = std::make_shared<recording::RecordingCells>();
  cells->set_size(200, 100);
  auto clock = std::make_shared<recording::RecordingClock>();
  clock->set_zero(std::chrono::steady_clock::now());
  UiSamplerArgs args;
  args.source_id = "display:1";
  args.cells = cells;
  args.clock = clock;
  args.mu = std::make_shared<std::mutex>();
  args.samples = std::make_shared<UiSamples>();
  args.gap = std::chrono::milliseconds(5);
  std::atomic<int> reads{0};
  args.system.read = [&](const std::string&, std::uint32_t w, std::uint32_t h) {
    EXPECT_EQ(w, 200u);
    EXPECT_EQ(h, 100u);
    reads.fetch_add(1);
    auto r = reading("Shown");
    capture_edit::UiNode secret;
    secret.id = "0.0";
    secret.role = "password text";
    secret.bbox = {150, 60, 20, 10};
    r.windows[0].root.children.push_back(secret);
    return std::optional(r);
  };
  args.system.redactions = [](const std::string&, std::uint32_t, std::uint32_t) {
    return std::vector<capture_edit::IntBox>{{140, 55, 40, 20}};
  };
  cells->paused.store(true);
  cells->first_frame_ns.store(1);
  base::OwnedThread thread("recording-ax",
                           [&](const base::CancelToken& stop) { run_ui_sampler(stop, args); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(reads.load(), 0);  // paused
  cells->paused.store(false);
  ASSERT_TRUE(testkit::wait_for([&] { return reads.load() >= 3; }));
  thread.stop();
  std::lock_guard lock(*args.mu);
  ASSERT_EQ(args.samples->size(), 1u);
  const auto doc = json::parse(*args.samples->document(200, 100)).value();
  EXPECT_TRUE(
      doc["samples"][0]["windows"][0]["root"].value("children", json::Value::array()).empty());
}

// ---- the recorders together ----

TEST(SideTracksTest, RecordersFedFromTheInputMakeTheirFiles) {
  auto input = std::make_shared<platform::MemoryRawInput>();
  input->set_cursor(std::pair{1010, 510});
  auto cursors = std::make_shared<platform::MemoryCursorService>();
  cursors->set_pointer(std::pair{1010, 510});
  recording::SideTrackContext context;
  context.source_id = "display:1";
  context.source_rect = screen_capture::SourceRect{1000, 500, 100, 50};
  context.clock = std::make_shared<recording::RecordingClock>();
  context.cells = std::make_shared<recording::RecordingCells>();
  context.cells->set_size(200, 100);
  std::vector<std::string> cursor_rows;
  context.append_cursor_row = [&](double at, json::Value row) {
    cursor_rows.push_back(json::write(row) + "@" + json::format_float(at));
  };
  SideTrackSystem system;
  system.input = input;
  system.cursors = cursors;
  auto side = make_side_track_recorders(context, system);
  ASSERT_TRUE(side->start_mouse_tap());
  ASSERT_TRUE(side->start_key_tap());
  side->open_keys_span(0);
  side->append_scene_batch(0, {json::Value{{"op", "put"}}});

  // The pointer: a sample per pushed frame, a cursor row when the kind changes.
  side->sample_pointer(0.5);
  side->sample_pointer(0.6);  // not moved
  side->set_pointer_kind("laser");
  cursors->set_pointer(std::pair{1011, 510});
  side->sample_pointer(0.7);
  EXPECT_EQ(cursor_rows, (std::vector<std::string>{R"({"cursor":null}@0.5)",
                                                   R"({"cursor":null,"kind":"laser"}@0.7)"}));

  input->push_mouse({0, 0, 0x1, 0, 0, false});
  input->push_mouse({0, 0, 0x2, 0, 0, false});
  input->push_mouse({0, 0, 0x400, 0, -120, false});
  input->push_key({0x1E, 0x41, false, false});
  input->push_key({0x1E, 0x41, true, false});
  input->push_key({0x01, 0x1B, false, false});
  // Both watchers hand on in their own time: wait until the files tell.
  std::vector<captures::TrackFile> files;
  ASSERT_TRUE(testkit::wait_for([&] {
    files = side->file_tracks(200, 100);
    return files.size() == 3 && files[2].bytes.find("escape") != std::string::npos;
  }));
  // Taking the rows closes the open wheel burst: taken until all three are in.
  std::vector<std::pair<double, json::Value>> rows;
  ASSERT_TRUE(testkit::wait_for([&] {
    for (auto& row : side->take_mouse_event_rows()) rows.push_back(std::move(row));
    return rows.size() >= 3;
  }));
  side->stop_mouse_tap();
  side->stop_key_tap();
  side->close_keys_span(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(json::write(rows[2].second),
            R"({"kind":"scroll","x":20,"y":20,"dx":0,"dy":3,"ticks":1,"by":"operator"})");
  files = side->file_tracks(200, 100);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].key, "mouse");
  EXPECT_EQ(files[0].count, 2u);
  EXPECT_EQ(json::write(json::parse(files[0].bytes).value()["samples"]), "[500,20,20,200,2,0]");
  EXPECT_EQ(files[1].key, "scene");
  EXPECT_EQ(files[2].key, "keys");
  EXPECT_EQ(files[2].suffix, "keys.json");
  EXPECT_EQ(files[2].count, 2u);  // the letter's press and escape's
  EXPECT_EQ(
      json::write(json::parse(files[2].bytes).value()["events"]),
      R"([{"kind":"down","at_secs":0.0},{"kind":"down","key":"escape","code":27,"at_secs":0.0}])");
}

}  // namespace
}  // namespace orvane::tracks
