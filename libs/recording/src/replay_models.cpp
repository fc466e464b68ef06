#include "orvane/recording/replay_models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/recording/track_readers.hpp"

namespace orvane::recording {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kJoinSecs = 0.3;      // stretches closer than this are one
constexpr double kUsedJoinSecs = 1.5;  // used stretches closer than this, nothing pressed between
constexpr double kStillMs = 120;       // a pause this long means the pointer had stopped
constexpr double kLookBackMs = 1500;   // how far back the rest point is looked for
constexpr double kLongHoldMs = 1500;   // a hold longer than this fades out
constexpr double kFadeMs = 250;
constexpr double kGlideMs = 300;
constexpr double kGlideStepMs = 16;
constexpr double kInterpolateMs = 200;

std::optional<std::string> text_field(const json::Value& v, std::string_view key) {
  const json::Value* m = find_member(&v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::string> non_empty_text(const json::Value& v, std::string_view key) {
  auto t = text_field(v, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

bool in_stretch(double at, const UnseenStretch& s) {
  return s.from_secs <= at && at <= s.to_secs;
}

// The source position at `t_ms`: the last source sample at or before it.
const MouseSampleRow* source_at(const std::vector<MouseSampleRow>& src, double t_ms) {
  auto it = std::upper_bound(src.begin(), src.end(), t_ms,
                             [](double t, const MouseSampleRow& s) { return t < s.t_ms; });
  if (it == src.begin()) return nullptr;
  return &*std::prev(it);
}

void apply_holds(MouseTrack& track, const std::vector<UnseenStretch>& used) {
  const std::vector<MouseSampleRow> src = std::move(track.samples);
  std::vector<MouseSampleRow>& out = track.samples;
  out.clear();
  std::size_t j = 0;
  const std::size_t n = src.size();
  bool ended = false;
  for (const auto& stretch : used) {
    const double b = stretch.from_secs * 1000;
    const double w = stretch.to_secs * 1000;
    while (j < n && src[j].t_ms <= b) out.push_back(src[j++]);
    while (j < n && src[j].t_ms < w) ++j;
    if (out.empty()) continue;

    std::size_t rest = out.size() - 1;
    double u = b;
    if (out.back().t_ms > b - kStillMs) {
      bool found = false;
      for (std::size_t k = out.size() - 1; k >= 1; --k) {
        if (out[k - 1].t_ms < b - kLookBackMs) break;
        if (out[k].t_ms - out[k - 1].t_ms >= kStillMs) {
          rest = k - 1;
          u = out[k].t_ms;
          found = true;
          break;
        }
      }
      if (!found) {
        rest = out.size() - 1;
        for (std::size_t k = 0; k < out.size(); ++k) {
          if (out[k].t_ms >= b - kLookBackMs) {
            rest = k;
            break;
          }
        }
        u = rest + 1 < out.size() ? out[rest + 1].t_ms : b;
      }
    }
    out.resize(rest + 1);
    const MouseSampleRow at_rest = out.back();
    track.holds.push_back({u, w});

    if (std::isinf(w)) {
      if (w - u > kLongHoldMs) track.fades.push_back({u + kLongHoldMs, kInf});
      ended = true;
      break;
    }
    if (w - u > kLongHoldMs) {
      track.fades.push_back({u + kLongHoldMs, w});
      const MouseSampleRow* live = source_at(src, w);
      out.push_back({w, live ? live->x : at_rest.x, live ? live->y : at_rest.y});
    } else {
      out.push_back({w, at_rest.x, at_rest.y});
      for (double k = w + kGlideStepMs; k <= w + kGlideMs; k += kGlideStepMs) {
        const double p = std::clamp((k - w) / kGlideMs, 0.0, 1.0);
        const double e = p * p * (3 - 2 * p);
        const MouseSampleRow* live = source_at(src, k);
        const double px = live ? live->x : at_rest.x, py = live ? live->y : at_rest.y;
        out.push_back({k, std::floor(at_rest.x + (px - at_rest.x) * e + 0.5),
                       std::floor(at_rest.y + (py - at_rest.y) * e + 0.5)});
      }
      while (j < n && src[j].t_ms <= w + kGlideMs) ++j;
    }
  }
  if (!ended) {
    for (; j < n; ++j) out.push_back(src[j]);
  }
}

}  // namespace

std::vector<UnseenStretch> read_unseen_stretches(const json::Value* tracks) {
  const bool has_mouse_events = find_member(tracks, "mouse_events") != nullptr;
  const std::vector<double> presses =
      has_mouse_events ? press_and_scroll_times(sorted_track_events(tracks, "mouse_events"))
                       : std::vector<double>();

  std::vector<UnseenStretch> list;
  auto close = [&](double d, double e) {
    bool used = false;
    if (!has_mouse_events) {
      used = e - d >= kJoinSecs;
    } else {
      used =
          std::any_of(presses.begin(), presses.end(), [&](double f) { return d <= f && f <= e; });
    }
    if (!list.empty() && d - list.back().to_secs < kJoinSecs) {
      list.back().to_secs = std::max(list.back().to_secs, e);
      list.back().used = list.back().used || used;
    } else {
      list.push_back({d, e, used});
    }
  };

  std::optional<double> open;
  for (const json::Value* e : sorted_track_events(tracks, "unseen")) {
    const double at = *event_at_secs(*e);
    const json::Value* unseen = find_member(e, "unseen");
    if (unseen != nullptr && unseen->is_boolean() && unseen->get<bool>()) {
      if (!open) open = at;
    } else if (open) {
      close(*open, at);
      open.reset();
    }
  }
  if (open) close(*open, kInf);

  std::vector<UnseenStretch> out;
  for (const auto& entry : list) {
    if (!out.empty()) {
      UnseenStretch& prev = out.back();
      const bool nothing_between = std::none_of(presses.begin(), presses.end(), [&](double f) {
        return prev.to_secs < f && f < entry.from_secs;
      });
      if (prev.used && entry.used && entry.from_secs - prev.to_secs < kUsedJoinSecs &&
          nothing_between) {
        prev.to_secs = entry.to_secs;
        continue;
      }
    }
    out.push_back(entry);
  }
  return out;
}

std::vector<UnseenStretch> used_stretches(const std::vector<UnseenStretch>& all) {
  std::vector<UnseenStretch> out;
  for (const auto& s : all) {
    if (s.used) out.push_back(s);
  }
  return out;
}

std::optional<MouseTrack> read_mouse_track(const json::Value* document,
                                           const std::vector<UnseenStretch>& used) {
  if (document == nullptr || !document->is_object()) return std::nullopt;
  const json::Value* encoding = find_member(document, "encoding");
  if (encoding == nullptr || !encoding->is_string() ||
      encoding->get_ref<const std::string&>() != "delta-triples") {
    return std::nullopt;
  }
  const json::Value* samples = find_member(document, "samples");
  if (samples == nullptr || !samples->is_array() || samples->size() <= 2) return std::nullopt;

  MouseTrack track;
  const json::Value* size = find_member(document, "size_px");
  if (size != nullptr && size->is_array() && size->size() >= 2 && (*size)[0].is_number() &&
      (*size)[1].is_number()) {
    track.width = (*size)[0].get<double>();
    track.height = (*size)[1].get<double>();
  }
  double t = 0, x = 0, y = 0;
  const std::size_t triples = samples->size() / 3;
  track.samples.reserve(triples);
  for (std::size_t i = 0; i < triples; ++i) {
    const auto& a = (*samples)[3 * i];
    const auto& b = (*samples)[3 * i + 1];
    const auto& c = (*samples)[3 * i + 2];
    if (!a.is_number() || !b.is_number() || !c.is_number()) break;
    t += a.get<double>();
    x += b.get<double>();
    y += c.get<double>();
    track.samples.push_back({t, x, y});
  }
  if (track.samples.empty()) return std::nullopt;
  if (!used.empty()) apply_holds(track, used);
  return track;
}

std::optional<MouseSample> MouseTrack::sample_at(double secs, std::size_t hint) const {
  const double t = secs * 1000;
  const std::size_t n = samples.size();
  if (n == 0) return std::nullopt;
  std::size_t i = std::min(hint, n - 1);
  while (i > 0 && samples[i].t_ms > t) --i;
  while (i + 1 < n && samples[i + 1].t_ms <= t) ++i;
  if (samples[i].t_ms > t) return std::nullopt;

  double alpha = 1;
  for (const auto& f : fades) {
    if (f.from_ms <= t && t < f.to_ms + kFadeMs) {
      alpha = t >= f.to_ms ? (t - f.to_ms) / kFadeMs : std::max(0.0, 1 - (t - f.from_ms) / kFadeMs);
      break;
    }
  }
  MouseSample out{samples[i].x, samples[i].y, i, alpha};
  if (i + 1 < n) {
    const double dt = samples[i + 1].t_ms - samples[i].t_ms;
    if (dt > 0 && dt <= kInterpolateMs) {
      const double k = (t - samples[i].t_ms) / dt;
      out.x += (samples[i + 1].x - samples[i].x) * k;
      out.y += (samples[i + 1].y - samples[i].y) * k;
    }
  }
  return out;
}

namespace {
// A click count as a whole number: fractions cut off, nothing below 0, saturated at the top.
std::uint64_t whole_clicks(double c) {
  if (std::isnan(c) || c <= 0) return 0;
  if (c >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::trunc(c));
}
}  // namespace

std::optional<std::vector<PointerEvent>> read_replay_mouse_events(const json::Value* tracks) {
  if (find_member(tracks, "mouse_events") == nullptr) return std::nullopt;
  const std::vector<UnseenStretch> stretches = read_unseen_stretches(tracks);
  std::vector<PointerEvent> out;
  std::set<std::optional<std::string>> left_out;
  for (const json::Value* e : sorted_track_events(tracks, "mouse_events")) {
    auto kind = text_field(*e, "kind");
    if (!kind || (*kind != "down" && *kind != "up" && *kind != "scroll")) continue;
    auto x = number_field(*e, "x"), y = number_field(*e, "y");
    if (!x || !y) continue;
    PointerEvent p;
    p.kind = *kind;
    p.at_secs = *event_at_secs(*e);
    p.x = *x;
    p.y = *y;
    if (auto b = text_field(*e, "button");
        b && (*b == "primary" || *b == "secondary" || *b == "middle" || *b == "other")) {
      p.button = b;
    }
    if (auto clicks = number_field(*e, "clicks")) p.clicks = whole_clicks(*clicks);
    p.dx = number_field(*e, "dx");
    p.dy = number_field(*e, "dy");
    p.mods = text_list_field(*e, "mods");
    p.by = text_field(*e, "by") == std::optional<std::string>("client") ? 1 : 0;

    if (p.kind == "up") {
      if (left_out.erase(p.button) > 0) continue;
    } else if (std::any_of(stretches.begin(), stretches.end(),
                           [&](const UnseenStretch& s) { return in_stretch(p.at_secs, s); })) {
      if (p.kind == "down") left_out.insert(p.button);
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::vector<CursorEvent>> read_cursor_track(const json::Value* entry,
                                                          const MouseTrack* mouse) {
  const json::Value* events = find_member(entry, "events");
  if (events == nullptr || !events->is_array()) return std::nullopt;
  std::vector<CursorEvent> list;
  for (const auto& e : *events) {
    auto at = event_at_secs(e);
    if (!at) continue;
    CursorEvent c;
    c.at_secs = *at;
    c.cursor = text_field(e, "cursor");
    c.kind = non_empty_text(e, "kind").value_or("os");
    c.name = non_empty_text(e, "name");
    if (auto s = number_field(e, "scale"); s && *s > 0) c.scale = s;
    list.push_back(std::move(c));
  }
  auto by_time = [](const CursorEvent& a, const CursorEvent& b) { return a.at_secs < b.at_secs; };
  std::stable_sort(list.begin(), list.end(), by_time);
  if (mouse == nullptr || mouse->holds.empty()) return list;

  std::vector<CursorEvent> out;
  std::map<std::size_t, CursorEvent> last_in_hold;
  for (auto& c : list) {
    const double t = c.at_secs * 1000;
    bool held = false;
    for (std::size_t h = 0; h < mouse->holds.size(); ++h) {
      const auto& hold = mouse->holds[h];
      if (hold.from_ms < t && t <= hold.to_ms) {
        last_in_hold[h] = c;
        held = true;
        break;
      }
    }
    if (!held) out.push_back(std::move(c));
  }
  for (auto& [h, c] : last_in_hold) {
    const double end = mouse->holds[h].to_ms;
    if (!std::isfinite(end)) continue;
    c.at_secs = end / 1000;
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), by_time);
  return out;
}

std::optional<std::vector<KeyEvent>> read_keys_track(const json::Value* document,
                                                     const std::vector<UnseenStretch>& used) {
  const json::Value* events = find_member(document, "events");
  if (events == nullptr || !events->is_array()) return std::nullopt;
  std::vector<KeyEvent> list;
  for (const auto& e : *events) {
    if (!e.is_object()) continue;
    auto at = event_at_secs(e);
    auto kind = text_field(e, "kind");
    if (!at || !kind ||
        (*kind != "down" && *kind != "up" && *kind != "repeat" && *kind != "mods")) {
      continue;
    }
    KeyEvent k;
    k.at_secs = *at;
    k.kind = *kind;
    k.key = non_empty_text(e, "key");
    k.code = number_field(e, "code");
    k.count = number_field(e, "count");
    k.mods = text_list_field(e, "mods");
    list.push_back(std::move(k));
  }
  auto by_time = [](const KeyEvent& a, const KeyEvent& b) { return a.at_secs < b.at_secs; };
  std::stable_sort(list.begin(), list.end(), by_time);
  if (used.empty()) return list;

  std::vector<KeyEvent> out;
  std::map<std::size_t, std::vector<std::string>> remembered;
  for (auto& k : list) {
    std::optional<std::size_t> inside;
    for (std::size_t s = 0; s < used.size(); ++s) {
      if (in_stretch(k.at_secs, used[s])) {
        inside = s;
        break;
      }
    }
    if (!inside || k.kind == "up") {
      out.push_back(std::move(k));
    } else if (k.kind == "mods") {
      remembered[*inside] = std::move(k.mods);
    }
  }
  for (auto& [s, mods] : remembered) {
    if (!std::isfinite(used[s].to_secs)) continue;
    KeyEvent k;
    k.at_secs = used[s].to_secs;
    k.kind = "mods";
    k.mods = std::move(mods);
    out.push_back(std::move(k));
  }
  std::stable_sort(out.begin(), out.end(), by_time);
  return out;
}

KeyPresses build_key_presses(const std::vector<KeyEvent>& events) {
  KeyPresses out;
  std::map<std::string, std::size_t> held;
  auto identity = [](const KeyEvent& e) -> std::optional<std::string> {
    if (e.code) return "code:" + json::format_float(*e.code);
    if (e.key) return "key:" + *e.key;
    return std::nullopt;
  };
  for (const auto& e : events) {
    const auto id = identity(e);
    if (e.kind == "mods") {
      out.mods_changes.push_back({e.at_secs, e.mods});
    } else if (e.kind == "repeat") {
      KeyPress* target = nullptr;
      if (!id) {
        if (!out.presses.empty()) target = &out.presses.back();
      } else if (auto it = held.find(*id); it != held.end()) {
        target = &out.presses[it->second];
      }
      if (target != nullptr) target->repeats += std::max(e.count.value_or(1), 1.0);
    } else if (e.kind == "down") {
      KeyPress press{e.at_secs, std::nullopt, e.key, e.mods, 0};
      if (!id) {
        press.end = e.at_secs;
        out.presses.push_back(std::move(press));
      } else {
        held.erase(*id);
        out.presses.push_back(std::move(press));
        held[*id] = out.presses.size() - 1;
      }
    } else if (id) {
      if (auto it = held.find(*id); it != held.end()) {
        out.presses[it->second].end = e.at_secs;
        held.erase(it);
      }
    }
  }
  return out;
}

KeycapsAt keycaps_at(const KeyPresses& presses, double t) {
  KeycapsAt out;
  for (const auto& p : presses.presses) {
    if (p.start > t) continue;
    const bool held = !p.end || *p.end > t;
    if (!held && !(t - *p.end < kKeycapFadeSecs)) continue;
    out.caps.push_back(
        {p.key, p.mods, p.start, p.repeats, held, held ? 0.0 : (t - *p.end) / kKeycapFadeSecs});
  }
  for (const auto& m : presses.mods_changes) {
    if (m.at_secs > t) break;
    out.mods = m.mods;
  }
  return out;
}

PointerHistory pointer_history_from_tracks(const MouseTrack* mouse,
                                           const std::vector<PointerEvent>* events) {
  std::vector<PointerEvent> all;
  if (mouse != nullptr) {
    all.reserve(mouse->samples.size() + (events != nullptr ? events->size() : 0));
    for (const auto& s : mouse->samples) {
      PointerEvent e;
      e.kind = "move";
      e.at_secs = s.t_ms / 1000;
      e.x = s.x;
      e.y = s.y;
      all.push_back(std::move(e));
    }
  }
  if (events != nullptr) all.insert(all.end(), events->begin(), events->end());
  std::stable_sort(all.begin(), all.end(), [](const PointerEvent& a, const PointerEvent& b) {
    return a.at_secs < b.at_secs;
  });
  PointerHistory out;
  for (auto& e : all) out.push(std::move(e));
  return out;
}

}  // namespace orvane::recording
