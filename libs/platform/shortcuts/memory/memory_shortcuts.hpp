// Global shortcuts in memory, for tests: registrations are recorded, and a test presses and
// releases chords as a user would.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/shortcuts/shortcuts.hpp"

namespace orvane::platform::shortcuts {

class MemoryGlobalShortcuts final : public GlobalShortcuts {
 public:
  void set_handler(ShortcutHandler handler) override;
  Status register_shortcut(const Accelerator& a) override;
  Status unregister_shortcut(const Accelerator& a) override;
  bool is_registered(const Accelerator& a) const override;

  // ---- for tests ----
  // Hands a press or release of a registered chord to the handler on the calling thread;
  // answers false (and hands nothing) when the chord is not registered.
  bool press(const Accelerator& a);
  bool release(const Accelerator& a);
  std::vector<Accelerator> registered() const;
  // Every register and unregister call so far: "+Ctrl+A", "-Ctrl+A".
  std::vector<std::string> calls() const;
  // Makes registering this chord fail as if another program held it.
  void refuse(const Accelerator& a);

 private:
  bool deliver(const Accelerator& a, KeyState state);

  mutable std::mutex mu_;
  ShortcutHandler handler_;
  std::unordered_set<Accelerator, AcceleratorHash> registered_;
  std::unordered_set<Accelerator, AcceleratorHash> refused_;
  std::vector<std::string> calls_;
};

}  // namespace orvane::platform::shortcuts
