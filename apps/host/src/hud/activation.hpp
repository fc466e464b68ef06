// Giving activation back when our floating surfaces go down.
//
// Bringing up a crop window, the captures HUD, the controls HUD or a capture window can
// leave this program active although the user was working in another one. Just before such
// a surface comes up, `note_foreground_window` notes what was in front; when the last of
// our surfaces has gone down, `hand_back_activation` activates the noted program's topmost
// window again, keeps activation when one of our ordinary windows had it, or lets go.
//
// There is one note for the whole process; a newer note replaces an older one. The note is
// emptied only by a hand-back that finds none of our surfaces up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {
class WindowFront;
}
namespace orvane::platform::shell {
class Shell;
}

namespace orvane::hud {

// What was in front when a surface came up.
struct ForegroundNote {
  enum class Kind : std::uint8_t { other_app, our_window, nothing };
  Kind kind = Kind::nothing;
  std::uint32_t pid = 0;  // other_app only
  bool operator==(const ForegroundNote&) const = default;
};
std::string describe(const ForegroundNote& note);

enum class ActivationOutcome : std::uint8_t { activated, refused, no_window };
std::string_view activation_outcome_name(ActivationOutcome outcome);

// What the hand-back reads of the program and the window system. Unset parts read as
// false or none.
struct ActivationEnv {
  std::shared_ptr<platform::shell::Shell> shell;
  std::shared_ptr<platform::WindowFront> front;
  std::uint32_t own_pid = 0;
  std::function<bool()> capture_window_open;
  std::function<bool()> host_drawing_on;
  // Runs the hand-back to another program off the caller's thread: it asks the window
  // manager and waits up to a second for its answer, which the GTK main loop must not do.
  // Empty: the hand-back runs on the calling thread.
  std::function<void(std::function<void()>)> run_aside;
};
// Sets (or with null clears) the process's environment of the hand-back.
void set_activation_env(std::shared_ptr<const ActivationEnv> env);

void note_foreground_window(std::string_view why);
void hand_back_activation();
bool our_surface_up();
ForegroundNote observe_foreground(std::string_view why);
bool our_ordinary_window_focused();
void restore_noted_foreground(const ForegroundNote& note);
ActivationOutcome activate_process_window(std::uint32_t pid);
// The note held now (for the program's own checks).
std::optional<ForegroundNote> held_foreground_note();

// Whether a window label names a crop window (it begins with "crop:").
bool is_crop_label(std::string_view label);

}  // namespace orvane::hud
