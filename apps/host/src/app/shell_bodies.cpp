#include "app/shell_bodies.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "commands/invoke.hpp"

namespace orvane::app {

namespace {

using commands::Answer;
using commands::Args;

constexpr std::string_view kOverlayPrefix = "overlay:";
constexpr std::string_view kOverlayGridPrefix = "overlay-grid:";

std::atomic<std::uint8_t>& hold_byte() {
  static std::atomic<std::uint8_t> holds{0};
  return holds;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// Puts every overlay and grid overlay window on top, or takes it off (main thread).
void apply_overlay_topmost(platform::shell::Shell& shell, bool on_top) {
  for (const auto& label : shell.window_labels()) {
    if (!starts_with(label, kOverlayPrefix) && !starts_with(label, kOverlayGridPrefix)) continue;
    if (auto window = shell.window(label)) (void)window->set_always_on_top(on_top);
  }
}

}  // namespace

std::uint8_t overlay_topmost_holds() {
  return hold_byte().load();
}

void hold_overlay_topmost(const std::shared_ptr<AppHandle>& app, std::uint8_t bit, bool held) {
  std::atomic<std::uint8_t>& holds = hold_byte();
  std::uint8_t before = holds.load();
  std::uint8_t after = 0;
  do {
    after = held ? static_cast<std::uint8_t>(before | bit)
                 : static_cast<std::uint8_t>(before & ~bit);
  } while (!holds.compare_exchange_weak(before, after));
  if ((before == 0) == (after == 0)) return;
  if (!app || !app->shell) return;
  std::weak_ptr<platform::shell::Shell> weak = app->shell;
  (void)app->shell->run_on_main("the overlays' keeping on top", [weak] {
    if (auto shell = weak.lock()) apply_overlay_topmost(*shell, hold_byte().load() == 0);
  });
}

void install_shell_bodies(commands::Bodies& b, std::weak_ptr<AppHandle> app) {
  // The process ends through the shell, which starts the program again; the page's answer
  // goes nowhere.
  b.sync("restart_app", [app](const Args&) -> Answer {
    if (auto a = app.lock(); a && a->shell) a->shell->restart();
    return json::Value();
  });

  b.sync("capture_window_writing", [app](const Args& a) -> Answer {
    json::Value payload = json::Value::object();
    payload["captureId"] = a.get<std::string>("captureId");
    payload["label"] = optional_text(a.get<std::optional<std::string>>("label"));
    payload["failed"] = optional_text(a.get<std::optional<std::string>>("failed"));
    if (auto h = app.lock(); h && h->shell) {
      h->shell->emit_to("hud", "captures:writing", json::write(payload));
    }
    return json::Value();
  });

  b.sync("report_transforming", [app](const Args& a) -> Answer {
    json::Value payload = json::Value::object();
    payload["on"] = a.get<bool>("on");
    if (auto h = app.lock(); h && h->shell) {
      h->shell->emit("overlay:transforming", json::write(payload));
    }
    return json::Value();
  });

  // The reveal settles on a later turn of the loop, not inside the call.
  b.sync("hud_painted", [app](const Args& a) -> Answer {
    auto h = app.lock();
    if (!h || !h->shell) return json::Value();
    std::weak_ptr<AppHandle> weak = h;
    (void)h->shell->run_on_main("a HUD window's paint acknowledgement",
                                [weak, label = a.window(), hop = a.get<std::uint64_t>("hop")] {
                                  auto owner = weak.lock();
                                  if (owner && owner->views.acknowledge_hud_paint) {
                                    owner->views.acknowledge_hud_paint(label, hop);
                                  }
                                });
    return json::Value();
  });

  b.sync("set_overlay_topmost", [app](const Args& a) -> Answer {
    hold_overlay_topmost(app.lock(), kOverlayPageHold, !a.get<bool>("on"));
    return json::Value();
  });
}

}  // namespace orvane::app
