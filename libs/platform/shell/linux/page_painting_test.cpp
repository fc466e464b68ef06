#include "platform/shell/page_painting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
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

std::optional<std::string> tunables() {
  const char* v = std::getenv("GLIBC_TUNABLES");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// What the dynamic loader of a process started now makes of the tunables it inherits.
std::string tunables_of_a_started_process() {
  std::string out;
  if (FILE* p = ::popen("/lib64/ld-linux-x86-64.so.2 --list-tunables 2>&1", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// The allocator's tunables the started processes inherit: added after the user's own, and
// left alone where the user already tunes the allocator; a process started then takes them.
TEST(PagePainting, StartedProcessesGetAnAllocatorThatHandsLargeBlocksBackUnlessTheUserTunesIt) {
  const auto kept = tunables();
  const std::string ours = orvane::platform::kPageAllocatorTunables;
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"unset", std::nullopt, ours},
      {"other tunables of the user's", "glibc.rtld.optional_static_tls=4096",
       "glibc.rtld.optional_static_tls=4096:" + ours},
      {"the user's own allocator tunables", "glibc.malloc.arena_max=8", "glibc.malloc.arena_max=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) {
      ::setenv("GLIBC_TUNABLES", c.before->c_str(), 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
    EXPECT_EQ(orvane::platform::bound_page_allocators(), c.after != c.before);
    EXPECT_EQ(tunables(), c.after);
    if (!c.before) {
      const std::string listed = tunables_of_a_started_process();
      EXPECT_NE(listed.find("glibc.malloc.mmap_threshold: 0x20000 "), std::string::npos) << listed;
      EXPECT_NE(listed.find("glibc.malloc.arena_max: 0x2 "), std::string::npos) << listed;
    }
  }
  if (kept) {
    ::setenv("GLIBC_TUNABLES", kept->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace
