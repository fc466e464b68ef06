#include "orvane/plugin_api/ops.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::plugin_api {
namespace {

TEST(PluginOps, TheBuiltInTableLoads) {
  const Table& t = op_table();
  EXPECT_EQ(t.bufDoubles, 65536u);
  EXPECT_EQ(t.maxDepth, 16u);
  ASSERT_EQ(t.ops.size(), 39u);
  EXPECT_EQ(t.ops[0].name, "save");
  EXPECT_EQ(t.ops[38].name, "drawImage");
  EXPECT_EQ(t.ops[38].slots.size(), 9u);
  EXPECT_EQ(&op_table(), &t);
  EXPECT_NE(op_table_text().find("\r\n"), std::string_view::npos);
  EXPECT_FALSE(parse_op_table("{\"bufDoubles\": 1} x").ok());
}

TEST(PluginOps, MalformedRunsFailAtTheirOp) {
  std::vector<std::string> strings = {"", "evenodd", "#ff0000"};
  std::map<std::uint32_t, canvas::Image> images;
  const double nan = std::nan("");
  struct Case {
    std::vector<double> run;
    const char* text;
  } cases[] = {
      {{0}, "unknown op 0 (at 0)"},
      {{3, 40}, "unknown op 40 (at 1)"},
      {{-1}, "unknown op -1 (at 0)"},
      {{2.5}, "unknown op 2.5 (at 0)"},
      {{nan}, "unknown op NaN (at 0)"},
      {{11, 0, 0, 1}, "fillRect runs past the buffer (at 0)"},
      {{25, 9}, "no string 9 (at 0)"},
      {{33, 5}, "no gradient 5 (at 0)"},
      {{39, 7, 0, 0, 1, 1, 0, 0, 1, 1}, "no image 7 (at 0)"},
      {{2}, "restore() with nothing saved (at 0)"},
  };
  for (const auto& c : cases) {
    auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(4, 4);
    std::uint64_t depth = 0;
    auto r = replay_ops(canvas, c.run, ReplayState{strings, images, depth});
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error_text(), c.text);
  }
}

TEST(PluginOps, ReplaysStylesFillsAndExtremes) {
  std::vector<std::string> strings = {"", "evenodd", "#00ff00"};
  std::map<std::uint32_t, canvas::Image> images;
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(8, 8);
  std::uint64_t depth = 0;
  std::vector<double> run = {1, 31, 2, 37, 0, 0, 0, 1, 21, 1e9, 11, 0, 0,
                             8, 8,  3, 9,  0, 0, 4, 4, 16, 1,   16, 0, 2};
  auto r = replay_ops(canvas, run, ReplayState{strings, images, depth});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r, 10u);
  EXPECT_EQ(depth, 0u);
  auto px = canvas.read_rgba();
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[3], 255);
}

}  // namespace
}  // namespace orvane::plugin_api
