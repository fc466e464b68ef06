// The modifier watcher behind `watch_modifiers`: while at least one window watches, a
// poller ("modifier-poller") reads the held modifiers and emits "modifiers:changed" with
// {"cmd","ctrl","alt","shift"} whenever the set changes; turning the watch on emits the
// current set at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::local_input {

struct Modifiers {
  bool cmd = false, ctrl = false, alt = false, shift = false;
  bool operator==(const Modifiers&) const = default;
};

Modifiers read_modifiers(platform::RawInput& input);
json::Value modifiers_json(const Modifiers& m);

class ModifierWatcher {
 public:
  using Emit = std::function<void(const json::Value& payload)>;
  using WindowExists = std::function<bool(const std::string& label)>;

  ModifierWatcher(std::shared_ptr<platform::RawInput> input, Emit emit, WindowExists exists,
                  std::chrono::milliseconds period = std::chrono::milliseconds(50));
  ~ModifierWatcher();

  // The body of `watch_modifiers`.
  void watch_modifier_keys(const std::string& window, bool on);
  std::size_t watching() const;

 private:
  void poll(const base::CancelToken& token);

  std::shared_ptr<platform::RawInput> input_;
  Emit emit_;
  WindowExists exists_;
  std::chrono::milliseconds period_;
  mutable std::mutex mu_;
  std::set<std::string> watched_;
  std::optional<Modifiers> last_;  // the set last emitted or read
  std::once_flag started_;
  base::OwnedThread poller_;
};

}  // namespace orvane::local_input
