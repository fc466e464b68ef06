// The shortcuts' tests: an application state with a Hub on a real store, the four shortcut
// objects and a global-shortcut service, and a look at the page events the Hub emitted.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/shared_state.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "shortcuts/shortcuts.hpp"

namespace orvane::shortcuts::testing {

// Waits up to `limit` for `ready`, asking every 10 ms.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  return testkit::wait_for(ready, limit, std::chrono::milliseconds(10));
}

struct ShortcutApp {
  explicit ShortcutApp(std::shared_ptr<platform::shortcuts::GlobalShortcuts> service)
      : app(std::make_shared<commands::SharedState>()) {
    hub = harness.open();
    app->manage<hub::Hub>("Hub", hub);
    auto plugin = std::make_shared<GlobalShortcutPlugin>();
    plugin->service = std::move(service);
    app->manage<GlobalShortcutPlugin>("GlobalShortcutPlugin", plugin);
    std::weak_ptr<commands::SharedState> weak = app;
    plugin->service->set_handler([weak](const Accelerator& a, KeyState st) {
      if (auto s = weak.lock()) handle_shortcut(s, a, st);
    });
    register_shortcut_state(*app);
  }
  ~ShortcutApp() {
    slots::host_drawing_reader.clear();
    slots::crop_reader.clear();
    slots::capture_starter.clear();
  }

  // "name payload" of every event emitted so far, and forgets them.
  std::vector<std::string> take_events() {
    std::vector<std::string> out;
    for (auto& e : harness.sink->take()) out.push_back(e.name + " " + e.payload);
    return out;
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<commands::SharedState> app;
};

inline Accelerator chord(const char* text) {
  auto a = platform::shortcuts::parse_accelerator(text);
  EXPECT_TRUE(a.ok()) << a.error_text();
  return a.value_or(Accelerator{});
}

}  // namespace orvane::shortcuts::testing
