// The keyboard map of one X connection, read once (and again on a mapping change): key
// records from key codes and the text a key types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_input/raw_input.hpp"

typedef struct _XDisplay Display;

namespace orvane::platform {

class X11Keymap {
 public:
  explicit X11Keymap(Display* dpy) : dpy_(dpy) { reload(); }
  void reload();

  // The record of a key code; none when its keysym has no key code in the tables.
  std::optional<RawKeyRecord> record(int keycode, bool key_up) const;
  // What the key (by scan code, or by key code when the scan code is unknown) types.
  std::optional<std::string> text(std::uint16_t vkey, std::uint16_t make_code,
                                  std::uint64_t mods) const;
  // The keysym at a level of a key code (0 when none).
  unsigned long keysym(int keycode, int level) const;
  int min_keycode() const { return min_; }
  int max_keycode() const { return max_; }

 private:
  Display* dpy_;
  int min_ = 8, max_ = 8, per_ = 0;
  std::vector<unsigned long> syms_;
};

// UTF-8 of a keysym without control characters; empty when none.
std::string keysym_text(unsigned long sym);

}  // namespace orvane::platform
