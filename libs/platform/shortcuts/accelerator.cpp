#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/shortcuts/shortcuts.hpp"

namespace orvane::platform::shortcuts {

namespace {

struct NamedKey {
  std::string_view name;  // lower case
  std::uint32_t keysym;
};

// Keys by name; the first name of a keysym in this table is how it is written.
constexpr std::array<NamedKey, 55> kNamedKeys = {{
    {"space", XK_space},
    {"escape", XK_Escape},
    {"esc", XK_Escape},
    {"enter", XK_Return},
    {"return", XK_Return},
    {"tab", XK_Tab},
    {"backspace", XK_BackSpace},
    {"delete", XK_Delete},
    {"del", XK_Delete},
    {"insert", XK_Insert},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Page_Up},
    {"pagedown", XK_Page_Down},
    {"up", XK_Up},
    {"arrowup", XK_Up},
    {"down", XK_Down},
    {"arrowdown", XK_Down},
    {"left", XK_Left},
    {"arrowleft", XK_Left},
    {"right", XK_Right},
    {"arrowright", XK_Right},
    {"`", XK_grave},
    {"backquote", XK_grave},
    {"-", XK_minus},
    {"minus", XK_minus},
    {"=", XK_equal},
    {"equal", XK_equal},
    {"[", XK_bracketleft},
    {"bracketleft", XK_bracketleft},
    {"]", XK_bracketright},
    {"bracketright", XK_bracketright},
    {"\\", XK_backslash},
    {"backslash", XK_backslash},
    {";", XK_semicolon},
    {"semicolon", XK_semicolon},
    {"'", XK_apostrophe},
    {"quote", XK_apostrophe},
    {",", XK_comma},
    {"comma", XK_comma},
    {".", XK_period},
    {"period", XK_period},
    {"/", XK_slash},
    {"slash", XK_slash},
    {"printscreen", XK_Print},
    {"capslock", XK_Caps_Lock},
    {"numlock", XK_Num_Lock},
    {"scrolllock", XK_Scroll_Lock},
    {"pause", XK_Pause},
    {"contextmenu", XK_Menu},
    {"audiovolumeup", 0x1008FF13},    // XF86AudioRaiseVolume
    {"audiovolumedown", 0x1008FF11},  // XF86AudioLowerVolume
    {"audiovolumemute", 0x1008FF12},  // XF86AudioMute
    {"mediaplaypause", 0x1008FF14},   // XF86AudioPlay
    {"mediastop", 0x1008FF15},        // XF86AudioStop
}};

// How a few keys are written (the rest by their first name, capitalised).
constexpr std::array<NamedKey, 24> kWritten = {{
    {"Space", XK_space},
    {"Escape", XK_Escape},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"PrintScreen", XK_Print},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"ContextMenu", XK_Menu},
    {"AudioVolumeUp", 0x1008FF13},
    {"AudioVolumeDown", 0x1008FF11},
    {"AudioVolumeMute", 0x1008FF12},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> modifier_of(const std::string& name) {
  if (name == "shift") return kShift;
  if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol" ||
      name == "cmdorcontrol" || name == "commandorctrl") {
    return kControl;
  }
  if (name == "alt" || name == "option") return kAlt;
  if (name == "super" || name == "meta" || name == "cmd" || name == "command") return kSuper;
  return std::nullopt;
}

std::optional<std::uint32_t> key_of(const std::string& name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(XK_a + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(XK_0 + (c - '0'));
  }
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z') {
    return static_cast<std::uint32_t>(XK_a + (name[3] - 'a'));
  }
  if (name.size() == 6 && name.starts_with("digit") && name[5] >= '0' && name[5] <= '9') {
    return static_cast<std::uint32_t>(XK_0 + (name[5] - '0'));
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 24 && name[1] != '0') return static_cast<std::uint32_t>(XK_F1 + (n - 1));
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys) {
    if (k.name == name) return k.keysym;
  }
  return std::nullopt;
}

std::string key_text(std::uint32_t keysym) {
  if (keysym >= XK_a && keysym <= XK_z)
    return std::string(1, static_cast<char>('A' + (keysym - XK_a)));
  if (keysym >= XK_0 && keysym <= XK_9)
    return std::string(1, static_cast<char>('0' + (keysym - XK_0)));
  if (keysym >= XK_F1 && keysym <= XK_F24) return "F" + std::to_string(keysym - XK_F1 + 1);
  for (const auto& k : kWritten) {
    if (k.keysym == keysym) return std::string(k.name);
  }
  for (const auto& k : kNamedKeys) {
    if (k.keysym == keysym) {
      std::string s(k.name);
      if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      return s;
    }
  }
  return "0x" + std::to_string(keysym);
}

}  // namespace

std::uint32_t Accelerator::id() const {
  // FNV-1a over the modifier byte and the four key bytes.
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  mix(modifiers);
  for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>(key >> (8 * i)));
  return h == 0 ? 1 : h;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  const std::string prefix = "invalid accelerator \"" + std::string(text) + "\": ";
  Accelerator a;
  std::optional<std::string> key_name;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    std::string_view part = trim(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (part.empty()) return fail(prefix + "empty part");
    const std::string name = lower(part);
    if (auto m = modifier_of(name)) {
      a.modifiers |= *m;
    } else if (auto k = key_of(name)) {
      if (key_name) {
        return fail(prefix + "more than one key (\"" + *key_name + "\" and \"" + std::string(part) +
                    "\")");
      }
      key_name = std::string(part);
      a.key = *k;
    } else {
      return fail(prefix + "unknown key \"" + std::string(part) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key_name) return fail(prefix + "no key");
  return a;
}

std::string accelerator_text(const Accelerator& a) {
  std::string out;
  if (a.modifiers & kControl) out += "Ctrl+";
  if (a.modifiers & kAlt) out += "Alt+";
  if (a.modifiers & kShift) out += "Shift+";
  if (a.modifiers & kSuper) out += "Super+";
  out += key_text(a.key);
  return out;
}

}  // namespace orvane::platform::shortcuts
