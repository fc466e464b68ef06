// The lent pointer's window on a real X server, as xwininfo sees it: over the lent display,
// override-redirect, moved with the placement to another lent screen and gone once dropped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lent_pointer/lent_pointer.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/native_surface/native_window.hpp"

namespace orvane::lent_pointer {
namespace {

std::string xwininfo(std::uint32_t id) {
  const std::string cmd = "xwininfo -id " + std::to_string(id) + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The window is gone once the server says so (the destruction reaches it asynchronously).
bool gone(std::uint32_t id) {
  return testkit::wait_for([&] { return xwininfo(id).find("No such window") != std::string::npos; },
                           std::chrono::seconds(10));
}

TEST(LentPointerWindow, CoversTheLentDisplayAndFollowsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  LentPointerServices s;
  s.surfaces.windows = platform::x11_native_windows();
  ASSERT_NE(s.surfaces.windows, nullptr);
  std::vector<std::function<void()>> jobs;
  s.surfaces.run_on_main = [&](base::stall::JobName, std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  };
  s.display_bounds = [](std::string_view id) -> std::optional<base::RealRect> {
    if (id == "display:1") return base::RealRect{100, 50, 640, 480};
    if (id == "display:2") return base::RealRect{300, 200, 320, 240};
    return std::nullopt;
  };
  auto pointer = LentPointer::create(s);
  auto run = [&] {
    auto now = std::move(jobs);
    jobs.clear();
    for (auto& j : now) j();
  };

  pointer->place("display:1", 0.5, 0.5);
  run();
  ASSERT_TRUE(pointer->window_id());
  const auto first = *pointer->window_id();
  std::string info = xwininfo(first);
  EXPECT_NE(info.find("Absolute upper-left X:  100"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  50"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
  EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;

  pointer->place("display:2", 0.1, 0.1);
  run();
  const auto second = *pointer->window_id();
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone(first)) << xwininfo(first);
  info = xwininfo(second);
  EXPECT_NE(info.find("Width: 320"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left X:  300"), std::string::npos) << info;

  pointer->hide();
  run();
  EXPECT_EQ(pointer->window_id(), second);  // cleared, not destroyed
  pointer->drop();
  run();
  EXPECT_EQ(pointer->window_id(), std::nullopt);
  EXPECT_TRUE(gone(second)) << xwininfo(second);
}

}  // namespace
}  // namespace orvane::lent_pointer
