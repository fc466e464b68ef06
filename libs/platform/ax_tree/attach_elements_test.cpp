#include "platform/ax_tree/attach_elements.hpp"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

namespace orvane::platform::ax {
namespace {

TEST(AttachElementPaths, IndicesThenParents) {
  struct Case {
    const char* path;
    bool ok;
    std::vector<int> indices;
    int parents;
  };
  const Case cases[] = {
      {"0/2^^", true, {0, 2}, 2}, {"^", true, {}, 1},       {"", true, {}, 0},         {"+3", true, {3}, 0},
      {"1//2", false, {}, 0},     {"1/", false, {}, 0},     {"-", false, {}, 0},       {"+", false, {}, 0},
      {"-1", false, {}, 0},       {"a", false, {}, 0},      {"2147483648", false, {}, 0}, {"1^/2", false, {}, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_element_path(c.path);
    ASSERT_EQ(got.has_value(), c.ok) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->indices, c.indices) << c.path;
    EXPECT_EQ(got->parents, c.parents) << c.path;
  }
}

TEST(AttachElementPaths, TypeNames) {
  EXPECT_EQ(attach_type_name(ATSPI_ROLE_PUSH_BUTTON), "Button");
  EXPECT_EQ(attach_type_name(ATSPI_ROLE_PASSWORD_TEXT), "Edit");
  EXPECT_EQ(attach_type_name(ATSPI_ROLE_LABEL), "Text");
  EXPECT_EQ(attach_type_name(ATSPI_ROLE_LINK), "Hyperlink");
  EXPECT_EQ(attach_type_name(ATSPI_ROLE_UNKNOWN), "Custom");
}

}  // namespace
}  // namespace orvane::platform::ax
