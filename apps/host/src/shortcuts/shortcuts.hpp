// The program's global shortcuts: the leader chord (the setting `keychord`), the leader keys
// the pages send, live only while the leader mode is armed, and the drawing shortcuts the
// pages send, live only while the host draws with a tool and no crop selection is open.
//
// The set handed to the system is rebuilt from these inputs whenever one of them changes;
// rebuilds asked for from many threads merge into one further pass, and only the difference
// from the set registered last is registered or unregistered.
//
// Shared objects (in the application's shared state): "GlobalBindings", "LeaderState",
// "LeaderKeyBindings" and "DrawingBindings" (this module's, registered by the setup
// sequence), "GlobalShortcutPlugin" (the system service, registered when the application
// is built) and "Hub" (the keychord, and where the page events go).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/shortcuts/shortcuts.hpp"
#include "wiring/slots.hpp"
#include "runtime/timer.hpp"

namespace orvane::commands {
class Bodies;
class SharedState;
}  // namespace orvane::commands

namespace orvane::shortcuts {

using platform::shortcuts::Accelerator;
using platform::shortcuts::AcceleratorHash;
using platform::shortcuts::KeyState;

inline constexpr std::chrono::milliseconds kLeaderTimeout{1500};

// What a registered chord stands for.
struct RegisteredBinding {
  enum class Kind : std::uint8_t { leader_chord, leader_key, drawing_action };
  Kind kind = Kind::leader_chord;
  std::string text;  // the key text (leader key) or the action id (drawing action)
  bool operator==(const RegisteredBinding&) const = default;
};

using BindingMap = std::unordered_map<Accelerator, RegisteredBinding, AcceleratorHash>;

// Exactly the set last handed to the system.
struct GlobalBindings {
  std::mutex mu;
  BindingMap map;
  // The registration gate: one rebuild at a time; requests meanwhile merge into one pass.
  std::mutex gate;
  std::atomic<bool> pending{false};
};

struct LeaderState {
  std::mutex mu;
  std::uint64_t generation = 0;  // bumped on every arm, held-key change and disarm
  std::optional<Accelerator> held;
  bool armed = false;
  // The latest leader timeout: swapped under mu, the one it replaces let go of outside it.
  runtime::Timer timeout;
};

struct LeaderKeyBindings {
  std::mutex mu;
  std::vector<std::pair<Accelerator, std::string>> keys;  // (chord, key text) in page order
};

struct DrawingBindings {
  std::mutex mu;
  std::vector<std::pair<Accelerator, std::string>> actions;  // (chord, action id) in page order
};

// The system's global-shortcut service as the application was built with it.
struct GlobalShortcutPlugin {
  std::shared_ptr<platform::shortcuts::GlobalShortcuts> service;
  // Runs a job on the asynchronous runtime; a named thread of its own when unset.
  std::function<void(std::function<void()>)> spawn;
};

// A drawing shortcut as a page sends it.
struct ShortcutBinding {
  std::string chord;
  std::string action;
};

// ---- what other areas tell the shortcuts ----

// The host's drawing state: off, on without a tool, drawing with a tool, editing text.
enum class HostDrawing : std::uint8_t { off = 0, on = 1, tool = 2, editing_text = 3 };

// What the owners of host drawing, the crop window and capturing provide. Until they are
// filled host drawing reads as off, no crop episode is open, and the leader chord begins
// no capture.
namespace slots {
extern wiring::Slot<std::function<HostDrawing(commands::SharedState&)>> host_drawing_reader;
extern wiring::Slot<std::function<bool(commands::SharedState&)>> crop_reader;
extern wiring::Slot<std::function<void(commands::SharedState&)>> capture_starter;
}  // namespace slots
HostDrawing host_drawing(commands::SharedState& app);

// ---- the operations ----

// Registers the four shared objects of this module, each empty.
void register_shortcut_state(commands::SharedState& app);

// Rebuilds the registration. Any thread; never waits for a rebuild that is running.
void register_global_shortcuts(commands::SharedState& app);
// Runs register_global_shortcuts as a task and returns at once.
void schedule_shortcut_registration(const std::shared_ptr<commands::SharedState>& app);

// Every press and release of a registered chord (the main thread).
void handle_shortcut(const std::shared_ptr<commands::SharedState>& app, const Accelerator& chord,
                     KeyState state);
// The leader-mode step of handle_shortcut.
void handle_leader_key(const std::shared_ptr<commands::SharedState>& app, const Accelerator& chord,
                       const std::string& key, bool repeat, bool pressed);
// The leader timeout, run kLeaderTimeout after the arm or key press that bumped the
// generation to `generation`: disarms when nothing happened since.
void expire_leader_mode(const std::shared_ptr<commands::SharedState>& app,
                        std::uint64_t generation);

// Whether `keychord` may become the leader chord: fails (kind denied) with "<chord> is taken
// by another program" when the system refuses the chord because another program holds it.
// A chord that does not parse, or one this program holds already, passes: the first falls
// back at registration. Asks the system once and lets the chord go again at once.
Status check_keychord_free(commands::SharedState& app, std::string_view keychord);

// Parse, replace the list, rebuild. Entries that do not parse are skipped with a warning.
void store_leader_keys(commands::SharedState& app, const std::vector<std::string>& keys);
void store_drawing_shortcuts(commands::SharedState& app,
                             const std::vector<ShortcutBinding>& bindings);

// The bodies of set_shortcuts, set_drawing_shortcuts and set_leader_keys (get_shortcuts
// answers the keychord setting among the built-in bodies).
void install_shortcut_commands(commands::Bodies& bodies);

}  // namespace orvane::shortcuts
