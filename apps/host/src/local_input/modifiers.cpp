#include "local_input/modifiers.hpp"

#include "orvane/base/log.hpp"

namespace orvane::local_input {

Modifiers read_modifiers(platform::RawInput& input) {
  const auto s = input.keyboard_state();
  return Modifiers{(s.sides & 0xC0) != 0, (s.sides & 0x0C) != 0, (s.sides & 0x30) != 0,
                   (s.sides & 0x03) != 0};
}

json::Value modifiers_json(const Modifiers& m) {
  json::Value v = json::Value::object();
  v["cmd"] = m.cmd;
  v["ctrl"] = m.ctrl;
  v["alt"] = m.alt;
  v["shift"] = m.shift;
  return v;
}

ModifierWatcher::ModifierWatcher(std::shared_ptr<platform::RawInput> input, Emit emit,
                                 WindowExists exists, std::chrono::milliseconds period)
    : input_(std::move(input)), emit_(std::move(emit)), exists_(std::move(exists)),
      period_(period) {}

ModifierWatcher::~ModifierWatcher() { poller_.stop(); }

void ModifierWatcher::watch_modifier_keys(const std::string& window, bool on) {
  const Modifiers now = read_modifiers(*input_);
  std::call_once(started_, [this] {
    try {
      poller_ = base::OwnedThread("modifier-poller",
                                  [this](const base::CancelToken& token) { poll(token); });
    } catch (const std::exception& e) {
      log::error("orvane::input", "modifiers: poller spawn failed: {}", e.what());
    }
  });
  {
    std::lock_guard lock(mu_);
    if (on) {
      last_ = now;
      watched_.insert(window);
    } else {
      watched_.erase(window);
    }
  }
  if (on && emit_) emit_(modifiers_json(now));
}

std::size_t ModifierWatcher::watching() const {
  std::lock_guard lock(mu_);
  return watched_.size();
}

void ModifierWatcher::poll(const base::CancelToken& token) {
  while (!token.wait_for(period_)) {
    // Windows that closed without turning the watch off are dropped first; whether a
    // window exists is asked without the lock, which the command takes too.
    std::vector<std::string> gone;
    if (exists_) {
      std::vector<std::string> labels;
      {
        std::lock_guard lock(mu_);
        labels.assign(watched_.begin(), watched_.end());
      }
      for (const auto& label : labels) {
        if (!exists_(label)) gone.push_back(label);
      }
    }
    const Modifiers now = read_modifiers(*input_);
    bool changed = false;
    {
      std::lock_guard lock(mu_);
      for (const auto& label : gone) watched_.erase(label);
      changed = !watched_.empty() && last_ != now;
      last_ = now;
    }
    if (changed && emit_) emit_(modifiers_json(now));
  }
}

}  // namespace orvane::local_input
