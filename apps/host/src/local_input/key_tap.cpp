#include "local_input/key_tap.hpp"

#include <algorithm>
#include <cstdio>

namespace orvane::local_input {

KeyKind track_key_state(KeyTapState& s, const platform::RawKeyRecord& r) {
  const std::uint16_t c = r.vkey;
  const bool down = !r.key_up;
  int bit = -1;
  if (c == 0x10) {
    bit = r.make_code == 0x36 ? 1 : 0;
  } else if (c == 0x11) {
    bit = r.extended ? 3 : 2;
  } else if (c == 0x12) {
    bit = r.extended ? 5 : 4;
  } else if (c >= 0xA0 && c <= 0xA5) {
    bit = c - 0xA0;
  } else if (c == 0x5B) {
    bit = 6;
  } else if (c == 0x5C) {
    bit = 7;
  }
  if (bit >= 0) {
    if (down) {
      s.sides = static_cast<std::uint8_t>(s.sides | (1u << bit));
    } else {
      s.sides = static_cast<std::uint8_t>(s.sides & ~(1u << bit));
    }
    s.held[c] = down;
    return KeyKind::modifier;
  }
  if (c == 0x14) {
    if (down) s.caps = !s.caps;
    s.held[c] = down;
    return KeyKind::modifier;
  }
  if (c > 255) return down ? KeyKind::press : KeyKind::release;
  if (!down) {
    s.held[c] = false;
    return KeyKind::release;
  }
  const bool was = s.held[c];
  s.held[c] = true;
  return was ? KeyKind::repeat : KeyKind::press;
}

std::optional<std::string_view> key_name(std::uint16_t code, bool extended) {
  static thread_local char fname[4];
  if (code >= 0x70 && code <= 0x83) {
    std::snprintf(fname, sizeof fname, "f%d", code - 0x70 + 1);
    return std::string_view(fname);
  }
  switch (code) {
    case 0x08:
      return "delete";
    case 0x09:
      return "tab";
    case 0x0C:
      return "clear";
    case 0x0D:
      return extended ? "enter" : "return";
    case 0x13:
      return "pause";
    case 0x1B:
      return "escape";
    case 0x20:
      return "space";
    case 0x21:
      return "page_up";
    case 0x22:
      return "page_down";
    case 0x23:
      return "end";
    case 0x24:
      return "home";
    case 0x25:
      return "left";
    case 0x26:
      return "up";
    case 0x27:
      return "right";
    case 0x28:
      return "down";
    case 0x2C:
      return "print_screen";
    case 0x2D:
      return "insert";
    case 0x2E:
      return "forward_delete";
    case 0x5D:
      return "menu";
    case 0x90:
      return "num_lock";
    case 0x91:
      return "scroll_lock";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> modifier_names(std::uint64_t mods) {
  std::vector<std::string> out;
  if (mods & platform::kModCmd) out.emplace_back("cmd");
  if (mods & platform::kModShift) out.emplace_back("shift");
  if (mods & platform::kModAlt) out.emplace_back("alt");
  if (mods & platform::kModCtrl) out.emplace_back("ctrl");
  if (mods & platform::kModFn) out.emplace_back("fn");
  if (mods & platform::kModCaps) out.emplace_back("caps");
  return out;
}

bool may_spell(std::optional<std::string_view> name, const std::vector<std::string>& mods) {
  for (const auto& m : mods) {
    if (m == "ctrl" || m == "cmd") return false;
  }
  if (!name) return true;
  return *name == "space" || *name == "delete" || *name == "forward_delete";
}

std::unique_ptr<KeyTap> KeyTap::start(std::shared_ptr<platform::RawInput> input,
                                      KeyTapHandler handler,
                                      std::function<std::optional<double>()> clock,
                                      std::shared_ptr<std::atomic<bool>> paused) {
  auto state = std::make_shared<KeyTapState>();
  const auto kb = input->keyboard_state();
  state->sides = kb.sides;
  state->caps = kb.caps;
  auto tap = std::unique_ptr<KeyTap>(new KeyTap());
  tap->watch_ = input->subscribe_keys(
      "keyboard", [state, handler = std::move(handler), clock = std::move(clock),
                   paused = std::move(paused)](const platform::RawKeyRecord& r) {
        const KeyKind kind = track_key_state(*state, r);
        if (paused && paused->load()) return;
        KeyTapEvent e;
        e.mods = platform::modifier_flags_of({state->sides, state->caps}, true);
        e.t = clock ? clock().value_or(0.0) : 0.0;
        e.code = r.vkey;
        if (auto n = key_name(r.vkey, r.extended)) e.name = std::string(*n);
        e.kind = kind;
        e.make_code = r.make_code;
        e.extended = r.extended;
        handler(e);
      });
  if (!tap->watch_) return nullptr;
  return tap;
}

}  // namespace orvane::local_input
