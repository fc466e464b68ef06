#include "orvane/recording/replay_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace orvane::recording {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

json::Value doc_of(std::string_view text) {
  return json::parse(text).value();
}

// A tracks block with an unseen track of (on, at) pairs and, unless `presses` is null, a
// mouse_events track holding downs at those times.
json::Value unseen_tracks(const std::vector<std::pair<bool, double>>& unseen,
                          const std::optional<std::vector<double>>& presses) {
  json::Value tracks = json::Value::object();
  json::Value events = json::Value::array();
  for (auto [on, at] : unseen) events.push_back({{"unseen", on}, {"at_secs", at}});
  tracks["unseen"] = {
      {"schema", "orvane/track.unseen@1"}, {"storage", "inline"}, {"events", events}};
  if (presses) {
    json::Value rows = json::Value::array();
    for (double at : *presses)
      rows.push_back({{"kind", "down"}, {"x", 1}, {"y", 1}, {"at_secs", at}});
    tracks["mouse_events"] = {{"events", rows}};
  }
  return tracks;
}

TEST(UnseenStretches, JoinAndUse) {
  struct Case {
    std::string name;
    std::vector<std::pair<bool, double>> unseen;
    std::optional<std::vector<double>> presses;
    std::vector<UnseenStretch> expected;
  };
  const std::vector<Case> cases = {
      {"opens unseen with a press", {{true, 0}, {false, 2}}, {{1.0}}, {{0, 2, true}}},
      {"0.2 s apart, nothing pressed",
       {{true, 0}, {false, 1}, {true, 1.2}, {false, 3}},
       std::vector<double>{},
       {{0, 3, false}}},
      {"used, 1.2 s apart, a scroll between",
       {{true, 0}, {false, 1}, {true, 2.2}, {false, 3}},
       {{0.5, 1.6, 2.5}},
       {{0, 1, true}, {2.2, 3, true}}},
      {"used, 1.2 s apart, nothing between",
       {{true, 0}, {false, 1}, {true, 2.2}, {false, 3}},
       {{0.5, 2.5}},
       {{0, 3, true}}},
      {"no mouse events, 0.29 s", {{true, 1}, {false, 1.29}}, std::nullopt, {{1, 1.29, false}}},
      {"no mouse events, 0.3 s", {{true, 1}, {false, 1.3}}, std::nullopt, {{1, 1.3, true}}},
      {"open to the end", {{true, 4}, {true, 5}}, std::nullopt, {{4, kInf, true}}},
      {"open to the end, pressed after", {{true, 4}}, {{6.0}}, {{4, kInf, true}}},
      {"open to the end, pressed before", {{true, 4}}, {{3.0}}, {{4, kInf, false}}},
      {"a close without an open", {{false, 1}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const json::Value tracks = unseen_tracks(c.unseen, c.presses);
    EXPECT_EQ(read_unseen_stretches(&tracks), c.expected) << c.name;
  }
  EXPECT_TRUE(read_unseen_stretches(nullptr).empty());
}

json::Value mouse_doc(const std::vector<std::array<double, 3>>& absolute) {
  json::Value samples = json::Value::array();
  std::array<double, 3> last{0, 0, 0};
  for (const auto& s : absolute) {
    for (int k = 0; k < 3; ++k) samples.push_back(static_cast<std::int64_t>(s[k] - last[k]));
    last = s;
  }
  return {{"schema", "orvane/track.mouse@1"}, {"space", "frame_px"},      {"size_px", {640, 360}},
          {"encoding", "delta-triples"},      {"count", absolute.size()}, {"samples", samples}};
}

TEST(MouseTrack, ReadsDeltaTriples) {
  auto track = read_mouse_track(
      &static_cast<const json::Value&>(doc_of(
          R"({"encoding":"delta-triples","size_px":[640,360],"samples":[500,10,20,250,5,-5,1]})")),
      {});
  ASSERT_TRUE(track);
  EXPECT_EQ(track->samples, (std::vector<MouseSampleRow>{{500, 10, 20}, {750, 15, 15}}));
  EXPECT_EQ(track->width, 640);
  for (const char* bad : {R"({"encoding":"delta","samples":[1,2,3]})",
                          R"({"encoding":"delta-triples","samples":[1,2]})",
                          R"({"encoding":"delta-triples","samples":["a",2,3]})", R"([1,2,3])"}) {
    const json::Value doc = doc_of(bad);
    EXPECT_FALSE(read_mouse_track(&doc, {})) << bad;
  }
  const json::Value no_size = doc_of(R"({"encoding":"delta-triples","samples":[1,2,3,4,5,"x"]})");
  auto unsized = read_mouse_track(&no_size, {});
  ASSERT_TRUE(unsized);
  EXPECT_EQ(unsized->samples.size(), 1u);
  EXPECT_EQ(unsized->width, 0);
}

TEST(MouseTrack, SampleAtInterpolatesOnlyShortGaps) {
  const json::Value doc = mouse_doc({{0, 0, 0}, {250, 100, 0}, {350, 200, 100}});
  auto track = read_mouse_track(&doc, {});
  ASSERT_TRUE(track);
  struct Case {
    double secs;
    std::optional<std::array<double, 2>> at;
  };
  const std::vector<Case> cases = {{-0.1, std::nullopt}, {0.1, {{0, 0}}},      {0.25, {{100, 0}}},
                                   {0.3, {{150, 50}}},   {0.35, {{200, 100}}}, {9, {{200, 100}}}};
  for (const auto& c : cases) {
    for (std::size_t hint : {0u, 2u}) {
      auto s = track->sample_at(c.secs, hint);
      ASSERT_EQ(s.has_value(), c.at.has_value()) << c.secs;
      if (!s) continue;
      EXPECT_DOUBLE_EQ(s->x, (*c.at)[0]) << c.secs;
      EXPECT_DOUBLE_EQ(s->y, (*c.at)[1]) << c.secs;
      EXPECT_EQ(s->alpha, 1);
    }
  }
}

TEST(MouseTrack, HoldsAndGlides) {
  // Still at (10, 10) from 0 s; inside the stretch it moves to (50, 50) at 2 s; later (200, 100).
  const json::Value doc = mouse_doc({{0, 10, 10}, {2000, 50, 50}, {5000, 200, 100}});

  // A hold of exactly 1.5 s: no fade, a glide back of 18 steps in whole pixels.
  auto short_hold = read_mouse_track(&doc, {{1.0, 2.5, true}});
  ASSERT_TRUE(short_hold);
  EXPECT_EQ(short_hold->holds, (std::vector<MsRange>{{1000, 2500}}));
  EXPECT_TRUE(short_hold->fades.empty());
  ASSERT_EQ(short_hold->samples.size(), 21u);
  EXPECT_EQ(short_hold->samples[1], (MouseSampleRow{2500, 10, 10}));
  for (std::size_t k = 2; k < 20; ++k) {
    const auto& s = short_hold->samples[k];
    EXPECT_EQ(s.t_ms, 2500 + 16.0 * (k - 1));
    EXPECT_EQ(s.x, std::floor(s.x));
    EXPECT_GE(s.x, short_hold->samples[k - 1].x);
  }
  EXPECT_EQ(short_hold->samples[19], (MouseSampleRow{2788, 50, 50}));
  EXPECT_EQ(short_hold->samples[20], (MouseSampleRow{5000, 200, 100}));
  EXPECT_EQ(short_hold->sample_at(2.0, 0)->x, 10);  // held where it stopped

  // 1.6 s: fades out from 1.5 s into the hold, reappears where it really is, fades in.
  auto long_hold = read_mouse_track(&doc, {{1.0, 2.6, true}});
  ASSERT_TRUE(long_hold);
  EXPECT_EQ(long_hold->fades, (std::vector<MsRange>{{2500, 2600}}));
  EXPECT_EQ(long_hold->samples,
            (std::vector<MouseSampleRow>{{0, 10, 10}, {2600, 50, 50}, {5000, 200, 100}}));
  EXPECT_DOUBLE_EQ(long_hold->sample_at(2.45, 0)->alpha, 1);
  EXPECT_DOUBLE_EQ(long_hold->sample_at(2.55, 0)->alpha, 0.8);
  EXPECT_DOUBLE_EQ(long_hold->sample_at(2.7, 0)->alpha, 0.4);
  EXPECT_DOUBLE_EQ(long_hold->sample_at(2.9, 0)->alpha, 1);

  // Open to the end: rests, fades out after 1.5 s, and no later sample exists.
  auto to_end = read_mouse_track(&doc, {{1.0, kInf, true}});
  ASSERT_TRUE(to_end);
  EXPECT_EQ(to_end->samples, (std::vector<MouseSampleRow>{{0, 10, 10}}));
  EXPECT_EQ(to_end->fades, (std::vector<MsRange>{{2500, kInf}}));
  EXPECT_EQ(to_end->sample_at(100, 0)->alpha, 0);

  // A stretch before any sample only removes the samples inside it.
  const json::Value late = mouse_doc({{100, 1, 1}, {300, 2, 2}, {2000, 5, 5}});
  auto first = read_mouse_track(&late, {{0, 0.5, true}});
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->holds.empty());
  EXPECT_EQ(first->samples, (std::vector<MouseSampleRow>{{2000, 5, 5}}));

  // A moving pointer rests where it last paused 120 ms or more.
  const json::Value moving =
      mouse_doc({{0, 0, 0}, {500, 5, 5}, {560, 6, 6}, {620, 7, 7}, {680, 8, 8}, {740, 9, 9}});
  auto moved = read_mouse_track(&moving, {{0.75, 1.0, true}});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->holds, (std::vector<MsRange>{{500, 1000}}));
  EXPECT_EQ(moved->samples[0], (MouseSampleRow{0, 0, 0}));
  EXPECT_EQ(moved->samples[1], (MouseSampleRow{1000, 0, 0}));
}

TEST(ReplayedMouseEvents, BurstsDoubleClicksAndUnseenPresses) {
  const json::Value tracks = doc_of(R"({
    "unseen": {"events": [{"unseen": true, "at_secs": 10}, {"unseen": false, "at_secs": 11}]},
    "mouse_events": {"events": [
      {"kind": "scroll", "x": 5, "y": 6, "dx": 0, "dy": -27, "ticks": 9, "by": "operator", "at_secs": 1},
      {"kind": "down", "x": 5, "y": 6, "button": "primary", "by": "operator", "at_secs": 2},
      {"kind": "up", "x": 5, "y": 6, "button": "primary", "by": "operator", "at_secs": 2.1},
      {"kind": "down", "x": 5, "y": 6, "button": "primary", "clicks": 2, "mods": ["shift", 3],
       "by": "client", "at_secs": 2.2},
      {"kind": "up", "x": 5, "y": 6, "button": "primary", "by": "operator", "at_secs": 2.3},
      {"kind": "down", "x": 1, "y": 1, "button": "secondary", "at_secs": 9.9},
      {"kind": "down", "x": 1, "y": 1, "button": "middle", "at_secs": 10.5},
      {"kind": "scroll", "x": 1, "y": 1, "dy": 3, "at_secs": 10.6},
      {"kind": "up", "x": 1, "y": 1, "button": "secondary", "at_secs": 10.7},
      {"kind": "up", "x": 1, "y": 1, "button": "middle", "at_secs": 11.5},
      {"kind": "move", "x": 1, "y": 1, "at_secs": 12},
      {"kind": "down", "y": 1, "at_secs": 12},
      {"kind": "down", "x": 1, "y": 1, "button": "thumb", "at_secs": 13}]}})");
  auto events = read_replay_mouse_events(&tracks);
  ASSERT_TRUE(events);
  struct Row {
    std::string kind;
    double at;
    std::optional<std::string> button;
  };
  std::vector<std::tuple<std::string, double, std::optional<std::string>>> got;
  for (const auto& e : *events) got.emplace_back(e.kind, e.at_secs, e.button);
  const std::vector<std::tuple<std::string, double, std::optional<std::string>>> expected = {
      {"scroll", 1, std::nullopt}, {"down", 2, "primary"},    {"up", 2.1, "primary"},
      {"down", 2.2, "primary"},    {"up", 2.3, "primary"},    {"down", 9.9, "secondary"},
      {"up", 10.7, "secondary"},   {"down", 13, std::nullopt}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ((*events)[0].dy, -27);
  EXPECT_FALSE((*events)[1].clicks);
  EXPECT_EQ((*events)[3].clicks, 2);
  EXPECT_EQ((*events)[3].by, 1);
  EXPECT_EQ((*events)[3].mods, (std::vector<std::string>{"shift"}));
  EXPECT_FALSE(read_replay_mouse_events(nullptr));
  EXPECT_FALSE(read_replay_mouse_events(&tracks["unseen"]));

  std::vector<PointerEvent> odd(2);
  odd[0].kind = odd[1].kind = "down";
  odd[0].at_secs = 1;
  odd[0].button = "primary";
  odd[0].clicks = 2;
  odd[1].at_secs = 0.5;
  odd[1].clicks = 0;
  const json::Value doc = mouse_doc({{0, 1, 1}, {800, 2, 2}});
  auto track = read_mouse_track(&doc, {});
  const PointerHistory history = pointer_history_from_tracks(&*track, &odd);
  ASSERT_EQ(history.events().size(), 4u);
  EXPECT_EQ(history.events()[0].kind, "move");
  EXPECT_EQ(history.events()[1].clicks, 0);
  EXPECT_EQ(history.events()[2].kind, "move");
  EXPECT_EQ(history.events()[2].at_secs, 0.8);
  EXPECT_EQ(history.events()[3].clicks, 2);
}

TEST(CursorTrack, ShapeChangesInsideHoldsWaitForTheirEnd) {
  const json::Value entry = doc_of(R"({"events": [
      {"cursor": "arrow", "at_secs": 0.5},
      {"cursor": "text", "kind": "laser", "name": "", "scale": 0, "at_secs": 1.2},
      {"cursor": null, "name": "text", "scale": 1.5, "at_secs": 1.4},
      {"cursor": "hand", "at_secs": "2"},
      {"cursor": "wait", "at_secs": 6}]})");
  auto plain = read_cursor_track(&entry, nullptr);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 4u);
  EXPECT_EQ((*plain)[1].kind, "laser");
  EXPECT_FALSE((*plain)[1].name);
  EXPECT_FALSE((*plain)[1].scale);
  EXPECT_FALSE((*plain)[2].cursor);
  EXPECT_EQ((*plain)[2].scale, 1.5);

  MouseTrack mouse;
  mouse.holds = {{1000, 2000}, {5000, kInf}};
  auto held = read_cursor_track(&entry, &mouse);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0].cursor, "arrow");
  EXPECT_EQ((*held)[1].at_secs, 2.0);  // the last change of the hold, at its end
  EXPECT_FALSE((*held)[1].cursor);
  EXPECT_FALSE(read_cursor_track(nullptr, nullptr));
}

TEST(KeysTrack, UsedStretchesDropPressesAndMoveModifierChanges) {
  const json::Value doc = doc_of(R"({"events": [
      {"kind": "down", "key": "a", "code": 65, "at_secs": 1},
      {"kind": "mods", "mods": ["shift"], "at_secs": 4.2},
      {"kind": "down", "at_secs": 4.3},
      {"kind": "repeat", "count": 3, "at_secs": 4.4},
      {"kind": "up", "key": "a", "code": 65, "at_secs": 4.5},
      {"kind": "mods", "mods": ["ctrl"], "at_secs": 4.6},
      {"kind": "press", "at_secs": 6},
      {"kind": "down", "key": "", "at_secs": 7},
      {"kind": "mods", "at_secs": 9.5}]})");
  const std::vector<UnseenStretch> used = {{4, 5, true}, {9, kInf, true}};
  auto events = read_keys_track(&doc, used);
  ASSERT_TRUE(events);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& e : *events) got.emplace_back(e.kind, e.at_secs);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                     {"down", 1}, {"up", 4.5}, {"mods", 5}, {"down", 7}}));
  EXPECT_EQ((*events)[2].mods, (std::vector<std::string>{"ctrl"}));
  EXPECT_FALSE((*events)[3].key);
  EXPECT_EQ(read_keys_track(&doc, {})->size(), 8u);
}

TEST(KeyPresses, CapsAtATime) {
  std::vector<KeyEvent> events = {
      {0.0, "mods", {}, {}, {}, {"shift"}},   {0.1, "down", "a", 65, {}, {"shift"}},
      {0.2, "repeat", {}, 65, 14, {"shift"}}, {0.3, "up", "a", 65, {}, {}},
      {0.3, "mods", {}, {}, {}, {}},          {1.0, "down", {}, {}, {}, {}},
      {1.1, "repeat", {}, {}, {}, {}},        {2.0, "down", "left", 37, {}, {}},
      {2.5, "down", "left", 37, {}, {}},      {2.6, "up", "left", 37, {}, {}},
  };
  const KeyPresses presses = build_key_presses(events);
  ASSERT_EQ(presses.presses.size(), 4u);
  EXPECT_EQ(presses.presses[0].repeats, 14);
  EXPECT_EQ(presses.presses[0].end, 0.3);
  EXPECT_EQ(presses.presses[1].end, 1.0);  // a withheld press is an instant
  EXPECT_EQ(presses.presses[1].repeats, 1);
  EXPECT_FALSE(presses.presses[2].end);  // pressed again without an up: never ends
  EXPECT_EQ(presses.presses[3].end, 2.6);
  EXPECT_EQ(presses.mods_changes.size(), 2u);

  struct Case {
    double t;
    std::size_t caps;
    std::vector<std::string> mods;
    double first_fade;
  };
  const std::vector<Case> cases = {
      {0.05, 0, {"shift"}, 0}, {0.2, 1, {"shift"}, 0}, {1.0, 2, {}, 0.4375}, {1.88, 2, {}, 0.9875},
      {1.95, 1, {}, 0.59375},  {2.6, 2, {}, 0},        {10, 1, {}, 0},
  };
  for (const auto& c : cases) {
    const KeycapsAt at = keycaps_at(presses, c.t);
    EXPECT_EQ(at.caps.size(), c.caps) << c.t;
    EXPECT_EQ(at.mods, c.mods) << c.t;
    if (!at.caps.empty()) {
      EXPECT_NEAR(at.caps[0].fade, c.first_fade, 1e-9) << c.t;
    }
  }
  // Released 1.58 s ago: alpha 0.0125.
  EXPECT_NEAR(1 - keycaps_at(presses, 0.3 + 1.58).caps.at(0).fade, 0.0125, 1e-9);
}

}  // namespace
}  // namespace orvane::recording
