// Replay models of the recorded input: unseen stretches, the pointer path with its holds and
// fades, the mouse events, the cursor shapes and the keystrokes, built once from a capture's
// tracks and then asked for every frame time. All times are capture seconds; the pointer
// path works in milliseconds inside. Positions are in the pointer track's own pixels.
//
// Input that went to a window the picture does not show is left out: presses and scrolls in
// an unseen stretch (with the release of a press left out), and for the stretches the
// operator really used, the keystrokes too, while the pointer is held where it last stopped.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/pointer/pointer_history.hpp"

namespace orvane::recording {

// The pointer history is the pointer library's; the replay builds and reads it.
using pointer::PointerEvent;
using pointer::PointerHistory;
using pointer::Press;

struct UnseenStretch {
  double from_secs = 0;
  double to_secs = std::numeric_limits<double>::infinity();
  bool used = false;
  bool operator==(const UnseenStretch&) const = default;
};

// The stretches of the `unseen` track, ordered and never overlapping.
std::vector<UnseenStretch> read_unseen_stretches(const json::Value* tracks);
// The entries with `used` set, in order.
std::vector<UnseenStretch> used_stretches(const std::vector<UnseenStretch>& all);

struct MouseSampleRow {
  double t_ms = 0, x = 0, y = 0;
  bool operator==(const MouseSampleRow&) const = default;
};
struct MsRange {
  double from_ms = 0, to_ms = 0;
  bool operator==(const MsRange&) const = default;
};
struct MouseSample {
  double x = 0, y = 0;
  std::size_t index = 0;
  double alpha = 1;
};

// The replayed `mouse` track.
struct MouseTrack {
  std::vector<MouseSampleRow> samples;
  std::vector<MsRange> fades;  // faded out from from_ms, back in after to_ms
  std::vector<MsRange> holds;  // the pointer held still
  double width = 0, height = 0;

  // The pointer at `secs`: the sample at or before it (interpolated towards the next one
  // across gaps of at most 200 ms) and its fade; none before the first sample.
  std::optional<MouseSample> sample_at(double secs, std::size_t hint) const;
};

// None unless the document is a "delta-triples" object with more than two sample values.
std::optional<MouseTrack> read_mouse_track(const json::Value* document,
                                           const std::vector<UnseenStretch>& used);

// The `mouse_events` track without the presses and scrolls of unseen stretches and the
// releases of presses left out; none without a `mouse_events` entry.
std::optional<std::vector<PointerEvent>> read_replay_mouse_events(const json::Value* tracks);

struct CursorEvent {
  double at_secs = 0;
  std::optional<std::string> cursor;  // the key into the cursor map; none: nothing showed
  std::string kind = "os";
  std::optional<std::string> name;
  std::optional<double> scale;
};
// The `cursor` entry's events, a shape change inside a hold moved to the hold's end.
std::optional<std::vector<CursorEvent>> read_cursor_track(const json::Value* entry,
                                                          const MouseTrack* mouse);

struct KeyEvent {
  double at_secs = 0;
  std::string kind;  // "down", "up", "repeat" or "mods"
  std::optional<std::string> key;
  std::optional<double> code;
  std::optional<double> count;
  std::vector<std::string> mods;
};
// The keys file's events; in used stretches presses are dropped and the last modifier
// change comes back at the stretch's end.
std::optional<std::vector<KeyEvent>> read_keys_track(const json::Value* document,
                                                     const std::vector<UnseenStretch>& used);

struct KeyPress {
  double start = 0;
  std::optional<double> end;
  std::optional<std::string> key;
  std::vector<std::string> mods;
  double repeats = 0;
};
struct ModsChange {
  double at_secs = 0;
  std::vector<std::string> mods;
};
struct KeyPresses {
  std::vector<KeyPress> presses;
  std::vector<ModsChange> mods_changes;
};
KeyPresses build_key_presses(const std::vector<KeyEvent>& events);

struct Keycap {
  std::optional<std::string> key;
  std::vector<std::string> mods;
  double start = 0;
  double repeats = 0;
  bool held = false;
  double fade = 0;
};
struct KeycapsAt {
  std::vector<Keycap> caps;  // oldest first
  std::vector<std::string> mods;
};
// A released key shows for 1.6 s while it fades.
inline constexpr double kKeycapFadeSecs = 1.6;
KeycapsAt keycaps_at(const KeyPresses& presses, double t);

// Every sample as a "move" and every mouse event, stably sorted by time.
PointerHistory pointer_history_from_tracks(const MouseTrack* mouse,
                                           const std::vector<PointerEvent>* events);

}  // namespace orvane::recording
