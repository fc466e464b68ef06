#include "platform/shell/page_painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

std::optional<std::string> variable() {
  const char* v = std::getenv(kVariable);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The engine's variable, as the program finds it before the call, and what it is after.
TEST(PagePainting, PagesPaintWithTheProcessorOnlyWithoutAGpuAndWhereNothingSaysHow) {
  const auto kept = variable();
  struct Case {
    const char* name;
    std::optional<std::string> before;
  };
  const Case cases[] = {{"unset", std::nullopt}, {"set by the user to 0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      ::setenv(kVariable, c.before->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
    const bool set = orvane::platform::paint_pages_on_processor_without_gpu();
    if (c.before) {
      EXPECT_FALSE(set);
      EXPECT_EQ(variable(), c.before) << "the user's choice stays";
    } else if (has_render_node()) {
      EXPECT_FALSE(set);
      EXPECT_EQ(variable(), std::nullopt) << "a GPU paints the pages";
    } else {
      EXPECT_TRUE(set);
      EXPECT_EQ(variable(), std::string("1"));
    }
  }
  if (kept) {
    ::setenv(kVariable, kept->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

}  // namespace
