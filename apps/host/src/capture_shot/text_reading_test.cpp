#include "capture_shot/text_reading.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_shot/test_support.hpp"
#include "captures/save.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "orvane/json/value.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::capture_shot {
namespace {

using platform::MemoryScreen;
using testing::take_log;

TextPass pass_of(std::vector<captures::Box> boxes) {
  TextPass p;
  p.engine = "tesseract";
  int i = 0;
  for (auto b : boxes)
    p.lines.push_back(TextLine{"l" + std::to_string(++i), "text", b, 0.9, false});
  return p;
}

TEST(CropTextLines, KeepsLinesAtLeastHalfInsideAndMovesThem) {
  const TextPass line = pass_of({{10, 10, 100, 20}});
  auto half = crop_text_lines(line, {0, 0, {0, 0, 60, 100}});
  ASSERT_TRUE(half);
  EXPECT_EQ(half->lines[0].bbox, (captures::Box{10, 10, 50, 20}));
  EXPECT_TRUE(half->lines[0].clipped);
  EXPECT_EQ(half->lines[0].confidence, 0.9);
  EXPECT_FALSE(crop_text_lines(line, {0, 0, {0, 0, 59, 100}}));  // 49 % inside

  // Inside the crop: moved by the crop and the framing offset; an earlier clipped flag goes.
  TextPass clipped = pass_of({{50, 60, 10, 10}});
  clipped.lines[0].clipped = true;
  auto moved = crop_text_lines(clipped, {100, 136, {40, 50, 100, 100}});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->lines[0].bbox, (captures::Box{110, 146, 10, 10}));
  EXPECT_FALSE(moved->lines[0].clipped);
  EXPECT_FALSE(crop_text_lines(pass_of({{5, 5, 10, 0}}), {0, 0, {0, 0, 100, 100}}));
}

TEST(DropTextUnderRects, RedactionsRemoveOverlappedLinesOnly) {
  const TextPass p = pass_of({{10, 10, 100, 20}, {10, 40, 100, 0}, {10, 60, 50, 10}});
  auto kept = drop_text_under_rects(p, {{110, 10, 20, 20},  // touches the right edge only
                                        {0, 35, 200, 10},   // over the zero-height line
                                        {20, 62, 5, 5},     // inside the third line
                                        {0, 0, 0, 500}});   // empty box
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->lines.size(), 2u);
  EXPECT_EQ(kept->lines[0].id, "l1");
  EXPECT_EQ(kept->lines[1].id, "l2");
  EXPECT_EQ(drop_text_under_rects(p, {})->lines.size(), 3u);
  EXPECT_FALSE(drop_text_under_rects(pass_of({{0, 0, 10, 10}}), {{5, 5, 10, 10}}));
}

json::Value record_with(const char* extra) {
  json::Value r =
      json::parse(R"({"schema":"orvane/captureedit@1","frame":{"file":"x.png",)"
                  R"("width":1000,"height":500,"scale":1.0,"kind":"display"},)"
                  R"("crop":null,"mosaics":[[0,0,50,50]],"ocr":{"engine":"tesseract",)"
                  R"("lines":[{"id":"a","text":"secret","bbox":[10,10,20,10]},)"
                  R"({"id":"b","text":"hello","bbox":[600,100,100,20],"confidence":0.5}]}})")
          .value();
  json::Value e = json::parse(extra).value();
  for (auto it = e.begin(); it != e.end(); ++it) r[it.key()] = it.value();
  return r;
}

TEST(TextPassOfRecord, AppliesRedactionsCropAndFraming) {
  auto plain = text_pass(record_with("{}"));
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->lines.size(), 1u);  // "secret" lies under the redaction
  EXPECT_EQ(plain->lines[0].text, "hello");
  EXPECT_EQ(plain->lines[0].bbox, (captures::Box{600, 100, 100, 20}));

  auto framed = text_pass(record_with(
      R"({"crop":{"x":0.5,"y":0.0,"width":0.5,"height":1.0},)"
      R"("framing":{"spec":{},"placement":{"width":500,"height":500,"x":100,"y":136}}})"));
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->lines[0].bbox, (captures::Box{200, 236, 100, 20}));

  EXPECT_FALSE(text_pass(record_with(R"({"crop":{"x":0.5,"y":0,"width":0.0001,"height":1}})")));
  EXPECT_FALSE(text_pass(record_with(R"({"ocr":null})")));
}

TEST(CaptureText, WithheldReadingAndTextAreRefusedBeforeAnythingIsRead) {
  captures::testing::TempDir tmp;
  auto store = captures::testing::open_store(tmp.path());
  auto saved = captures::save_new_capture(
      store, captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)), std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  const auto id = captures::CaptureId::parse(saved->id).value();
  int reads = 0;
  CaptureTextReader reader = [&](const captures::CaptureStore&,
                                 const captures::CaptureId&) -> Result<TextPass> {
    ++reads;
    return TextPass{"tesseract", {}};
  };
  // No edit record: passes the checks and is refused as not editable.
  EXPECT_EQ(capture_text(store, saved->id, nullptr).error_text(),
            "capture " + saved->id + " is not editable");

  struct Case {
    const char* extra;
    std::string expect;
  };
  const Case cases[] = {
      {R"({"readingOff":true,"textOff":true})",
       "the operator has asked that nothing be read off capture " + saved->id},
      {R"({"textOff":true})", "the operator has left the text out of capture " + saved->id},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(captures::write_edit_record(store, id, record_with(c.extra)).ok());
    EXPECT_EQ(capture_text(store, saved->id, reader).error_text(), c.expect);
  }
  EXPECT_EQ(reads, 0);

  ASSERT_TRUE(captures::write_edit_record(store, id, record_with(R"({"readingOff":false})")).ok());
  auto text = capture_text(store, saved->id, reader);
  ASSERT_TRUE(text.ok()) << text.error_text();
  EXPECT_EQ(text->lines.size(), 1u);
  ASSERT_TRUE(captures::write_edit_record(
                  store, id, record_with(R"({"crop":{"x":0.5,"y":0,"width":0.0001,"height":1}})"))
                  .ok());
  text = capture_text(store, saved->id, reader);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->engine, "tesseract");
  EXPECT_TRUE(text->lines.empty());
  EXPECT_EQ(capture_text(store, "../x", reader).error_text(), "invalid capture id: ../x");

  // Described: one info line without a guess, nothing with one.
  store.set_capture_reading(true);
  take_log();
  describe_screenshot(store, saved->id);
  EXPECT_EQ(take_log(),
            (std::vector<std::string>{"info capture " + saved->id +
                                      ": not described: this build has no on-device model"}));
  ASSERT_TRUE(
      captures::write_edit_record(store, id, record_with(R"({"guess":{"headline":"x"}})")).ok());
  describe_screenshot(store, saved->id);
  store.set_capture_reading(false);
  ASSERT_TRUE(captures::write_edit_record(store, id, record_with("{}")).ok());
  describe_screenshot(store, saved->id);
  EXPECT_TRUE(take_log().empty());
}

TEST(TextPassOfLines, RecognizedLinesBecomeAPassInReadingOrder) {
  const TextPass pass = text_pass_of_lines(
      {{"second", 0.871f, {10, 60, 80, 20}}, {"first", std::nullopt, {10, 10, 80, 20}}});
  EXPECT_EQ(pass.engine, "tesseract");
  ASSERT_EQ(pass.lines.size(), 2u);
  EXPECT_EQ(pass.lines[0].id, "t1");
  EXPECT_EQ(pass.lines[0].text, "first");
  EXPECT_FALSE(pass.lines[0].confidence);
  EXPECT_EQ(pass.lines[1].bbox, (captures::Box{10, 60, 80, 20}));
  EXPECT_EQ(pass.lines[1].confidence, 0.87);
  EXPECT_FALSE(pass.lines[1].clipped);
}

TEST(SceneTextItem, ZFromAnyNumber) {
  EXPECT_EQ(scene_text_item(json::parse(R"({"z":3})").value(), "a"),
            (std::pair<double, std::string>{3, "a"}));
  EXPECT_EQ(scene_text_item(json::parse(R"({"z":-2.5})").value(), "b").first, -2.5);
  EXPECT_EQ(scene_text_item(json::parse(R"({"z":"7"})").value(), "c").first, 0);
}

TEST(VisibleRects, CutsCoveredPartsAndDropsSlivers) {
  using R = platform::ScreenRect;
  auto parts = visible_rects({0, 0, 100, 100}, {{0, 0, 100, 50}, {99, 50, 10, 50}});
  EXPECT_EQ(parts, (std::vector<R>{{0, 50, 99, 50}}));
  EXPECT_TRUE(visible_rects({0, 0, 100, 100}, {{-5, -5, 200, 200}}).empty());
  EXPECT_EQ(visible_rects({0, 0, 100, 100}, {{0, 0, 100, 99}}).size(), 0u);  // 1 px left
}

MemoryScreen::Window win(std::uint32_t id, std::string title, platform::ScreenRect rect) {
  MemoryScreen::Window w;
  w.info.id = id;
  w.info.title = std::move(title);
  w.info.app = "app" + std::to_string(id);
  w.info.rect = rect;
  w.info.viewable = true;
  w.info.process_id = 5000 + id;
  return w;
}

platform::ax::AxNode ax_window(std::array<double, 4> frame) {
  platform::ax::AxNode root;
  root.role = "AXWindow";
  root.frame = frame;
  return root;
}

TEST(WindowReader, ReadsTheWindowsOfADisplayFrontToBackInPicturePixels) {
  auto screen = MemoryScreen::with_display(1000, 500);
  screen->set_windows({win(1, "Front", {0, 0, 500, 500}), win(2, "Behind", {0, 0, 400, 400}),
                       win(3, "Side", {500, 0, 500, 250})});
  auto displays = std::make_shared<screen_capture::Displays>(screen);
  auto trees = std::make_shared<platform::ax::MemoryAxTreeReader>();
  trees->set_tree(1, ax_window({0, 0, 500, 500}));
  trees->set_tree(3, ax_window({500, 0, 500, 250}));
  const std::string display =
      displays->display_id_of_monitor(displays->enumerate_monitors().at(0).handle);

  EXPECT_FALSE(spawn_capture_ax_reader({displays, trees, nullptr}, display, 500, 0));
  EXPECT_FALSE(spawn_capture_ax_reader({displays, trees, nullptr}, "window:77", 500, 250));
  EXPECT_TRUE(trees->asked().empty());

  auto handle = spawn_capture_ax_reader({displays, trees, nullptr}, display, 500, 250);
  ASSERT_TRUE(handle);
  auto result = handle->wait();
  ASSERT_TRUE(result.ok());
  auto asked = trees->asked();
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 3}));  // window 2 is hidden by 1
  EXPECT_EQ(json::write(to_json(*result)),
            R"({"engine":"atspi","windows":[{"id":"window:1","app":"app1","title":"Front",)"
            R"("bbox":[0,0,250,250],"root":{"id":"","role":"AXWindow","bbox":[0,0,250,250]}},)"
            R"({"id":"window:3","app":"app3","title":"Side","bbox":[250,0,250,125],)"
            R"("root":{"id":"","role":"AXWindow","bbox":[250,0,250,125]}}]})");
  // The reading reads back as it was written.
  auto pass = read_ui_pass(to_json(*result));
  ASSERT_TRUE(pass.ok()) << pass.error_text();
  EXPECT_EQ(pass->windows.size(), 2u);
  EXPECT_EQ(*pass, *result);
  // A second wait answers what the first one got.
  EXPECT_EQ(handle->wait().value(), *result);

  auto one = spawn_capture_ax_reader({displays, trees, nullptr}, "window:3", 500, 250);
  ASSERT_TRUE(one);
  auto read = one->wait();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->windows.at(0).bbox, (capture_edit::IntBox{0, 0, 500, 250}));

  // No window gives a tree: the handle answers no reading, at once.
  auto none = std::make_shared<platform::ax::MemoryAxTreeReader>();
  auto empty = spawn_capture_ax_reader({displays, none, nullptr}, display, 500, 250);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->wait().ok());
}

TEST(AxShot, KeepsTheWindowsThatGaveATreeInListOrderAndCountsThem) {
  auto trees = std::make_shared<platform::ax::MemoryAxTreeReader>();
  trees->set_tree(1, ax_window({0, 0, 100, 100}));
  trees->set_tree(3, ax_window({200, 0, 100, 100}));
  std::vector<UiWindowEntry> entries;
  for (std::uint32_t id : {1u, 2u, 3u}) {
    UiWindowEntry e;
    e.id = "window:" + std::to_string(id);
    e.app = "app";
    e.window.window = id;
    e.window.rect = base::IntRect{static_cast<std::int32_t>((id - 1) * 100), 0, 100, 100};
    entries.push_back(e);
  }
  const CaptureGeometry geometry{0, 0, 300, 100, 300, 100};
  take_log();
  auto pass = run_ax_shot(*trees, nullptr, entries, geometry);
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->engine, "atspi");
  ASSERT_EQ(pass->windows.size(), 2u);
  EXPECT_EQ(pass->windows[0].id, "window:1");
  EXPECT_EQ(pass->windows[1].id, "window:3");
  bool counted = false;
  for (const auto& line : take_log()) {
    counted = counted || line.starts_with("info AX shot: 2 of 3 windows in ");
  }
  EXPECT_TRUE(counted);

  // Nothing read: no pass.
  platform::ax::MemoryAxTreeReader nothing;
  EXPECT_FALSE(run_ax_shot(nothing, nullptr, entries, geometry));
}

TEST(AxShot, OffersWhatItWalksToTheSharedCache) {
  platform::ax::MemoryAxTreeReader trees;
  trees.set_tree(4, ax_window({0, 0, 100, 100}));
  int walks = 0;
  platform::ax::AxTreeCache cache([&](const std::string&) -> std::optional<platform::ax::AxNode> {
    ++walks;
    return ax_window({0, 0, 1, 1});
  });
  const auto before = cache.tree_for("window:4");
  UiWindowEntry e;
  e.id = "window:4";
  e.app = "app";
  e.window.window = 4;
  e.window.rect = base::IntRect{0, 0, 100, 100};
  auto w = read_window_ui(trees, &cache, e, CaptureGeometry{0, 0, 100, 100, 100, 100});
  ASSERT_TRUE(w);
  const auto after = cache.cached("window:4");
  ASSERT_TRUE(after && after->tree);
  EXPECT_GT(after->generation, before->generation);
  EXPECT_EQ(after->tree->frame, (std::array<double, 4>{0, 0, 100, 100}));
  EXPECT_EQ(walks, 1);
}

}  // namespace
}  // namespace orvane::capture_shot
