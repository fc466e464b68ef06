// Activation handed back on a real desktop: the program the user worked in gets its window
// activated again once our surfaces are down.
#include <gtest/gtest.h>

#include "hud/activation.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/window_front/window_front.hpp"

namespace orvane::hud {
namespace {

using namespace std::chrono_literals;

TEST(ActivationOnTheDesktop, TheNotedProgramIsActivatedAgainWhenOurSurfacesAreDown) {
  auto front = platform::x11_window_front();
  auto shell = std::make_shared<platform::shell::MemoryShell>();
  auto env = std::make_shared<ActivationEnv>();
  env->shell = shell;
  env->front = front;
  env->own_pid = static_cast<std::uint32_t>(::getpid());
  set_activation_env(env);

  // The user works in one program; a surface of ours comes up over it.
  testkit::LineChild user({ORVANE_DRAG_TEST_WINDOW});
  ASSERT_EQ(user.read_line().rfind("ready", 0), 0u);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return front->active_window_process() == static_cast<std::uint32_t>(user.pid()); }, 10s,
      20ms));
  note_foreground_window("crop surface up");
  EXPECT_EQ(held_foreground_note(),
            (ForegroundNote{ForegroundNote::Kind::other_app, static_cast<std::uint32_t>(user.pid())}));

  // Another window takes the activation meanwhile (as ours would).
  testkit::LineChild other({ORVANE_DRAG_TEST_WINDOW});
  ASSERT_EQ(other.read_line().rfind("ready", 0), 0u);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return front->active_window_process() == static_cast<std::uint32_t>(other.pid()); },
      10s, 20ms));

  hand_back_activation();
  EXPECT_EQ(front->active_window_process(), static_cast<std::uint32_t>(user.pid()));
  EXPECT_FALSE(held_foreground_note());
  set_activation_env(nullptr);
}

}  // namespace
}  // namespace orvane::hud
