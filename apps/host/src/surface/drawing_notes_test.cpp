#include "surface/drawing_notes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::surface {
namespace {

TEST(SourceDrawingNotes, SettersAnswerWhetherSomethingChanged) {
  SourceDrawingNotes notes;
  EXPECT_EQ(notes.record("display:1"), SourceDrawingEntry{});
  EXPECT_FALSE(notes.set_source_next_counter("display:1", 1));
  EXPECT_TRUE(notes.set_source_next_counter("display:1", 4));
  EXPECT_FALSE(notes.set_source_availability("display:1", false, false, true));
  EXPECT_TRUE(notes.set_source_availability("display:1", true, false, true));
  EXPECT_FALSE(notes.set_source_orphans("display:1", 0, false, 0));
  EXPECT_TRUE(notes.set_source_orphans("display:1", 0, false, 2));
  EXPECT_FALSE(notes.set_source_selection_style("display:1", std::nullopt));
  EXPECT_TRUE(notes.set_source_selection_style("display:1", json::Value{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(notes.set_source_selection_style("display:1", json::Value{{"b", 2}, {"a", 1}}));
  EXPECT_TRUE(notes.set_source_selection_style("display:1", json::Value{{"b", 2}, {"a", 1.0}}));
  EXPECT_TRUE(notes.set_source_has_drawing("window:9", true));
  EXPECT_FALSE(notes.set_source_has_drawing("window:9", true));
  EXPECT_TRUE(notes.set_source_has_drawing("display:1", true));
  EXPECT_EQ(notes.sources_with_drawing(), (std::vector<std::string>{"display:1", "window:9"}));
  notes.clear_all_has_drawing();
  EXPECT_TRUE(notes.sources_with_drawing().empty());
  const auto r = notes.record("display:1");
  EXPECT_EQ(r.next_counter, 4u);
  EXPECT_TRUE(r.can_undo);
  EXPECT_EQ(r.covered, 2u);
}

TEST(SourceDrawingNotes, JsonEqualityAsPagesMeanIt) {
  const double nan = std::nan("");
  const std::vector<std::tuple<json::Value, json::Value, bool>> cases = {
      {1, 1u, true},
      {1, 1.0, false},
      {1.5, 1.5, true},
      {nan, nan, false},
      {-1, 1u, false},
      {"a", "a", true},
      {json::Value::array({1, 2}), json::Value::array({2, 1}), false},
      {json::Value{{"x", 1}}, json::Value{{"x", 1}, {"y", 2}}, false},
      {nullptr, nullptr, true}};
  for (const auto& [a, b, same] : cases) EXPECT_EQ(same_json(a, b), same) << a.dump() << b.dump();
}

}  // namespace
}  // namespace orvane::surface
