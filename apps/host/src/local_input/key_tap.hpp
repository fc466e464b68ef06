// The recording's key tap: a keyboard watcher keeps its own picture of the keys and
// modifiers held, names each key and hands every report, classified, to the recording's
// key track.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_input/raw_input.hpp"

namespace orvane::local_input {

enum class KeyKind : std::uint8_t { press = 0, repeat = 1, release = 2, modifier = 3 };

struct KeyTapState {
  bool caps = false;
  std::array<bool, 256> held{};
  std::uint8_t sides = 0;
};

// Updates the held picture with one record and classifies it.
KeyKind track_key_state(KeyTapState& state, const platform::RawKeyRecord& record);

// The track's name of a key code ("return", "f5", ...); none for keys that spell.
std::optional<std::string_view> key_name(std::uint16_t code, bool extended);

// Modifier flags as a name list, in the order cmd, shift, alt, ctrl, fn, caps.
std::vector<std::string> modifier_names(std::uint64_t mods);

// Whether a press with this name and these modifiers could type text.
bool may_spell(std::optional<std::string_view> name, const std::vector<std::string>& mods);

// One key report as the recording's key track is given it: the capture second, the key's
// code and scan code, its name (none for keys that type), the modifiers held after it.
struct KeyTapEvent {
  double t = 0;
  std::uint16_t code = 0;
  std::optional<std::string> name;
  std::uint64_t mods = 0;
  KeyKind kind = KeyKind::press;
  std::uint16_t make_code = 0;
  bool extended = false;
};

using KeyTapHandler = std::function<void(const KeyTapEvent&)>;

// A running key tap; dropping it stops its watcher.
class KeyTap {
 public:
  // Reads the modifiers held now and starts the "keyboard" watcher; none when it would
  // not start.
  // Paused reports still move the held picture but reach no handler.
  static std::unique_ptr<KeyTap> start(std::shared_ptr<platform::RawInput> input,
                                       KeyTapHandler handler,
                                       std::function<std::optional<double>()> clock,
                                       std::shared_ptr<std::atomic<bool>> paused);

 private:
  std::unique_ptr<platform::RawInputWatch> watch_;
};

}  // namespace orvane::local_input
