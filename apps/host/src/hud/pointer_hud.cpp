#include "hud/pointer_hud.hpp"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "local_input/mouse_tap.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::hud {

namespace slots {
wiring::Slot<std::function<void()>> keep_surfaces_on_top{"hud.keep_surfaces_on_top"};
}  // namespace slots

namespace {

constexpr auto kPointerHudTick = std::chrono::milliseconds(16);

std::mutex g_pointer_hud_mu;
std::shared_ptr<PointerHud> g_pointer_hud;

constexpr std::array<std::pair<std::uint64_t, std::string_view>, 6> kModifierBits = {{
    {0x100000, "cmd"},
    {0x20000, "shift"},
    {0x80000, "alt"},
    {0x40000, "ctrl"},
    {0x800000, "fn"},
    {0x10000, "caps"},
}};

json::Value mouse_payload(const MouseEvent& e, double x, double y) {
  json::Value v = json::Value::object();
  v["kind"] = e.kind;
  v["x"] = x;
  v["y"] = y;
  if (e.button) v["button"] = *e.button;
  if (e.clicks) v["clicks"] = *e.clicks;
  if (e.dx) v["dx"] = *e.dx;
  if (e.dy) v["dy"] = *e.dy;
  json::Value mods = json::Value::array();
  for (const auto& name : modifier_names(e.mods)) mods.push_back(name);
  v["mods"] = std::move(mods);
  return v;
}

std::optional<MouseEvent> event_of(const local_input::PointerEvent& p) {
  MouseEvent e;
  e.mods = p.mods;
  switch (p.kind) {
    case local_input::PointerEvent::Kind::down:
      e.kind = "down";
      e.button = std::string(local_input::button_name(p.button));
      if (p.clicks > 1) e.clicks = p.clicks;
      return e;
    case local_input::PointerEvent::Kind::up:
      e.kind = "up";
      e.button = std::string(local_input::button_name(p.button));
      return e;
    case local_input::PointerEvent::Kind::scroll:
      if (p.dx == 0 && p.dy == 0) return std::nullopt;
      e.kind = "scroll";
      e.dx = p.dx;
      e.dy = p.dy;
      return e;
  }
  return std::nullopt;
}

void run_pointer_hud(const PointerHudConfig& config, const base::CancelToken& stop) {
  std::optional<local_input::MouseTap::Subscription> subscription;
  if (config.tap) subscription.emplace(config.tap->subscribe());
  std::optional<std::pair<double, double>> last;
  std::uint64_t native_windows = config.native_windows_made ? config.native_windows_made() : 0;
  auto next_tick = std::chrono::steady_clock::now();
  while (!stop.cancelled()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      next_tick = now + kPointerHudTick;  // missed ticks are skipped
      if (auto keep = slots::keep_surfaces_on_top.get()) keep();
      // New native pointer windows have not had the place of a pointer at rest.
      if (config.native_windows_made) {
        if (const std::uint64_t made = config.native_windows_made(); made != native_windows) {
          native_windows = made;
          last.reset();
        }
      }
      if (auto at = config.pointer ? config.pointer() : std::nullopt; at && at != last) {
        last = at;
        emit_pointer_hud_mouse(config, at->first, at->second, MouseEvent{"move", {}, {}, {}, {}, 0});
      }
    }
    const auto wait = next_tick - std::chrono::steady_clock::now();
    if (!subscription) {
      if (stop.wait_for(wait)) return;
      continue;
    }
    auto got = subscription->receiver().recv_for(wait);
    if (got.kind == base::Received<local_input::PointerEvent>::Kind::closed) {
      subscription.reset();
    } else if (got.has_value()) {
      if (auto e = event_of(*got.value)) emit_pointer_hud_mouse(config, got.value->x, got.value->y, *e);
    }
  }
}

}  // namespace

std::vector<std::string> modifier_names(std::uint64_t mods) {
  std::vector<std::string> out;
  for (const auto& [bit, name] : kModifierBits) {
    if ((mods & bit) != 0) out.emplace_back(name);
  }
  return out;
}

void emit_pointer_hud_mouse(const PointerHudConfig& config, double x, double y,
                            const MouseEvent& event) {
  if (!config.shell || !config.overlays) return;
  for (const auto& [source, r] : config.overlays()) {
    const std::string label = "overlay-pointer:" + source;
    const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    if (!inside) {
      if (config.native_mouse && config.native_mouse(source, std::nullopt)) continue;
      config.shell->emit_to(label, "overlay-pointer:mouse", "null");
      continue;
    }
    double scale = 1.0;
    if (config.scale_at) {
      scale = config.scale_at(r.x + r.width / 2, r.y + r.height / 2).value_or(1.0);
      if (!(scale > 0)) scale = 1.0;
    }
    json::Value payload = mouse_payload(event, (x - r.x) / scale, (y - r.y) / scale);
    if (config.native_mouse && config.native_mouse(source, payload)) continue;
    config.shell->emit_to(label, "overlay-pointer:mouse", json::write(payload));
  }
}

PointerHud::PointerHud(PointerHudConfig config) : config_(std::move(config)) {}

PointerHud::~PointerHud() {
  base::OwnedThread thread;
  {
    std::lock_guard lock(mu_);
    thread = std::move(thread_);
  }
  thread.stop();
}

void PointerHud::sync(const std::string& pointer_style) {
  const bool wanted = pointer_style != "os";
  base::OwnedThread stopped;  // joined after the lock
  {
    std::lock_guard lock(mu_);
    if (thread_.running() && !wanted) {
      stopped = std::move(thread_);
    } else if (!thread_.running() && wanted) {
      thread_ = base::OwnedThread("pointer-hud", [config = config_](const base::CancelToken& stop) {
        run_pointer_hud(config, stop);
      });
    }
  }
  stopped.stop();
}

void install_pointer_hud(std::shared_ptr<PointerHud> hud) {
  std::shared_ptr<PointerHud> old;  // stopped after the lock
  std::lock_guard lock(g_pointer_hud_mu);
  old = std::exchange(g_pointer_hud, std::move(hud));
}

void sync_pointer_hud(const std::string& pointer_style) {
  std::shared_ptr<PointerHud> hud;
  {
    std::lock_guard lock(g_pointer_hud_mu);
    hud = g_pointer_hud;
  }
  if (hud) hud->sync(pointer_style);
}

bool PointerHud::running() const {
  std::lock_guard lock(mu_);
  return thread_.running();
}

}  // namespace orvane::hud
