// Global shortcuts: key chords the program answers whichever application has the focus.
//
// An accelerator is written as modifier names and one key name joined by "+", such as
// "CmdOrCtrl+Shift+Space", "Shift+A", "Escape" or "CmdOrCtrl+]". Names are matched without
// regard to case. Modifiers: "Shift"; "Ctrl", "Control", "CmdOrCtrl", "CommandOrControl",
// "CmdOrControl", "CommandOrCtrl" (all Control here); "Alt", "Option"; "Super", "Meta",
// "Cmd", "Command". Keys: letters and digits, F1 to F24, "Space", "Escape" ("Esc"), "Enter"
// ("Return"), "Tab", "Backspace", "Delete" ("Del"), "Insert", "Home", "End", "PageUp",
// "PageDown", the arrows ("Up" or "ArrowUp", ...), and the punctuation keys by their
// character or name: "`" (Backquote), "-" (Minus), "=" (Equal), "[" (BracketLeft), "]"
// (BracketRight), "\" (Backslash), ";" (Semicolon), "'" (Quote), "," (Comma), "." (Period),
// "/" (Slash); "KeyA" and "Digit1" name letters and digits as well.
//
// The linux implementation grabs the keys on the X11 root window (linux/x11_shortcuts.hpp);
// the memory one records registrations and lets tests press keys (memory/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::platform::shortcuts {

enum Modifier : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

// A parsed accelerator: a set of modifiers and one key (its X keysym, the lower-case one
// for letters). Two accelerators are equal when both parts are.
struct Accelerator {
  std::uint8_t modifiers = 0;
  std::uint32_t key = 0;

  // The identity number derived from both parts; never 0.
  std::uint32_t id() const;
  bool operator==(const Accelerator&) const = default;
};

struct AcceleratorHash {
  std::size_t operator()(const Accelerator& a) const { return a.id(); }
};

// Fails with `invalid accelerator "<text>": ` followed by what is wrong: "empty part",
// `unknown key "<name>"`, "no key" or `more than one key ("<a>" and "<b>")`.
Result<Accelerator> parse_accelerator(std::string_view text);

// The accelerator as text: modifiers in the order Ctrl, Alt, Shift, Super, then the key
// ("Ctrl+Shift+Space", "Shift+A", "Ctrl+]").
std::string accelerator_text(const Accelerator& a);

enum class KeyState : std::uint8_t { pressed, released };

using ShortcutHandler = std::function<void(const Accelerator&, KeyState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Where every press and release of a registered shortcut goes; set once, before the first
  // registration. It runs on the service's own thread. A key held down is reported pressed
  // once, however long the keyboard repeats it.
  virtual void set_handler(ShortcutHandler handler) = 0;

  // Fails when the shortcut is registered already, when the keyboard has no such key, or
  // when another program holds the chord. Any thread.
  virtual Status register_shortcut(const Accelerator& a) = 0;
  // Fails when the shortcut is not registered. Any thread.
  virtual Status unregister_shortcut(const Accelerator& a) = 0;
  virtual bool is_registered(const Accelerator& a) const = 0;
};

}  // namespace orvane::platform::shortcuts
