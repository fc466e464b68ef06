#include <gtest/gtest.h>

#include "platform/pointer_input/pointer_input.hpp"
#include "platform/scroll_access/scroll_access.hpp"

namespace orvane::platform {
namespace {

TEST(ElementPathTest, ReadsChildIndicesBelowTheWindow) {
  using Path = std::optional<std::vector<std::uint32_t>>;
  struct Case {
    const char* text;
    Path want;
  };
  const Case cases[] = {
      {"", std::vector<std::uint32_t>{}},
      {"0", std::vector<std::uint32_t>{0}},
      {"2/10", std::vector<std::uint32_t>{2, 10}},
      {"1.2", std::nullopt},
      {"0//1", std::nullopt},
      {"1/", std::nullopt},
      {"/1", std::nullopt},
      {"0/-1", std::nullopt},
      {"0/1x", std::nullopt},
      {"0/1234567890", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_element_path(c.text), c.want) << c.text;
}

TEST(MemoryScrollAccessTest, ServesSetsAndMovesElements) {
  MemoryScrollAccess access;
  access.set_elements({
      {7, "1", "AXScrollArea", {10, 20, 300, 200}, 0.25, std::nullopt},
      {7, "2", "AXWebArea", {0, 0, 0, 50}, 0.0, std::nullopt},
  });
  std::vector<double> seen;
  access.set_handler([&](const MemoryScrollAccess::Element& e, ScrollAxis, double v) {
    EXPECT_EQ(e.path, "1");
    seen.push_back(v);
  });
  auto e = access.resolve(7, "1", ScrollAxis::vertical);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->role, "AXScrollArea");
  EXPECT_EQ(e->position, 0.25);
  EXPECT_FALSE(access.resolve(7, "1", ScrollAxis::horizontal)->position);
  EXPECT_FALSE(access.resolve(7, "2", ScrollAxis::vertical));  // no size
  EXPECT_FALSE(access.resolve(8, "1", ScrollAxis::vertical));

  EXPECT_TRUE(access.set_position(7, "1", 1.5, ScrollAxis::vertical));
  EXPECT_EQ(seen, std::vector<double>{1.0});
  EXPECT_FALSE(access.set_position(7, "1", 0.5, ScrollAxis::horizontal));
  EXPECT_EQ(access.position_at(50, 50, ScrollAxis::vertical), 1.0);
  EXPECT_FALSE(access.position_at(5, 5, ScrollAxis::vertical));
  access.refuse_sets(true);
  EXPECT_FALSE(access.set_position(7, "1", 0.5, ScrollAxis::vertical));
  EXPECT_EQ(access.sets(), std::vector<double>{1.0});
}

TEST(MemoryPointerInputTest, RecordsMovesAndTurnsWhereThePointerIs) {
  MemoryPointerInput input({5, 6});
  std::vector<MemoryPointerInput::Turn> handled;
  input.set_wheel_handler([&](const MemoryPointerInput::Turn& t) { handled.push_back(t); });
  EXPECT_EQ(*input.pointer_position(), (PointerPoint{5, 6}));
  ASSERT_TRUE(input.move_pointer({100, 200}).ok());
  ASSERT_TRUE(input.turn_wheel(-3, true).ok());
  EXPECT_EQ(handled, (std::vector<MemoryPointerInput::Turn>{{{100, 200}, -3, true}}));
  input.fail_wheel("no wheel");
  EXPECT_EQ(input.turn_wheel(1, false).error_text(), "no wheel");
  input.fail_moves("stuck");
  EXPECT_FALSE(input.move_pointer({1, 1}).ok());
  EXPECT_EQ(input.position(), (PointerPoint{100, 200}));
  EXPECT_EQ(input.turns().size(), 1u);
}

}  // namespace
}  // namespace orvane::platform
