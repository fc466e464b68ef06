// Cursor plugins from the fixture plugin folders in testdata/plugins: "fixture" (a 2D disc, a
// heading comet answering "bounds", the disc as a WGSL shader sampling what lies behind, a
// cursor counting its "bounds" asks) and "hostile" (a throwing draw, an endless loop, an op
// flood, bad and huge bounds, webgpu without a shader, a script with neither export).
//
// The shader tests run twice: with the machine's GPU, and with ORVANE_GPU=off (the test
// named PointerCursorsWithoutGpu), where a shader cursor stops at its first frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::pointer {
namespace {

namespace api = orvane::plugin_api;

std::filesystem::path cursor_plugins_root() {
  return std::filesystem::path(ORVANE_POINTER_TESTDATA) / "plugins";
}

std::vector<CursorEntry> cursor_fixture_entries() {
  return api::discover_cursor_plugins({{cursor_plugins_root(), 0}}, {});
}

CursorEntry entry_of(const std::string& key) {
  for (auto& e : cursor_fixture_entries())
    if (e.manifest.key == key) return e;
  ADD_FAILURE() << "no fixture cursor " << key;
  return {};
}

CursorPlugin load(const std::string& key) {
  auto loaded = load_pointer_plugin(entry_of(key));
  if (auto* text = std::get_if<std::string>(&loaded)) {
    ADD_FAILURE() << key << " did not load: " << *text;
    std::abort();
  }
  return std::move(std::get<CursorPlugin>(loaded));
}

PointerEvent cev(double at, std::string kind, double x, double y) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.x = x;
  e.y = y;
  return e;
}

PointerFrame frame_at(const PointerHistory& h, double t, Point2 at, double unit) {
  PointerFrame f(h);
  f.at_secs = t;
  f.at = at;
  f.origin = at;
  f.unit = unit;
  f.scale = {unit, unit};
  return f;
}

std::array<int, 4> pixel(const canvas::Canvas2d& c, int x, int y) {
  const auto px = c.read_rgba();
  const std::size_t i = (std::size_t(y) * c.width() + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

bool gpu_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

TEST(CursorPlugins, LoadingASetKeepsTheFirstOfEachKeyAndLeavesOutWhatFails) {
  auto entries = cursor_fixture_entries();
  const auto more = cursor_fixture_entries();
  entries.insert(entries.end(), more.begin(), more.end());
  const auto set = load_pointer_plugins(std::move(entries));
  std::vector<std::string> keys;
  for (const auto& c : set) keys.push_back(c.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"fixture/disc", "fixture/comet", "fixture/wgsl-disc",
                                            "fixture/counter", "hostile/throw", "hostile/loop",
                                            "hostile/flood", "hostile/bad-bounds", "hostile/huge",
                                            "hostile/wide-shader"}));
  EXPECT_EQ(set[0].kind, CursorPlugin::Kind::draw2d);
  EXPECT_EQ(set[2].kind, CursorPlugin::Kind::shader);
  ASSERT_TRUE(set[2].shader);
  EXPECT_TRUE(set[2].shader->module.behind);
  EXPECT_EQ(set[2].shader->textures.size(), 1u);
  EXPECT_GE(set[2].shader->uniforms.size(), 1u);
}

TEST(CursorPlugins, LoadErrorsAreTheFixedTexts) {
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {{"hostile/no-shader", kWebgpuWithoutShader},
               {"hostile/nothing", kShaderWithoutWebgpu}};
  for (const auto& c : cases) {
    auto loaded = load_pointer_plugin(entry_of(c.key));
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.key;
    EXPECT_EQ(std::get<std::string>(loaded), c.text) << c.key;
  }
}

TEST(CursorPlugins, NotesAreFiledUnderThePluginIdAndCursorLabel) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(cursor_note_names("arrows/comet"), (P{"arrows", "cursors/comet"}));
  EXPECT_EQ(cursor_note_names("comet"), (P{"", "cursors/comet"}));
  EXPECT_EQ(cursor_note_names("a/b/c"), (P{"a", "cursors/b/c"}));
}

// Every load of a cursor in the process files its notes in one list per cursor, repeats
// counted; one that does not load files its load fault; a load from changed script files
// starts the list afresh.
TEST(CursorPlugins, EveryLoadOfACursorFilesItsNotesForTheProcess) {
  const CursorEntry thrower = entry_of("hostile/throw");
  CursorEntry changed = thrower;
  changed.manifest.source += "\n// changed\n";
  (void)load_pointer_plugins({changed});
  EXPECT_TRUE(cursor_notes("hostile/throw").empty());
  for (int i = 0; i < 2; ++i) {
    auto set = load_pointer_plugins({thrower});
    ASSERT_EQ(set.size(), 1u);
    PointerHistory h;
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(32, 32);
    draw_pointer_with_plugin(set[0], c, frame_at(h, 1, {16, 16}, 1));
  }
  const auto notes = cursor_notes("hostile/throw");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].count, 2u);
  EXPECT_FALSE(notes[0].note);
  EXPECT_EQ(notes[0].layer, "hostile");
  EXPECT_EQ(notes[0].label, "cursors/throw");
  EXPECT_EQ(notes[0].stage, "render");

  EXPECT_TRUE(load_pointer_plugins({entry_of("hostile/no-shader")}).empty());
  const auto refused = cursor_notes("hostile/no-shader");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0].note);
  EXPECT_EQ(refused[0].stage, "load");
  EXPECT_EQ(refused[0].text, std::string("load: ") + kWebgpuWithoutShader);

  (void)load_pointer_plugins({changed});
  EXPECT_TRUE(cursor_notes("hostile/throw").empty());
  EXPECT_TRUE(cursor_notes("hostile/none-such").empty());
}

TEST(CursorPlugins, ArticulationAndClearanceComeFromTheEntry) {
  auto disc = load("fixture/disc");
  EXPECT_EQ(plugin_articulation(disc), (Articulation{"press.primary", "scroll"}));
  // Farthest corner of a 24-point box around the hotspot: 2 x 16.97 = 33.9 points of reach.
  EXPECT_NEAR(plugin_mark_clearance(disc), 13 * (2 * std::hypot(12, 12)) / 20, 1e-9);
  auto counter = load("fixture/counter");
  EXPECT_EQ(plugin_mark_clearance(counter), 13);
}

TEST(CursorPlugins, TheDiscDrawsItsColourAtTheHotspotWithItsValues) {
  auto disc = load("fixture/disc");
  PointerHistory h;
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(disc, c, frame_at(h, 1, {24, 24}, 1));
  EXPECT_EQ(pixel(c, 24, 24), (std::array<int, 4>{0x20, 0xc0, 0x60, 255}));
  EXPECT_EQ(pixel(c, 24, 36)[3], 0);
  // A value for a declared parameter reaches the script; others do not.
  disc.values = {{"color", "#0000ff"}, {"stray", 1}};
  auto d = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(disc, d, frame_at(h, 2, {24, 24}, 1));
  EXPECT_EQ(pixel(d, 24, 24), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_FALSE(disc.stopped());
  EXPECT_TRUE(disc.notes.entries().empty());
}

TEST(CursorPlugins, OpacityAndTheDefaultColourReachTheFrame) {
  auto disc = load("fixture/disc");
  PointerHistory h;
  PointerFrame f = frame_at(h, 1, {24, 24}, 1);
  f.alpha = 0.5;
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(disc, c, f);
  EXPECT_NEAR(pixel(c, 24, 24)[3], 128, 2);
  ASSERT_TRUE(disc.scene_cache);
  EXPECT_EQ(disc.scene_cache->scene["color"], "#E01B32");
  EXPECT_EQ(disc.scene_cache->colour, "#E01B32");
}

TEST(CursorPlugins, FaultingCursorsStopWithTheirNoteAndDrawNothingAfter) {
  struct Case {
    const char* key;
    std::string text;
    std::optional<std::string> budget;
  } cases[] = {
      {"hostile/throw", "draw", std::nullopt},
      {"hostile/loop", "", std::string("ticks")},
      {"hostile/flood", "", std::string("ops")},
  };
  for (const auto& k : cases) {
    auto cursor = load(k.key);
    PointerHistory h;
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(32, 32);
    const auto began = std::chrono::steady_clock::now();
    draw_pointer_with_plugin(cursor, c, frame_at(h, 1, {16, 16}, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << k.key;
    ASSERT_TRUE(cursor.stopped()) << k.key;
    ASSERT_EQ(cursor.notes.entries().size(), 1u) << k.key;
    const auto& note = cursor.notes.entries()[0];
    EXPECT_FALSE(note.note);
    EXPECT_EQ(note.layer, "hostile");
    EXPECT_EQ(note.label, std::string("cursors/") + (k.key + 8));
    EXPECT_EQ(note.stage, "render");
    if (k.budget) {
      EXPECT_TRUE(note.budget.has_value()) << k.key;
      EXPECT_EQ(note.text.rfind("draw: ", 0), 0u) << note.text;
    } else {
      EXPECT_EQ(note.text, k.text);
      ASSERT_TRUE(note.detail);
      EXPECT_NE(note.detail->find("the cursor broke"), std::string::npos);
    }
    // Stopped: the canvas stays as it is and no new note comes.
    auto d = canvas::Canvas2d::new_raster_canvas_rgba(32, 32);
    draw_pointer_with_plugin(cursor, d, frame_at(h, 2, {16, 16}, 1));
    EXPECT_EQ(pixel(d, 16, 16)[3], 0);
    EXPECT_EQ(cursor.notes.entries().size(), 1u);
    EXPECT_FALSE(cursor_box(cursor, h, {0, 0}, 2, 1, "#E01B32"));
  }
}

TEST(CursorPlugins, BoundsAnswersAreCheckedAndClippedTo4096) {
  const CursorEntry e = [] {
    CursorEntry x;
    x.x = -8, x.y = -8, x.w = 16, x.h = 16;
    return x;
  }();
  const CursorBox declared{-16, -16, 32, 32};  // at unit 2
  struct Case {
    json::Value answer;
    CursorBox box;
    std::optional<std::string> message;
  } cases[] = {
      {{{"x", -5000}, {"y", -10}, {"w", 100}, {"h", 20}}, declared, kBoundsTooFar},
      {{{"x", -4200}, {"y", 0}, {"w", 200}, {"h", 10}}, {-4096, 0, 96, 10}, std::nullopt},
      {{{"x", 0}, {"y", 0}, {"w", 0}, {"h", 10}}, declared, kBoundsNotABox},
      {json::Value(nullptr), declared, kBoundsNotABox},
      {json::Value("box"), declared, kBoundsNotABox},
      {{{"x", 0}, {"y", 0}, {"w", "10"}, {"h", 10}}, declared, kBoundsNotABox},
      {{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, {1, 2, 3, 4}, std::nullopt},
      {{{"x", 0}, {"y", 4000}, {"w", 10}, {"h", 1000}}, {0, 4000, 10, 96}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto [box, message] = check_bounds_answer(e, 2, c.answer);
    EXPECT_EQ(box, c.box) << c.answer.dump();
    EXPECT_EQ(message, c.message) << c.answer.dump();
  }
}

TEST(CursorPlugins, ABadBoundsCursorDrawsItsDeclaredBoxAndIsNotedOnce) {
  auto cursor = load("hostile/bad-bounds");
  PointerHistory h;
  for (double t : {1.0, 2.0, 3.0}) {
    auto got = cursor_box(cursor, h, {0, 0}, t, 1, "#E01B32");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, (CursorBox{-8, -8, 16, 16}));
  }
  ASSERT_EQ(cursor.notes.entries().size(), 1u);
  EXPECT_EQ(cursor.notes.entries()[0].text, kBoundsTooFar);
  EXPECT_FALSE(cursor.stopped());
}

TEST(CursorPlugins, TheSceneIsCachedForEqualFrameValues) {
  auto cursor = load("fixture/counter");
  PointerHistory h;
  PointerFrame f = frame_at(h, 1, {10, 10}, 1);
  auto first = prepare_cursor_scene(cursor, f, "#E01B32", 0);
  f.at = {30, 30};  // the same frame drawn at another hotspot
  auto second = prepare_cursor_scene(cursor, f, "#E01B32", 0);
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first).second.w, 9);
  EXPECT_EQ(std::get<0>(second).second.w, 9);
  f.at_secs = 1.5;
  EXPECT_EQ(std::get<0>(prepare_cursor_scene(cursor, f, "#E01B32", 0)).second.w, 10);
  EXPECT_EQ(std::get<0>(prepare_cursor_scene(cursor, f, "blue", 0)).second.w, 11);
}

TEST(CursorPlugins, TheSceneHoldsParamsPathPressesAndScroll) {
  auto disc = load("fixture/disc");
  disc.values = {{"radius", 4}, {"photo", "x"}, {"stray", true}};
  disc.entry.history = 100;
  PointerHistory h;
  for (int i = 0; i < 1000; ++i) h.push(cev(i * 0.001, "move", i, 0));
  auto down = cev(0.9, "down", 5, 6);
  down.button = "primary";
  h.push(down);
  auto sc = cev(0.95, "scroll", 0, 0);
  sc.dy = -3;
  h.push(sc);
  PointerFrame f = frame_at(h, 1, {0, 0}, 2);
  f.origin = {0, 0};
  auto prepared = prepare_cursor_scene(disc, f, "#E01B32", 0);
  const json::Value& s = std::get<0>(prepared).first;
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"params", "assets", "meshes", "color", "path",
                                            "presses", "scroll", "left", "top"}));
  EXPECT_EQ(s["params"]["radius"], 4);
  EXPECT_EQ(s["params"]["photo"], (json::Value{{"width", 0}, {"height", 0}, {"__h", 0}}));
  EXPECT_FALSE(s["params"].contains("stray"));
  EXPECT_EQ(s["path"].size(), 256u);
  EXPECT_EQ(s["presses"].size(), 1u);
  EXPECT_EQ(s["presses"][0]["x"], 10.0);  // offsets in target pixels
  EXPECT_TRUE(s["presses"][0]["held"].is_null());
  EXPECT_EQ(s["scroll"][0]["dy"], -3.0);  // turned but not scaled
  EXPECT_EQ(s["left"], -24.0);
}

TEST(CursorPlugins, TheHeadingFollowsFastMotionOnly) {
  PointerHistory h;
  // 300 points a second to the right for 0.6 s.
  for (int i = 0; i <= 60; ++i) h.push(cev(i * 0.01, "move", i * 3.0, 0));
  EXPECT_NEAR(heading_angle(h, 0.6, 1, {1, 1}), 0, 1e-9);
  // Then straight down: the angle moves toward pi/2 by 14% of the difference per step.
  for (int i = 1; i <= 3; ++i) h.push(cev(0.6 + i * 0.01, "move", 180, i * 3.0));
  const double a = heading_angle(h, 0.63, 1, {1, 1});
  EXPECT_GT(a, 0);
  EXPECT_LT(a, std::numbers::pi / 2);
  // Slow motion (100 points a second) gives no heading; no unit neither.
  PointerHistory slow;
  for (int i = 0; i <= 60; ++i) slow.push(cev(i * 0.01, "move", i * 1.0, 0));
  EXPECT_EQ(heading_angle(slow, 0.6, 1, {1, 1}), 0);
  EXPECT_EQ(heading_angle(h, 0.6, 0, {1, 1}), 0);
}

TEST(CursorPlugins, TheCometAnswersABoxAroundItsTail) {
  auto comet = load("fixture/comet");
  PointerHistory h;
  for (int i = 0; i <= 30; ++i) h.push(cev(i * 0.01, "move", i * 4.0, 0));
  auto got = cursor_box(comet, h, {120, 0}, 0.3, 1, "#E01B32");
  ASSERT_TRUE(got);
  // Moving right: no turn; the tail reaches 0.5 s back (all of the path) plus 6 points.
  EXPECT_NEAR(got->second, 0, 1e-9);
  EXPECT_NEAR(got->first.left, -126, 1e-9);
  EXPECT_NEAR(got->first.w, 132, 1e-9);
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(200, 40);
  PointerFrame f = frame_at(h, 0.3, {160, 20}, 1);
  f.origin = {120, 0};
  draw_pointer_with_plugin(comet, c, f);
  EXPECT_FALSE(comet.stopped());
  EXPECT_GT(pixel(c, 161, 20)[3], 200);  // the head
  EXPECT_GT(pixel(c, 100, 20)[3], 0);    // the tail
}

// ---- shader cursors ----

TEST(ShaderCursors, TheWgslDiscMatchesItsTwoDimensionalTwin) {
  if (gpu_off()) GTEST_SKIP() << "ORVANE_GPU=off";
  ASSERT_TRUE(gpu::plugin_gpu()) << "no GPU context";
  for (double unit : {1.0, 2.0}) {
    auto disc = load("fixture/disc");
    auto shader = load("fixture/wgsl-disc");
    const int side = int(48 * unit);
    PointerHistory h;
    auto a = canvas::Canvas2d::new_raster_canvas_rgba(side, side);
    auto b = canvas::Canvas2d::new_raster_canvas_rgba(side, side);
    const Point2 at{side / 2.0, side / 2.0};
    draw_pointer_with_plugin(disc, a, frame_at(h, 1, at, unit));
    draw_pointer_with_plugin(shader, b, frame_at(h, 1, at, unit));
    ASSERT_FALSE(shader.stopped()) << (shader.fault ? shader.fault->display() : "");
    const auto pa = a.read_rgba(), pb = b.read_rgba();
    const double r = 10 * unit;
    int compared = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const double d = std::hypot(x + 0.5 - at.x, y + 0.5 - at.y);
        if (std::abs(d - r) < 1.5) continue;  // edges are smoothed differently
        const std::size_t i = (std::size_t(y) * side + x) * 4;
        for (int k = 0; k < 4; ++k)
          ASSERT_LE(std::abs(int(pa[i + k]) - int(pb[i + k])), 2)
              << "unit " << unit << " at " << x << "," << y;
        ++compared;
      }
    }
    EXPECT_GT(compared, side * side / 2);
  }
}

TEST(ShaderCursors, ABackdropShowsAroundTheShadedDisc) {
  if (gpu_off()) GTEST_SKIP() << "ORVANE_GPU=off";
  ASSERT_TRUE(gpu::plugin_gpu());
  auto shader = load("fixture/wgsl-disc");
  PointerHistory h;
  auto blue = std::make_shared<std::vector<std::uint8_t>>(std::size_t(48) * 48 * 4);
  for (std::size_t i = 0; i < blue->size(); i += 4) (*blue)[i] = 255, (*blue)[i + 3] = 255;
  PointerFrame f = frame_at(h, 1, {24, 24}, 1);
  f.backdrop = PointerBackdrop{blue, 48, 48, true, 1, {0, 0}, 1};
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(shader, c, f);
  ASSERT_FALSE(shader.stopped()) << (shader.fault ? shader.fault->display() : "");
  EXPECT_EQ(pixel(c, 24, 24), (std::array<int, 4>{0x20, 0xc0, 0x60, 255}));
  const auto corner = pixel(c, 13, 13);  // inside the box, outside the disc
  EXPECT_LE(corner[0], 2);
  EXPECT_GE(corner[2], 253);
  // Without a frame backdrop the block is zero and nothing shows around the disc.
  auto d = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(shader, d, frame_at(h, 2, {24, 24}, 1));
  EXPECT_EQ(pixel(d, 13, 13)[3], 0);
}

TEST(ShaderCursors, ABoxOffTheCanvasDrawsNothingAndAHalfOffBoxIsClipped) {
  if (gpu_off()) GTEST_SKIP() << "ORVANE_GPU=off";
  ASSERT_TRUE(gpu::plugin_gpu());
  auto shader = load("fixture/wgsl-disc");
  PointerHistory h;
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(shader, c, frame_at(h, 1, {-30, 24}, 1));
  EXPECT_FALSE(shader.stopped());
  EXPECT_TRUE(shader.notes.entries().empty());
  draw_pointer_with_plugin(shader, c, frame_at(h, 2, {0, 24}, 1));
  EXPECT_FALSE(shader.stopped()) << (shader.fault ? shader.fault->display() : "");
  EXPECT_EQ(pixel(c, 2, 24), (std::array<int, 4>{0x20, 0xc0, 0x60, 255}));
  ASSERT_TRUE(shader.scene_cache);
}

TEST(ShaderCursors, ATurnedPicturePastTheSideLimitFailsWithoutReachingTheGpu) {
  if (gpu_off()) GTEST_SKIP() << "ORVANE_GPU=off";
  ASSERT_TRUE(gpu::plugin_gpu());
  auto wide = load("hostile/wide-shader");
  PointerHistory h;
  // Fast diagonal motion turns it, so its box is not clipped to the canvas.
  for (int i = 0; i <= 60; ++i) h.push(cev(i * 0.01, "move", i * 4.0, i * 4.0));
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(64, 64);
  PointerFrame f = frame_at(h, 0.6, {32, 32}, 1);
  f.origin = {240, 240};
  draw_pointer_with_plugin(wide, c, f);
  ASSERT_TRUE(wide.stopped());
  ASSERT_EQ(wide.notes.entries().size(), 1u);
  EXPECT_EQ(wide.notes.entries()[0].stage, "render");
  EXPECT_NE(wide.notes.entries()[0].text.find("6000 x 16 pixels"), std::string::npos)
      << wide.notes.entries()[0].text;
  EXPECT_EQ(pixel(c, 32, 32)[3], 0);
}

TEST(ShaderCursors, WithoutAGpuAShaderCursorStopsAtItsFirstFrameWhileTwoDimensionalOnesDraw) {
  if (gpu::plugin_gpu()) GTEST_SKIP() << "this run has a GPU";
  auto disc = load("fixture/disc");
  auto shader = load("fixture/wgsl-disc");
  PointerHistory h;
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(48, 48);
  draw_pointer_with_plugin(shader, c, frame_at(h, 1, {24, 24}, 1));
  ASSERT_TRUE(shader.stopped());
  ASSERT_EQ(shader.notes.entries().size(), 1u);
  const auto& note = shader.notes.entries()[0];
  EXPECT_EQ(note.text, std::string("render: the shader: ") + kNoGpuForCursor);
  EXPECT_EQ(note.stage, "render");
  EXPECT_EQ(note.label, "cursors/wgsl-disc");
  EXPECT_EQ(pixel(c, 24, 24)[3], 0);
  draw_pointer_with_plugin(disc, c, frame_at(h, 1, {24, 24}, 1));
  EXPECT_EQ(pixel(c, 24, 24)[3], 255);
}

}  // namespace
}  // namespace orvane::pointer
