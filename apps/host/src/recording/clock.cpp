#include "recording/clock.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::recording {

namespace {

bool same_kind(const Span& a, const Span& b) {
  if (a.kind != b.kind) return false;
  // A speed that is not a number never equals another.
  return a.kind != SpanKind::timelapse || a.speed == b.speed;
}

json::Value segment_number(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

const char* kind_text(SpanKind k) {
  switch (k) {
    case SpanKind::play:
      return "play";
    case SpanKind::pause:
      return "pause";
    case SpanKind::timelapse:
      return "timelapse";
  }
  return "play";
}

}  // namespace

json::Value time_map_json(const std::vector<Segment>& segments) {
  json::Value list = json::Value::array();
  for (const Segment& s : segments) {
    json::Value o = json::Value::object();
    o["from_secs"] = segment_number(s.from_secs);
    o["to_secs"] = segment_number(s.to_secs);
    o["kind"] = kind_text(s.span.kind);
    if (s.span.kind == SpanKind::timelapse) o["speed"] = segment_number(s.span.speed);
    list.push_back(std::move(o));
  }
  json::Value out = json::Value::object();
  out["segments"] = std::move(list);
  return out;
}

void RecordingClock::set_zero(Instant at) {
  std::lock_guard lock(mu_);
  if (!zero_) zero_ = at;
}

double RecordingClock::now_at(Instant at) const {
  std::lock_guard lock(mu_);
  if (!zero_) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - *zero_).count();
  return ns > 0 ? static_cast<double>(ns / 1'000'000'000) +
                      static_cast<double>(ns % 1'000'000'000) / 1e9
                : 0.0;
}

double RecordingClock::now() const {
  return now_at(std::chrono::steady_clock::now());
}

Span RecordingClock::current() const {
  if (paused_) return Span::pause();
  if (timelapse_) return Span::timelapse(*timelapse_);
  return Span::play();
}

void RecordingClock::close_at(double t) {
  segments_.push_back({open_from_, t, current()});
  open_from_ = t;
}

void RecordingClock::set_paused(bool paused, double t) {
  std::lock_guard lock(mu_);
  const Span next = paused       ? Span::pause()
                    : timelapse_ ? Span::timelapse(*timelapse_)
                                 : Span::play();
  if (!same_kind(current(), next)) close_at(t);
  paused_ = paused;
}

void RecordingClock::set_timelapse(bool on, double speed, double t) {
  std::lock_guard lock(mu_);
  const std::optional<double> held = on ? std::optional<double>(speed) : std::nullopt;
  if (!paused_) {
    const Span next = held ? Span::timelapse(*held) : Span::play();
    if (!same_kind(current(), next)) close_at(t);
  }
  timelapse_ = held;
}

std::optional<double> RecordingClock::held_timelapse() const {
  std::lock_guard lock(mu_);
  return timelapse_;
}

bool RecordingClock::paused() const {
  std::lock_guard lock(mu_);
  return paused_;
}

std::vector<Segment> RecordingClock::read(double t) const {
  std::vector<Segment> all;
  {
    std::lock_guard lock(mu_);
    all = segments_;
    all.push_back({open_from_, t, current()});
  }
  std::vector<Segment> out;
  for (const Segment& s : all) {
    if (std::max(s.to_secs - s.from_secs, 0.0) <= 1e-9) continue;
    if (!out.empty() && same_kind(out.back().span, s.span)) {
      out.back().to_secs = s.to_secs;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::vector<Segment> read_recording_clock(const RecordingClock& clock) {
  return clock.read(clock.now());
}

std::vector<Segment> time_map_until(std::vector<Segment> segments, double end) {
  std::erase_if(segments, [end](const Segment& s) { return !(s.from_secs < end); });
  if (!segments.empty()) segments.back().to_secs = end;
  return segments;
}

double presentation_seconds(const std::vector<Segment>& segments) {
  double total = 0;
  for (const Segment& s : segments) {
    double weight = 1.0;
    if (s.span.kind == SpanKind::pause) weight = 0;
    if (s.span.kind == SpanKind::timelapse) {
      const double speed = std::isnan(s.span.speed) ? 0.001 : std::max(s.span.speed, 0.001);
      weight = 1.0 / speed;
    }
    total += std::max(s.to_secs - s.from_secs, 0.0) * weight;
  }
  return total;
}

}  // namespace orvane::recording
