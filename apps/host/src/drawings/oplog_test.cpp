#include "drawings/oplog.hpp"

#include <gtest/gtest.h>

#include "drawings/test_support.hpp"
#include "hub/channels.hpp"
#include "hub/test_support.hpp"

namespace orvane::drawings {
namespace {

json::Value put(const std::string& id, json::Value fields) {
  return {{"id", id}, {"stamp", 1}, {"fields", std::move(fields)}};
}
json::Value live(const std::string& id) {
  return put(id, {{"type", "rect"}, {"geometry", {{"x", 0}}}, {"z", 1}});
}
json::Value with_blob(const std::string& id, json::Value blob) {
  return put(id, {{"type", "image"}, {"geometry", {{"blob", std::move(blob)}}}, {"z", 1}});
}

struct OpLogFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  DrawOpLogs& logs = hub->area<DrawOpLogs>();
};

TEST_F(OpLogFixture, CatchUpByEpochAndPosition) {
  const auto first = logs.drawing_ops_since("display:1", std::nullopt, 0);
  EXPECT_GT(first.epoch, 0u);
  EXPECT_EQ(first.base, 0u);
  EXPECT_TRUE(first.ops.empty());
  EXPECT_EQ(logs.drawing_ops_since("display:1", std::nullopt, 5).epoch, first.epoch);

  auto mark =
      logs.emit_draw_ops("display:1", json::Value::array({live("a"), live("b"), live("c")}));
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->epoch, first.epoch);
  EXPECT_EQ(mark->count, 0u);
  struct Case {
    std::optional<std::uint64_t> epoch;
    std::uint64_t have, base, count;
  };
  const std::vector<Case> cases = {{first.epoch, 1, 1, 2},
                                   {first.epoch, 3, 3, 0},
                                   {first.epoch, 9, 3, 0},
                                   {first.epoch + 1, 2, 0, 3},
                                   {std::nullopt, 2, 0, 3}};
  for (const auto& c : cases) {
    auto since = logs.drawing_ops_since("display:1", c.epoch, c.have);
    EXPECT_EQ(since.base, c.base) << c.have;
    EXPECT_EQ(since.ops.size(), c.count) << c.have;
  }
  EXPECT_FALSE(logs.emit_draw_ops("display:1", json::Value::object()));
  EXPECT_EQ(logs.draw_oplog_mark("display:1")->count, 3u);
}

TEST_F(OpLogFixture, EmittingMarksUnsavedAndAnnouncesToTheSourcesOverlay) {
  std::vector<std::pair<std::string, json::Value>> sent;
  logs.set_page_sender([&](const std::string& label, std::string_view event, const json::Value& p) {
    EXPECT_EQ(event, "overlay:ops");
    sent.emplace_back(label, p);
  });
  auto rx = hub->channels().drawing_frames.subscribe();
  ASSERT_TRUE(logs.emit_draw_ops("window:7", json::Value::array()));
  EXPECT_EQ(logs.take_unsaved_drawings(), (std::vector<std::string>{"window:7"}));
  EXPECT_TRUE(logs.take_unsaved_drawings().empty());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "overlay:window:7");
  EXPECT_EQ(sent[0].second["base"], 0);
  EXPECT_TRUE(sent[0].second["ops"].empty());
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
}

TEST_F(OpLogFixture, TheShapeIndexFollowsTheOps) {
  const std::string hash(64, 'a');
  const std::vector<json::Value> ops = {
      live("s1"),
      with_blob("p1", {{"hash", hash}, {"type", "image/png"}}),
      with_blob("p2", {{"hash", hash}, {"type", std::string(129, 't')}}),
      with_blob("bad1", {{"hash", std::string(63, 'a')}}),
      with_blob("bad2", {{"hash", std::string(64, 'A')}}),
      {{"kind", "frame"}, {"id", "f1"}, {"fields", {{"type", "x"}, {"geometry", 1}, {"z", 1}}}},
      {{"id", "nofields"}},
  };
  logs.emit_draw_ops("display:1", json::Value(ops));
  auto refs = logs.live_picture_refs();
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (PictureRef{hash, "image/png"}));
  EXPECT_TRUE(logs.any_live_shape());

  // Deleting, reviving and a geometry without a blob.
  logs.emit_draw_ops("display:1", json::Value::array({put("p1", {{"deleted", true}})}));
  auto after_delete = logs.live_picture_refs();
  ASSERT_EQ(after_delete.size(), 1u);
  EXPECT_EQ(after_delete[0].type, "application/octet-stream");
  logs.emit_draw_ops("display:1", json::Value::array({put("p2", {{"geometry", {{"x", 1}}}})}));
  EXPECT_TRUE(logs.live_picture_refs().empty());
  logs.emit_draw_ops("display:1", json::Value::array({put("p1", {{"deleted", false}})}));
  EXPECT_EQ(logs.live_picture_refs().size(), 1u);
  EXPECT_EQ(logs.source_draw_ops("display:1").size(), ops.size() + 3);
}

TEST_F(OpLogFixture, ClearingEmptiesEveryLogUnderALargerEpoch) {
  logs.emit_draw_ops("display:2", json::Value::array({live("a")}));
  logs.emit_draw_ops("display:1", json::Value::array({live("b")}));
  const auto before1 = logs.draw_oplog_mark("display:1")->epoch;
  const auto before2 = logs.draw_oplog_mark("display:2")->epoch;
  (void)logs.take_unsaved_drawings();
  EXPECT_EQ(logs.clear_all_drawings(), (std::vector<std::string>{"display:1", "display:2"}));
  EXPECT_GT(logs.draw_oplog_mark("display:1")->epoch, before1);
  EXPECT_GT(logs.draw_oplog_mark("display:2")->epoch, before2);
  EXPECT_EQ(logs.draw_oplog_mark("display:1")->count, 0u);
  EXPECT_FALSE(logs.any_live_shape());
  EXPECT_EQ(logs.take_unsaved_drawings().size(), 2u);
}

TEST_F(OpLogFixture, RestoringKeepsALogThatIsThere) {
  logs.restore_draw_oplog("display:1", 42, {live("a"), live("b")});
  EXPECT_EQ(logs.draw_oplog_mark("display:1"), (OpLogMark{42, 2}));
  EXPECT_TRUE(logs.any_live_shape());
  EXPECT_TRUE(logs.take_unsaved_drawings().empty());
  (void)logs.drawing_ops_since("display:2", std::nullopt, 0);
  const auto made = logs.draw_oplog_mark("display:2");
  logs.restore_draw_oplog("display:2", 7, {live("c")});
  EXPECT_EQ(logs.draw_oplog_mark("display:2"), made);
  logs.restore_draw_oplog("display:1", 43, {});
  EXPECT_EQ(logs.draw_oplog_mark("display:1"), (OpLogMark{42, 2}));
  EXPECT_EQ(logs.draw_oplog_sources(), (std::vector<std::string>{"display:1", "display:2"}));
}

}  // namespace
}  // namespace orvane::drawings
