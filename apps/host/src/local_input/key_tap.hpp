// The recording's keys: a keyboard watcher keeps its own picture of the keys and
// modifiers held, names each key and feeds the recording's key track, which writes
// presses, auto-repeat runs, releases and modifier changes as rows. A key that could
// spell text is written as a press with its modifiers only: no character ever reaches
// the track.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

struct KeyTapEvent {
  double t = 0;
  std::uint16_t code = 0;
  std::optional<std::string> name;
  std::uint64_t mods = 0;
  KeyKind kind = KeyKind::press;
};

struct KeyRow {
  std::string kind;  // "down", "up", "repeat", "mods"
  std::optional<std::string> key;
  std::optional<std::uint16_t> code;
  std::vector<std::string> mods;
  std::optional<std::uint64_t> count;  // repeat rows
  double t = 0;
  bool operator==(const KeyRow&) const = default;
};

// The key text of a key without a name (under the keyboard map).
using KeyTextFn = std::function<std::optional<std::string>(std::uint16_t code, std::uint64_t mods)>;

class KeyTrack {
 public:
  explicit KeyTrack(KeyTextFn key_text = {}) : key_text_(std::move(key_text)) {}

  void open_span(double t);
  void close_span(double t);
  void on_key(const KeyTapEvent& e);
  void flush_repeat();
  const std::vector<KeyRow>& rows() const { return rows_; }

 private:
  struct Run {
    std::vector<std::string> mods;
    std::optional<std::string> key;
    double first = 0, last = 0;
    std::uint16_t code = 0;
    std::uint64_t count = 0;
  };
  std::optional<std::string> text_of(const KeyTapEvent& e) const;

  KeyTextFn key_text_;
  std::vector<std::pair<double, std::optional<double>>> spans_;
  std::vector<KeyRow> rows_;
  std::vector<std::string> last_mods_;
  std::optional<Run> run_;
  std::set<std::uint16_t> down_, withheld_;
};

struct KeyTrackHandle {
  std::mutex mu;
  KeyTrack track;
};

// A running key tap; dropping it stops its watcher.
class KeyTap {
 public:
  // Reads the modifiers held now and starts the "keyboard" watcher; none when it would
  // not start.
  static std::unique_ptr<KeyTap> start(std::shared_ptr<platform::RawInput> input,
                                       std::shared_ptr<KeyTrackHandle> track,
                                       std::function<std::optional<double>()> clock,
                                       std::shared_ptr<std::atomic<bool>> paused);

 private:
  std::unique_ptr<platform::RawInputWatch> watch_;
};

}  // namespace orvane::local_input
