#include "shortcuts/shortcuts.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>
#include "commands/shared_state.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

#include "orvane/json/value.hpp"
#include "commands/shared_objects.hpp"
#include "runtime/runtime.hpp"

namespace orvane::shortcuts {

namespace {

constexpr std::string_view kTarget = "orvane::shortcuts";

using platform::shortcuts::accelerator_text;
using platform::shortcuts::parse_accelerator;

bool crop_is_active(commands::SharedState& app) {
  const auto f = slots::crop_reader.get();
  return f ? f(app) : false;
}

void begin_capture_if_idle(commands::SharedState& app) {
  if (const auto f = slots::capture_starter.get()) f(app);
}

// Drawing shortcuts are live while the host draws with a tool and no crop episode is open.
bool drawing_conditions_hold(commands::SharedState& app) {
  return host_drawing(app) == HostDrawing::tool && !crop_is_active(app);
}

void emit(commands::SharedState& app, std::string_view event, const json::Value& payload) {
  if (auto hub = app.get(commands::shared::hub)) hub->emit_if_ready(event, payload);
}

void spawn_task(commands::SharedState& app, std::function<void()> job) {
  if (auto plugin = app.get(commands::shared::global_shortcut_plugin);
      plugin && plugin->spawn) {
    plugin->spawn(std::move(job));
    return;
  }
  if (auto hub = app.get(commands::shared::hub); hub && hub->runtime()->post(job)) return;
  base::run_contained(job);  // no runtime to run it on: here
}

// Starts the leader timeout for `generation`, replacing the one before.
void arm_leader_timeout(const std::shared_ptr<commands::SharedState>& app, LeaderState& leader,
                        std::uint64_t generation) {
  auto hub = app->get(commands::shared::hub);
  if (!hub) {
    log::debug(kTarget, "shortcuts: no Hub; the leader mode ends on a key release only");
    return;
  }
  // Held weakly: the state owns the timer.
  std::weak_ptr<commands::SharedState> weak = app;
  runtime::Timer timer =
      runtime::Timer::after(hub->runtime(), kLeaderTimeout, [weak, generation] {
        if (auto a = weak.lock()) expire_leader_mode(a, generation);
      });
  runtime::Timer replaced;  // let go of (and waited for) after the lock
  std::lock_guard lock(leader.mu);
  replaced = std::exchange(leader.timeout, std::move(timer));
}

std::string keychord_text(commands::SharedState& app) {
  if (auto hub = app.get(commands::shared::hub)) return hub->settings().keychord();
  return std::string(hub::kDefaultKeychord);
}

// The set the inputs call for now. The first entry of a chord wins: the leader chord, then
// the leader keys, then the drawing shortcuts, each in list order.
BindingMap wanted_bindings(commands::SharedState& app) {
  BindingMap map;
  const std::string chord_text = keychord_text(app);
  auto chord = parse_accelerator(chord_text);
  if (!chord.ok()) {
    log::warn(kTarget, "unparseable keychord {}: {}; falling back to the default", chord_text,
              chord.error_text());
    chord = parse_accelerator(hub::kDefaultKeychord);
  }
  if (chord.ok()) map.emplace(*chord, RegisteredBinding{RegisteredBinding::Kind::leader_chord, {}});

  bool armed = false;
  if (auto leader = app.get(commands::shared::leader_state)) {
    std::lock_guard lock(leader->mu);
    armed = leader->armed;
  }
  if (armed) {
    if (auto keys = app.get(commands::shared::leader_key_bindings)) {
      std::lock_guard lock(keys->mu);
      for (const auto& [a, key] : keys->keys) {
        map.emplace(a, RegisteredBinding{RegisteredBinding::Kind::leader_key, key});
      }
    }
  }
  if (drawing_conditions_hold(app)) {
    if (auto drawing = app.get(commands::shared::drawing_bindings)) {
      std::lock_guard lock(drawing->mu);
      for (const auto& [a, action] : drawing->actions) {
        map.emplace(a, RegisteredBinding{RegisteredBinding::Kind::drawing_action, action});
      }
    }
  }
  return map;
}

void rebuild_once(commands::SharedState& app, GlobalBindings* bindings) {
  BindingMap wanted = wanted_bindings(app);
  auto plugin = app.get(commands::shared::global_shortcut_plugin);
  std::vector<Accelerator> old;
  {
    std::lock_guard lock(bindings->mu);
    if (bindings->map == wanted) return;
    for (const auto& [a, b] : bindings->map) old.push_back(a);
  }
  auto* service = plugin ? plugin->service.get() : nullptr;
  if (service != nullptr) {
    for (const auto& a : old) {
      if (wanted.count(a) != 0) continue;
      if (Status st = service->unregister_shortcut(a); !st.ok()) {
        log::warn(kTarget, "failed to unregister global shortcut {}: {}", accelerator_text(a),
                  st.error_text());
      }
    }
    for (const auto& [a, b] : wanted) {
      if (std::find(old.begin(), old.end(), a) != old.end()) continue;
      if (Status st = service->register_shortcut(a); !st.ok()) {
        log::warn(kTarget, "failed to register global shortcut {}: {}", accelerator_text(a),
                  st.error_text());
      }
    }
  }
  std::lock_guard lock(bindings->mu);
  bindings->map = std::move(wanted);
}

json::Value leader_payload(const std::string& key, bool repeat, std::string_view phase) {
  json::Value p = json::Value::object();
  p["key"] = key;
  p["repeat"] = repeat;
  p["phase"] = std::string(phase);
  return p;
}

}  // namespace

namespace slots {
wiring::Slot<std::function<HostDrawing(commands::SharedState&)>> host_drawing_reader{
    "shortcuts.host_drawing_reader"};
wiring::Slot<std::function<bool(commands::SharedState&)>> crop_reader{"shortcuts.crop_reader"};
wiring::Slot<std::function<void(commands::SharedState&)>> capture_starter{
    "shortcuts.capture_starter"};
}  // namespace slots

HostDrawing host_drawing(commands::SharedState& app) {
  const auto f = slots::host_drawing_reader.get();
  return f ? f(app) : HostDrawing::off;
}

Status check_keychord_free(commands::SharedState& app, std::string_view keychord) {
  auto parsed = platform::shortcuts::parse_accelerator(keychord);
  if (!parsed.ok()) return {};
  auto plugin = app.get(commands::shared::global_shortcut_plugin);
  auto* service = plugin ? plugin->service.get() : nullptr;
  if (service == nullptr || service->is_registered(*parsed)) return {};
  Status probe = service->register_shortcut(*parsed);
  if (probe.ok()) {
    // Only a probe: the rebuild registers the chord as the leader chord.
    if (Status st = service->unregister_shortcut(*parsed); !st.ok()) {
      log::warn(kTarget, "failed to unregister global shortcut {}: {}", accelerator_text(*parsed),
                st.error_text());
    }
    return {};
  }
  if (probe.error().is(base::ErrorKind::denied)) {
    return fail(base::ErrorKind::denied,
                accelerator_text(*parsed) + " is taken by another program");
  }
  return {};
}

void register_shortcut_state(commands::SharedState& app) {
  app.manage(commands::shared::global_bindings, std::make_shared<GlobalBindings>());
  app.manage(commands::shared::drawing_bindings, std::make_shared<DrawingBindings>());
  app.manage(commands::shared::leader_key_bindings, std::make_shared<LeaderKeyBindings>());
  app.manage(commands::shared::leader_state, std::make_shared<LeaderState>());
}

void register_global_shortcuts(commands::SharedState& app) {
  auto bindings = app.get(commands::shared::global_bindings);
  if (!bindings) return;
  bindings->pending.store(true);
  for (;;) {
    std::unique_lock gate(bindings->gate, std::try_to_lock);
    if (!gate.owns_lock()) return;  // the holder's loop sees the flag
    while (bindings->pending.exchange(false)) {
      base::run_contained([&] { rebuild_once(app, bindings.get()); });
    }
    gate.unlock();
    // A request that came after the last look at the flag gets a pass of its own.
    if (!bindings->pending.load()) return;
  }
}

void schedule_shortcut_registration(const std::shared_ptr<commands::SharedState>& app) {
  spawn_task(*app, [app] { register_global_shortcuts(*app); });
}

void handle_shortcut(const std::shared_ptr<commands::SharedState>& app, const Accelerator& chord,
                     KeyState state) {
  RegisteredBinding binding;
  {
    auto bindings = app->get(commands::shared::global_bindings);
    if (!bindings) return;
    std::lock_guard lock(bindings->mu);
    auto it = bindings->map.find(chord);
    if (it == bindings->map.end()) return;
    binding = it->second;
  }
  const bool pressed = state == KeyState::pressed;
  switch (binding.kind) {
    case RegisteredBinding::Kind::drawing_action: {
      if (!drawing_conditions_hold(*app)) return;
      json::Value p = json::Value::object();
      p["action"] = binding.text;
      p["phase"] = pressed ? "down" : "up";
      emit(*app, "shortcut:action", p);
      return;
    }
    case RegisteredBinding::Kind::leader_key:
      handle_leader_key(app, chord, binding.text, false, pressed);
      return;
    case RegisteredBinding::Kind::leader_chord:
      break;
  }
  auto leader = app->get(commands::shared::leader_state);
  if (!leader) return;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(leader->mu);
    if (leader->armed) {
      lock.unlock();
      handle_leader_key(app, chord, std::string(), true, pressed);
      return;
    }
    if (!pressed) return;
    leader->armed = true;
    leader->held.reset();
    generation = ++leader->generation;
  }
  emit(*app, "shortcut:leader-armed", json::Value());
  begin_capture_if_idle(*app);
  schedule_shortcut_registration(app);
  arm_leader_timeout(app, *leader, generation);
}

void handle_leader_key(const std::shared_ptr<commands::SharedState>& app, const Accelerator& chord,
                       const std::string& key, bool repeat, bool pressed) {
  auto leader = app->get(commands::shared::leader_state);
  if (!leader) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(leader->mu);
    if (!leader->armed) return;
    if (pressed) {
      if (leader->held) return;  // one key at a time
      leader->held = chord;
      generation = ++leader->generation;
    } else {
      if (leader->held != chord) return;
      leader->armed = false;
      leader->held.reset();
      ++leader->generation;
    }
  }
  emit(*app, "shortcut:leader", leader_payload(key, repeat, pressed ? "down" : "up"));
  if (pressed) {
    arm_leader_timeout(app, *leader, generation);
  } else {
    log::debug(kTarget, "shortcuts: leader mode ended: key released");
    schedule_shortcut_registration(app);
  }
}

void expire_leader_mode(const std::shared_ptr<commands::SharedState>& app,
                        std::uint64_t generation) {
  auto leader = app->get(commands::shared::leader_state);
  if (!leader) return;
  {
    std::lock_guard lock(leader->mu);
    if (leader->generation != generation || !leader->armed) return;
    leader->armed = false;
    leader->held.reset();
    ++leader->generation;
  }
  log::debug(kTarget, "shortcuts: leader mode ended: timed out");
  schedule_shortcut_registration(app);
}

void store_leader_keys(commands::SharedState& app, const std::vector<std::string>& keys) {
  std::vector<std::pair<Accelerator, std::string>> parsed;
  for (const auto& text : keys) {
    auto a = parse_accelerator(text);
    if (!a.ok()) {
      log::warn(kTarget, "skipping unparseable leader key {}: {}", text, a.error_text());
      continue;
    }
    parsed.emplace_back(*a, text);
  }
  if (auto list = app.get(commands::shared::leader_key_bindings)) {
    std::lock_guard lock(list->mu);
    list->keys = std::move(parsed);
  }
  register_global_shortcuts(app);
}

void store_drawing_shortcuts(commands::SharedState& app,
                             const std::vector<ShortcutBinding>& bindings) {
  std::vector<std::pair<Accelerator, std::string>> parsed;
  for (const auto& b : bindings) {
    auto a = parse_accelerator(b.chord);
    if (!a.ok()) {
      log::warn(kTarget, "skipping unparseable drawing shortcut {}: {}", b.chord, a.error_text());
      continue;
    }
    parsed.emplace_back(*a, b.action);
  }
  if (auto list = app.get(commands::shared::drawing_bindings)) {
    std::lock_guard lock(list->mu);
    list->actions = std::move(parsed);
  }
  register_global_shortcuts(app);
}

}  // namespace orvane::shortcuts
