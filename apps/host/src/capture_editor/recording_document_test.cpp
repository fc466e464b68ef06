// The readings of a recording's documents: the time map, the paint span, the zoom shots,
// and the strict readers' refusal of a key given twice.
#include <gtest/gtest.h>

#include "capture_editor/recording_document.hpp"

namespace orvane::capture_edit {
namespace {

Value parse(std::string_view text) {
  return json::parse(text).value();
}

PlaybackEdit play(std::string_view channels = "", std::optional<Trim> trim = std::nullopt,
                  bool framed = false) {
  PlaybackEdit p;
  if (!channels.empty()) {
    const Value choices = parse(channels);
    for (const auto& [name, on] : choices.items())
      p.channels[name] = ChannelChoice{on.get<bool>(), 1.0};
  }
  p.trim = trim;
  if (framed) p.framing = Framing{};
  return p;
}

const char* kPlayPauseSegments =
    R"({"segments":[{"from_secs":0,"to_secs":8,"kind":"play"},{"from_secs":8,"to_secs":11,"kind":"pause"},)"
    R"({"from_secs":11,"to_secs":15.4,"kind":"play"}]})";

std::string sidecar(std::string_view tracks, std::string_view time_map = kPlayPauseSegments,
                    std::string_view duration = "12.4") {
  std::string media = R"("media":{"duration_secs":)" + std::string(duration);
  if (!time_map.empty()) media += R"(,"time_map":)" + std::string(time_map);
  return "{" + media + R"(},"tracks":)" + std::string(tracks) + "}";
}

TEST(PaintSpanTest, ContentChannelsTimeMapAndTrim) {
  using Span = std::optional<std::pair<double, double>>;
  const std::string empty_tracks =
      R"({"mouse":{"storage":"file","file":"m","count":0},"keys":{"storage":"inline","events":[]}})";
  const std::string mouse = R"({"mouse":{"storage":"file","file":"m","count":3}})";
  const std::string scene_off_mouse_on =
      R"({"scene":{"storage":"file","file":"s","count":4},"mouse":{"storage":"file","file":"m"}})";
  struct Case {
    std::string name;
    std::string doc;
    PlaybackEdit play;
    Span want;
  } cases[] = {
      {"nothing to paint", sidecar(empty_tracks), play(), std::nullopt},
      {"framing paints the whole", sidecar(empty_tracks), play("", std::nullopt, true),
       Span{{0, 15.4}}},
      {"scene off, mouse counts", sidecar(scene_off_mouse_on), play(R"({"scene":false})"),
       Span{{0, 15.4}}},
      {"channel off", sidecar(mouse), play(R"({"mouse":false})"), std::nullopt},
      {"entry without storage", sidecar(R"({"keys":{}})"), play(), Span{{0, 15.4}}},
      {"time map ending at 0",
       sidecar(mouse, R"({"segments":[{"from_secs":0,"to_secs":0,"kind":"play"}]})"), play(),
       Span{{0, 12.4}}},
      {"unknown kind",
       sidecar(mouse, R"({"segments":[{"from_secs":0,"to_secs":9,"kind":"slow"}]})"), play(),
       Span{{0, 12.4}}},
      {"timelapse without speed",
       sidecar(mouse, R"({"segments":[{"from_secs":0,"to_secs":9,"kind":"timelapse"}]})"), play(),
       Span{{0, 12.4}}},
      {"trim past the end", sidecar(mouse), play("", Trim{2, 30}), Span{{2, 13.4}}},
      {"trim before the start", sidecar(mouse), play("", Trim{-5, 3}), Span{{0, 3}}},
      {"trim after the end", sidecar(mouse), play("", Trim{20, 25}), std::nullopt},
      {"trim backwards", sidecar(mouse), play("", Trim{10, 4}), std::nullopt},
      {"no length, trim", sidecar(mouse, "", "null"), play("", Trim{1, 2}), std::nullopt},
      {"no length, no trim", sidecar(mouse, "", "null"), play(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto doc = json::parse(c.doc);
    ASSERT_TRUE(doc.ok()) << c.name;
    const Span got = overlay_paint_span(*doc, c.play);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_DOUBLE_EQ(got->first, c.want->first) << c.name;
      EXPECT_DOUBLE_EQ(got->second, c.want->second) << c.name;
    }
  }
}

TEST(TimeMapTest, WrittenAndReadBack) {
  TimeMap map{{Segment{0, 8, {Span::Kind::play, 0}}, Segment{8, 11, {Span::Kind::pause, 0}},
               Segment{11, 15.4, {Span::Kind::timelapse, 4}}}};
  EXPECT_EQ(
      write_time_map_compact(map),
      R"({"segments":[{"from_secs":0.0,"to_secs":8.0,"kind":"play"},{"from_secs":8.0,"to_secs":11.0,"kind":"pause"},)"
      R"({"from_secs":11.0,"to_secs":15.4,"kind":"timelapse","speed":4.0}]})");
  auto back = read_time_map(parse(write_time_map_compact(map)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->segments.size(), 3u);
  EXPECT_EQ(back->segments[2].span.speed, 4);
  map.segments[2].span.speed = std::nan("");
  const std::string nan_speed = write_time_map_compact(map);
  EXPECT_NE(nan_speed.find(R"("speed":null)"), std::string::npos);
  EXPECT_FALSE(read_time_map(parse(nan_speed)).ok());
}

TEST(ZoomShotsTest, ReadSortedAndFilteredByTheChannel) {
  const std::string zoom =
      R"({"zoom":{"schema":"orvane/track.zoom@1","storage":"inline","events":[)"
      R"({"area_id":"a","x":0.5,"y":0.5,"width":0.1,"height":0.1,"at_secs":5.0},)"
      R"({"area_id":"A","x":0.1,"y":0,"width":0.2,"height":0.2,"at_secs":2.0},)"
      R"([2, 0.2, 0, 0.3, 0.3],)"
      R"({"x":0,"y":0,"width":1,"at_secs":1},)"
      R"({"x":0,"y":0,"width":1,"height":1,"at_secs":"3"}]}})";
  const Value doc = parse(sidecar(zoom));
  const std::vector<ZoomShot> want = {
      {2, 0.1, 0, 0.2, 0.2}, {2, 0.2, 0, 0.3, 0.3}, {5, 0.5, 0.5, 0.1, 0.1}};
  EXPECT_EQ(zoom_shots_of_document(doc, play()), want);
  EXPECT_TRUE(zoom_shots_of_document(doc, play(R"({"zoom":false})")).empty());
  EXPECT_TRUE(zoom_shots_of_track(Value(nullptr)).empty());

  std::map<std::string, TrackEntry> take;
  take["zoom"] = TrackEntry{"orvane/track.zoom@1", true, doc["tracks"]["zoom"]["events"], "", {}};
  EXPECT_EQ(zoom_shots_of_take(take), want);
  take["zoom"].inline_storage = false;
  EXPECT_TRUE(zoom_shots_of_take(take).empty());
}

TEST(StrictReadersTest, AKeyGivenTwiceIsRefused) {
  const std::pair<std::string, bool> zoom_cases[] = {
      {R"({"at_secs":1,"x":0,"y":0,"width":1,"height":1})", true},
      {R"({"at_secs":1,"at_secs":2,"x":0,"y":0,"width":1,"height":1})", false},
      {R"({"at_secs":1,"x":0,"y":0,"width":1,"height":1,"height":2})", false},
      {R"({"at_secs":1,"x":0,"y":0,"width":1,"height":1,"area_id":"a","area_id":"b"})", true},
      {R"([1,0,0,1,1])", true},
      {R"([1,0,0,1])", false},
      {R"([1,0,0,1,1,1])", false},
  };
  for (const auto& [text, ok] : zoom_cases)
    EXPECT_EQ(json::decode_text<ZoomShot>(text).ok(), ok) << text;
  const std::pair<std::string, bool> map_cases[] = {
      {R"({"segments":[{"from_secs":0,"to_secs":1,"kind":"play"}]})", true},
      {R"({"segments":[],"segments":[]})", false},
      {R"({"segments":[{"from_secs":0,"from_secs":0,"to_secs":1,"kind":"play"}]})", false},
      {R"({"segments":[{"from_secs":0,"to_secs":1,"kind":"play","kind":"pause"}]})", false},
  };
  for (const auto& [text, ok] : map_cases)
    EXPECT_EQ(json::decode_text<TimeMap>(text).ok(), ok) << text;
}

}  // namespace
}  // namespace orvane::capture_edit
