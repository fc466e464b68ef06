#include "platform/shortcuts/memory/memory_shortcuts.hpp"

namespace orvane::platform::shortcuts {

void MemoryGlobalShortcuts::set_handler(ShortcutHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

Status MemoryGlobalShortcuts::register_shortcut(const Accelerator& a) {
  std::lock_guard lock(mu_);
  calls_.push_back("+" + accelerator_text(a));
  if (refused_.count(a) != 0) {
    return fail(base::ErrorKind::denied,
                "the shortcut " + accelerator_text(a) + " is held by another program");
  }
  if (!registered_.insert(a).second) {
    return fail("the shortcut " + accelerator_text(a) + " is registered already");
  }
  return {};
}

Status MemoryGlobalShortcuts::unregister_shortcut(const Accelerator& a) {
  std::lock_guard lock(mu_);
  calls_.push_back("-" + accelerator_text(a));
  if (registered_.erase(a) == 0) {
    return fail("the shortcut " + accelerator_text(a) + " is not registered");
  }
  return {};
}

bool MemoryGlobalShortcuts::is_registered(const Accelerator& a) const {
  std::lock_guard lock(mu_);
  return registered_.count(a) != 0;
}

bool MemoryGlobalShortcuts::press(const Accelerator& a) {
  return deliver(a, KeyState::pressed);
}
bool MemoryGlobalShortcuts::release(const Accelerator& a) {
  return deliver(a, KeyState::released);
}

bool MemoryGlobalShortcuts::deliver(const Accelerator& a, KeyState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mu_);
    if (registered_.count(a) == 0) return false;
    handler = handler_;
  }
  if (handler) handler(a, state);
  return true;
}

std::vector<Accelerator> MemoryGlobalShortcuts::registered() const {
  std::lock_guard lock(mu_);
  return {registered_.begin(), registered_.end()};
}

std::vector<std::string> MemoryGlobalShortcuts::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void MemoryGlobalShortcuts::refuse(const Accelerator& a) {
  std::lock_guard lock(mu_);
  refused_.insert(a);
}

}  // namespace orvane::platform::shortcuts
