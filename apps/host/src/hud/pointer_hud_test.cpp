#include "hud/pointer_hud.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "orvane/testkit/wait.hpp"
#include "platform/shell/memory/memory_shell.hpp"

namespace orvane::hud {
namespace {

using namespace std::chrono_literals;

struct PointerHudRig {
  PointerHudRig() {
    config.shell = memory;
    config.overlays = [] {
      return std::vector<PointerOverlay>{{"display:1", {0, 0, 1000, 800}},
                                         {"display:2", {1000, 0, 1500, 1200}}};
    };
    config.scale_at = [](double x, double) -> std::optional<double> {
      return x >= 1000 ? std::optional<double>(1.5) : std::nullopt;
    };
    config.pointer = [this]() -> std::optional<std::pair<double, double>> {
      std::lock_guard lock(mu);
      return at;
    };
  }
  std::vector<std::string> to(const std::string& source) const {
    std::vector<std::string> out;
    for (const auto& e : memory->delivered()) {
      if (e.label == "overlay-pointer:" + source && e.event == "overlay-pointer:mouse") {
        out.push_back(e.payload_json);
      }
    }
    return out;
  }
  std::shared_ptr<platform::shell::MemoryShell> memory =
      std::make_shared<platform::shell::MemoryShell>();
  PointerHudConfig config;
  std::mutex mu;
  std::optional<std::pair<double, double>> at = std::pair{10.0, 20.0};
};

TEST(PointerHud, EachOverlayGetsThePointerInItsOwnUnitsOrNull) {
  PointerHudRig rig;
  emit_pointer_hud_mouse(rig.config, 1300, 30,
                         MouseEvent{"down", "primary", 2, std::nullopt, std::nullopt, 0x20000 | 0x100000});
  emit_pointer_hud_mouse(rig.config, 1000, 5, MouseEvent{"up", "secondary", {}, {}, {}, 0});
  EXPECT_EQ(rig.to("display:2"),
            (std::vector<std::string>{
                R"({"kind":"down","x":200.0,"y":20.0,"button":"primary","clicks":2,"mods":["cmd","shift"]})",
                R"({"kind":"up","x":0.0,"y":3.3333333333333335,"button":"secondary","mods":[]})"}));
  // Its right edge is outside the first display's overlay.
  EXPECT_EQ(rig.to("display:1"), (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(modifier_names(0x10000 | 0x800000 | 0x40000 | 0x80000),
            (std::vector<std::string>{"alt", "ctrl", "fn", "caps"}));
}

TEST(PointerHud, ANativePointerTakesItsDisplaysEventsFromThePages) {
  PointerHudRig rig;
  std::vector<std::pair<std::string, bool>> native;
  rig.config.native_mouse = [&](const std::string& source,
                                const std::optional<json::Value>& payload) {
    if (source != "display:2") return false;
    native.emplace_back(source, payload.has_value());
    return true;
  };
  emit_pointer_hud_mouse(rig.config, 1300, 30, MouseEvent{"move", {}, {}, {}, {}, 0});
  emit_pointer_hud_mouse(rig.config, 10, 30, MouseEvent{"move", {}, {}, {}, {}, 0});
  EXPECT_TRUE(rig.to("display:2").empty());
  EXPECT_EQ(native,
            (std::vector<std::pair<std::string, bool>>{{"display:2", true}, {"display:2", false}}));
  EXPECT_EQ(rig.to("display:1").size(), 2u);
}

TEST(PointerHud, RunsWhileTheStyleIsNotOsAndSendsMovesOnlyWhenThePointerMoves) {
  PointerHudRig rig;
  // Each tick puts the surface windows back on top through the program's link.
  std::atomic<int> restacks{0};
  wiring::ScopedFill<std::function<void()>> keep(slots::keep_surfaces_on_top,
                                                 [&] { restacks.fetch_add(1); });
  PointerHud hud(rig.config);
  hud.sync("os");
  EXPECT_FALSE(hud.running());
  EXPECT_EQ(restacks.load(), 0);
  hud.sync("laser");
  hud.sync("arrowhead");
  EXPECT_TRUE(hud.running());
  ASSERT_TRUE(testkit::wait_for([&] { return rig.to("display:1").size() == 1; }, 10s, 5ms));
  {
    std::lock_guard lock(rig.mu);
    rig.at = std::pair{20.0, 20.0};
  }
  ASSERT_TRUE(testkit::wait_for([&] { return rig.to("display:1").size() == 2; }, 10s, 5ms));
  EXPECT_TRUE(testkit::wait_for([&] { return restacks.load() >= 2; }, 10s, 5ms));
  hud.sync("os");
  EXPECT_FALSE(hud.running());
  EXPECT_EQ(rig.to("display:1").size(), 2u);  // a still pointer sent nothing more
  EXPECT_EQ(rig.to("display:1").back(), R"({"kind":"move","x":20.0,"y":20.0,"mods":[]})");
}

// The native pointer's windows are made on the window-work queue, which may run after the
// HUD's thread has started and sent the place of a pointer that then rests: the windows
// made later get that place all the same, and only once.
TEST(PointerHud, ANativePointerThatMadeWindowsLaterGetsTheRestingPointersPlace) {
  PointerHudRig rig;
  std::mutex mu;
  bool up = false;
  std::vector<std::string> refused, taken;
  std::atomic<std::uint64_t> made{0};
  rig.config.native_mouse = [&](const std::string& source,
                                const std::optional<json::Value>& payload) {
    if (source != "display:1") return false;
    std::lock_guard lock(mu);
    (up ? taken : refused).push_back(payload ? json::write(*payload) : "null");
    return up;
  };
  rig.config.native_windows_made = [&] { return made.load(); };
  const auto count = [&](const std::vector<std::string>& of) {
    std::lock_guard lock(mu);
    return of.size();
  };
  PointerHud hud(rig.config);
  hud.sync("laser");
  // The first move finds no native pointer yet: the page gets it.
  ASSERT_TRUE(testkit::wait_for([&] { return count(refused) == 1; }, 10s, 5ms));
  EXPECT_EQ(rig.to("display:1").size(), 1u);
  {
    std::lock_guard lock(mu);
    up = true;
  }
  made.store(1);
  ASSERT_TRUE(testkit::wait_for([&] { return count(taken) == 1; }, 10s, 5ms));
  // The count seen, the pointer at rest sends nothing more until the next window.
  made.store(2);
  ASSERT_TRUE(testkit::wait_for([&] { return count(taken) == 2; }, 10s, 5ms));
  hud.sync("os");
  std::lock_guard lock(mu);
  EXPECT_EQ(taken, (std::vector<std::string>(2, R"({"kind":"move","x":10.0,"y":20.0,"mods":[]})")));
  EXPECT_EQ(refused.size(), 1u);
}

}  // namespace
}  // namespace orvane::hud
