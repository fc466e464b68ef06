#include "platform/local_input/linux/x11_keymap.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#undef Status

namespace orvane::platform {

void X11Keymap::reload() {
  XDisplayKeycodes(dpy_, &min_, &max_);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per);
  syms_.clear();
  per_ = 0;
  if (map == nullptr) return;
  per_ = per;
  syms_.assign(map, map + static_cast<std::size_t>(per) * (max_ - min_ + 1));
  XFree(map);
}

unsigned long X11Keymap::keysym(int keycode, int level) const {
  if (keycode < min_ || keycode > max_ || level < 0 || level >= per_) return NoSymbol;
  return syms_[static_cast<std::size_t>(keycode - min_) * per_ + level];
}

std::optional<RawKeyRecord> X11Keymap::record(int keycode, bool key_up) const {
  const KeySym sym = keysym(keycode, 0);
  bool extended = false;
  const std::uint16_t vkey = vkey_of_keysym(static_cast<std::uint32_t>(sym), &extended);
  if (vkey == 0 || vkey == 0xFF) return std::nullopt;
  RawKeyRecord r;
  r.vkey = vkey;
  r.make_code = static_cast<std::uint16_t>(keycode >= 8 ? keycode - 8 : 0);
  r.key_up = key_up;
  r.extended = extended;
  return r;
}

std::string keysym_text(unsigned long sym) {
  if (sym == NoSymbol) return {};
  char buf[16] = {};
  const int n = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), buf, sizeof buf);
  if (n <= 1) return {};
  std::string out(buf);
  // Control characters type nothing.
  if (out.size() == 1 && (static_cast<unsigned char>(out[0]) < 0x20 || out[0] == 0x7F)) return {};
  if (out.size() == 2 && static_cast<unsigned char>(out[0]) == 0xC2 &&
      static_cast<unsigned char>(out[1]) >= 0x80 && static_cast<unsigned char>(out[1]) <= 0x9F) {
    return {};
  }
  return out;
}

std::optional<std::string> X11Keymap::text(std::uint16_t vkey, std::uint16_t make_code,
                                           std::uint64_t mods) const {
  int keycode = make_code != 0 ? make_code + 8 : 0;
  if (keycode == 0 || vkey_of_keysym(static_cast<std::uint32_t>(keysym(keycode, 0))) != vkey) {
    keycode = 0;
    const auto want = keysym_of_vkey(vkey);
    for (int kc = min_; kc <= max_ && want != 0; ++kc) {
      if (keysym(kc, 0) == want) {
        keycode = kc;
        break;
      }
    }
  }
  if (keycode == 0) return std::nullopt;
  const KeySym plain = keysym(keycode, 0);
  bool shift = (mods & kModShift) != 0;
  KeySym lower = 0, upper = 0;
  XConvertCase(plain, &lower, &upper);
  if ((mods & kModCaps) != 0 && lower != upper) shift = !shift;
  KeySym sym = shift ? keysym(keycode, 1) : plain;
  if (sym == NoSymbol) sym = shift ? upper : plain;
  auto t = keysym_text(sym);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace orvane::platform
