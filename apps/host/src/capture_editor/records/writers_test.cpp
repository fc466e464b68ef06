// Writing the editor's records: key orders, nulls and float forms, against small fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "capture_editor/records/records.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::capture_edit {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(ORVANE_RECORD_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CaptureRecordWriters, EditRecordFixtureRoundTrips) {
  const std::string text = fixture("edit_record.json");
  auto record = read_edit_record_text(text);
  ASSERT_TRUE(record.ok()) << record.error_text();
  EXPECT_EQ(record->frame.points_scale, 1.25);
  EXPECT_EQ(record->document->sticky_bottom_px, 12u);
  EXPECT_EQ(write_edit_record_text(*record), text);
}

TEST(CaptureRecordWriters, DraftFixtureRoundTripsAndNormalises) {
  const std::string text = fixture("draft.json");
  auto draft = read_draft_text(text);
  ASSERT_TRUE(draft.ok()) << draft.error_text();
  EXPECT_FALSE(draft->text_off.has_value());
  EXPECT_EQ(draft->ui_off, false);
  EXPECT_EQ(write_draft_text(*draft), text);

  // An empty draft comes back with every key, in order, unknown keys dropped.
  auto empty = read_draft_text(R"({"later":{"x":1}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::write(to_json(*empty)),
            R"({"crop":null,"scene":null,"annotationsOff":false,"cursor":null,"background":null,)"
            R"("framing":null,"textOff":null,"uiOff":null,"guess":null,"savedAt":""})");

  // A free-form scene keeps its structure and key order.
  auto scene = read_draft_text(R"({"scene":{"b":[1,{"z":2,"a":[]}],"a":1.5}})");
  ASSERT_TRUE(scene.ok());
  EXPECT_EQ(json::write(*scene->scene), R"({"b":[1,{"z":2,"a":[]}],"a":1.5})");
}

TEST(CaptureRecordWriters, SmallRecords) {
  struct WriteCase {
    const char* what;
    std::string written;
    const char* expected;
  };
  FrameRef frame{"a.png", 10, 20, 2, std::nullopt, "display"};
  FrameRef framed = frame;
  framed.points_scale = 1.25;
  auto null_points = json::decode_text<FrameRef>(
      R"({"file":"a.png","width":10,"height":20,"scale":2,"pointsScale":null,"kind":"display"})");
  CodeSource code{"x", "json", "nord", "", CodeOrigin::selection, std::nullopt, std::nullopt};
  CodeSource diffed = code;
  diffed.diff = CodeDiff{"y", DiffLayout::split};
  diffed.numbers = CodeNumbers{4294967295u};
  Document doc{ScrollAxis::horizontal, 3, 900, 0, 0, false, 0};
  TimeMap map{{Segment{0, 4, Span{Span::Kind::timelapse, 4.0}}, Segment{4, 5, Span{}}}};
  TrackEntry file_track{"orvane/track.keys@1", false, {}, "tracks/k.json", std::nullopt};
  TrackEntry counted = file_track;
  counted.count = 7;
  TrackEntry inline_track{"orvane/track.zoom@1", true, json::Value::array(), "", std::nullopt};
  draw::LogicalMosaic plain{"m1", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 8,
                            draw::MosaicEffect::mosaic, std::nullopt, std::nullopt};
  draw::LogicalMosaic washed{"m1", {{0, 0}}, 8, draw::MosaicEffect::blur, 1.0,
                             std::string("#000000")};
  std::string plain_text, washed_text;
  draw::write_logical_mosaic(plain_text, plain);
  draw::write_logical_mosaic(washed_text, washed);

  UiNode bare;
  bare.id = "0";
  bare.role = "AXWindow";
  const WriteCase cases[] = {
      {"frame", json::write(to_json(frame)),
       R"({"file":"a.png","width":10,"height":20,"scale":2.0,"kind":"display"})"},
      {"frame with points", json::write(to_json(framed)),
       R"({"file":"a.png","width":10,"height":20,"scale":2.0,"pointsScale":1.25,"kind":"display"})"},
      {"frame with null points", json::write(to_json(*null_points)),
       R"({"file":"a.png","width":10,"height":20,"scale":2.0,"kind":"display"})"},
      {"code", json::write(to_json(code)),
       R"({"text":"x","lang":"json","theme":"nord","filename":"","origin":"selection"})"},
      {"code with diff", json::write(to_json(diffed)),
       R"({"text":"x","lang":"json","theme":"nord","filename":"","origin":"selection",)"
       R"("diff":{"before":"y","layout":"split"},"numbers":{"from":4294967295}})"},
      {"numbers compact", write_code_numbers_compact({1}), R"({"from":1})"},
      {"numbers pretty", write_code_numbers_pretty({4294967295u}, 1),
       "{\n    \"from\": 4294967295\n  }"},
      {"document", json::write(to_json(doc)),
       R"({"axis":"horizontal","viewports":3,"viewport_px":900,"sticky_top_px":0,)"
       R"("sticky_bottom_px":0,"viewports_read":0})"},
      {"placement", json::write(to_json(Placement{2160, 1400, 100, 136})),
       R"({"width":2160,"height":1400,"x":100,"y":136})"},
      {"region", json::write(to_json(Region{1, 2, 3, 4})),
       R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"},
      {"time map", write_time_map_compact(map),
       R"({"segments":[{"from_secs":0.0,"to_secs":4.0,"kind":"timelapse","speed":4.0},)"
       R"({"from_secs":4.0,"to_secs":5.0,"kind":"play"}]})"},
      {"empty time map", write_time_map_compact({}), R"({"segments":[]})"},
      {"speed span", json::write(to_json(SpeedSpan{1, 2, 0.5})),
       R"({"fromSecs":1.0,"toSecs":2.0,"speed":0.5})"},
      {"file track", json::write(to_json(file_track)),
       R"({"schema":"orvane/track.keys@1","storage":"file","file":"tracks/k.json"})"},
      {"counted track", json::write(to_json(counted)),
       R"({"schema":"orvane/track.keys@1","storage":"file","file":"tracks/k.json","count":7})"},
      {"inline track", json::write(to_json(inline_track)),
       R"({"schema":"orvane/track.zoom@1","storage":"inline","events":[]})"},
      {"artifact", json::write(to_json(ExportedArtifact{1920, 1296, 0})),
       R"({"size_px":[1920,1296],"start_secs":0.0})"},
      {"text line", json::write(to_json(TextLine{"l1", "a", {0, -1, 2, 3}, std::nullopt, false})),
       R"({"id":"l1","text":"a","bbox":[0,-1,2,3]})"},
      {"clipped text line", json::write(to_json(TextLine{"l1", "a", {0, 0, 1, 1}, 0.5, true})),
       R"({"id":"l1","text":"a","bbox":[0,0,1,1],"confidence":0.5,"clipped":true})"},
      {"text pass", json::write(to_json(TextPass{"tesseract", {}})),
       R"({"engine":"tesseract","lines":[]})"},
      {"bare node", json::write(to_json(bare)),
       R"({"id":"0","role":"AXWindow","bbox":[0,0,0,0]})"},
      {"window", json::write(to_json(UiWindow{"window:1", "Notes", std::nullopt, {0, 0, 10, 5},
                                               bare})),
       R"({"id":"window:1","app":"Notes","bbox":[0,0,10,5],)"
       R"("root":{"id":"0","role":"AXWindow","bbox":[0,0,0,0]}})"},
      {"ui pass", json::write(to_json(UiPass{"atspi", {}})), R"({"engine":"atspi","windows":[]})"},
      {"insight", json::write(to_json(Insight{"e", "h", "s"})),
       R"({"engine":"e","headline":"h","summary":"s"})"},
      {"mosaic", plain_text, R"({"id":"m1","quad":[[0.0,0.0],[10.0,0.0],[10.0,10.0],[0.0,10.0]],"cell":8.0,"effect":"mosaic"})"},
      {"washed mosaic", washed_text,
       R"({"id":"m1","quad":[[0.0,0.0]],"cell":8.0,"effect":"blur","scrim":1.0,"color":"#000000"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

TEST(CaptureRecordWriters, ElementTreesAreWrittenWithTheirDefaultsLeftOut) {
  // A node as the window reader stores it, every flag spelled out, comes back without the
  // members that only repeat their defaults; one that differs keeps them.
  auto node = json::decode_text<UiNode>(
      R"({"id":"0","role":"AXWindow","bbox":[0,0,9,9],"enabled":true,"covered":false,)"
      R"("children":[{"id":"0/0","role":"AXButton","bbox":[1,1,2,2],"enabled":false,)"
      R"("covered":true,"children":[]}]})");
  ASSERT_TRUE(node.ok()) << node.error_text();
  EXPECT_EQ(json::write(to_json(*node)),
            R"({"id":"0","role":"AXWindow","bbox":[0,0,9,9],"children":[{"id":"0/0",)"
            R"("role":"AXButton","bbox":[1,1,2,2],"enabled":false,"covered":true}]})");
  auto again = json::decode_value<UiNode>(to_json(*node));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *node);
}

TEST(CaptureRecordWriters, MosaicListReadsBackWithItsEffect) {
  auto list = read_mosaic_list(R"([{"id":"m1","quad":[[0,0],[10,0],[10,10],[0,10]],"cell":8}])");
  ASSERT_TRUE(list.ok());
  std::string text;
  draw::write_logical_mosaics(text, *list);
  EXPECT_EQ(text,
            R"([{"id":"m1","quad":[[0.0,0.0],[10.0,0.0],[10.0,10.0],[0.0,10.0]],"cell":8.0,"effect":"mosaic"}])");
}

TEST(CaptureRecordWriters, CodeSourceFromTextAndFromValueAgree) {
  const char* text = R"({"text":"a","lang":"c","theme":"t","origin":"typed","numbers":{"from":3}})";
  auto from_text = json::decode_text<CodeSource>(text);
  auto from_value = json::decode_value<CodeSource>(json::parse(text).value());
  ASSERT_TRUE(from_text.ok() && from_value.ok());
  EXPECT_EQ(*from_text, *from_value);
  auto bad = json::decode_value<CodeSource>(json::parse(R"({"text":"a"})").value());
  EXPECT_EQ(bad.error_text(), "missing field `lang`");
}

}  // namespace
}  // namespace orvane::capture_edit
