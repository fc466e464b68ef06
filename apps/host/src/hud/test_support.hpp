// Helpers of the HUD tests: a surface host over a memory shell on made-up displays, with
// the hand-back's window system, and the events the pages were sent.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/test_support.hpp"
#include "hud/activation.hpp"
#include "orvane/testkit/wait.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "platform/window_front/window_front.hpp"
#include "runtime/runtime.hpp"
#include "surface/host.hpp"

namespace orvane::hud::testing {

// A surface host (no poller) over a memory shell whose screens are `shell_screens`, with
// `screen` as the capture displays. The hand-back's environment is cleared when it goes.
struct SurfaceRig {
  SurfaceRig(std::shared_ptr<platform::MemoryScreen> screen,
             std::vector<platform::shell::Monitor> shell_screens) {
    memory->screen = std::move(shell_screens);
    hub = harness.open();
    surface::SurfaceHostConfig c;
    c.shell = memory;
    c.origin = "orvane://localhost";
    c.runtime = runtime;
    c.stacking = stacking;
    c.displays = std::make_shared<screen_capture::Displays>(std::move(screen));
    c.hub = [h = hub] { return h; };
    c.start_poller = false;
    host = surface::SurfaceHost::create(std::move(c));
  }
  ~SurfaceRig() {
    set_activation_env(nullptr);
    hand_back_activation();  // leaves no note behind for the next test
  }
  SurfaceRig(const SurfaceRig&) = delete;
  SurfaceRig& operator=(const SurfaceRig&) = delete;

  // The hand-back's environment over the memory shell and window front; the caller adds
  // what it needs and sets it.
  std::shared_ptr<ActivationEnv> activation_env() const {
    auto env = std::make_shared<ActivationEnv>();
    env->shell = memory;
    env->front = front;
    return env;
  }
  // Runs main-thread work until `done` holds (window work arrives from its thread).
  bool settle(const std::function<bool()>& done) {
    return testkit::wait_for(
        [&] {
          memory->run_pending();
          return done();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(5));
  }
  // The payloads of `event` sent to the window `label`, oldest first.
  std::vector<std::string> events_to(const std::string& label, std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : memory->delivered()) {
      if (e.label == label && e.event == event) out.push_back(e.payload_json);
    }
    return out;
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<platform::shell::MemoryShell> memory =
      std::make_shared<platform::shell::MemoryShell>();
  std::shared_ptr<platform::MemorySurfaceStacking> stacking =
      std::make_shared<platform::MemorySurfaceStacking>();
  std::shared_ptr<runtime::Runtime> runtime = runtime::Runtime::start(1);
  std::shared_ptr<surface::SurfaceHost> host;
  std::shared_ptr<platform::MemoryWindowFront> front =
      std::make_shared<platform::MemoryWindowFront>();
};

}  // namespace orvane::hud::testing
