// The two timelines of a recording. Capture seconds count from the first frame, pauses
// included; presentation seconds drop pauses and divide timelapse stretches by their speed.
// The clock of one recording turns wall time into capture seconds and keeps the time map
// that relates the two.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::recording {

enum class SpanKind { play, pause, timelapse };

struct Span {
  SpanKind kind = SpanKind::play;
  double speed = 1.0;  // timelapse only
  static Span play() { return {SpanKind::play, 1.0}; }
  static Span pause() { return {SpanKind::pause, 1.0}; }
  static Span timelapse(double speed) { return {SpanKind::timelapse, speed}; }
};

struct Segment {
  double from_secs = 0;
  double to_secs = 0;
  Span span;
};

// {"segments": [{"from_secs", "to_secs", "kind"[, "speed"]}...]}; non-finite numbers null.
json::Value time_map_json(const std::vector<Segment>& segments);

class RecordingClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Sets the zero instant when unset; later calls change nothing.
  void set_zero(Instant at);
  // Capture seconds now (0 until the first frame).
  double now() const;
  double now_at(Instant at) const;
  void set_paused(bool paused, double t);
  void set_timelapse(bool on, double speed, double t);
  std::optional<double> held_timelapse() const;
  bool paused() const;
  // The time map up to `t`: closed segments and the open one, without zero-length
  // segments, neighbours of the same kind merged.
  std::vector<Segment> read(double t) const;

 private:
  Span current() const;  // callers hold mu_
  void close_at(double t);

  mutable std::mutex mu_;
  std::optional<Instant> zero_;
  std::optional<double> timelapse_;
  std::vector<Segment> segments_;
  double open_from_ = 0;
  bool paused_ = false;
};

// The time map of the clock up to its now.
std::vector<Segment> read_recording_clock(const RecordingClock& clock);
double presentation_seconds(const std::vector<Segment>& segments);
// The time map of a file that ends at capture second `end`: cut there (later segments go,
// the one across it ends there), or its last segment carried on to there.
std::vector<Segment> time_map_until(std::vector<Segment> segments, double end);

}  // namespace orvane::recording
