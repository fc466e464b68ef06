#include "orvane/pointer/pointer_history.hpp"

#include <algorithm>
#include <map>

namespace orvane::pointer {

void PointerHistory::push(PointerEvent event) {
  if (!events_.empty() && events_.back().at_secs > event.at_secs) {
    event.at_secs = events_.back().at_secs;
  }
  events_.push_back(std::move(event));
  presses_.reset();
}

std::span<const PointerEvent> PointerHistory::between(double from, double to) const {
  if (!(from <= to)) return {};
  auto first = std::lower_bound(events_.begin(), events_.end(), from,
                                [](const PointerEvent& e, double t) { return e.at_secs < t; });
  auto last = std::upper_bound(first, events_.end(), to,
                               [](double t, const PointerEvent& e) { return t < e.at_secs; });
  return {first, last};
}

const std::vector<Press>& PointerHistory::paired() const {
  if (presses_) return *presses_;
  std::vector<Press> out;
  std::map<std::string, std::size_t, std::less<>> open;
  for (const PointerEvent& e : events_) {
    const std::string button = e.button.value_or("other");
    if (e.kind == "down") {
      if (button == "middle") continue;
      open[button] = out.size();
      Press p;
      p.button = button;
      p.mods = e.mods;
      p.at = e.at_secs;
      p.x = p.up_x = e.x;
      p.y = p.up_y = e.y;
      p.clicks = e.clicks.value_or(1);
      p.by = e.by;
      out.push_back(std::move(p));
    } else if (e.kind == "up") {
      auto it = open.find(button);
      if (it == open.end()) continue;
      Press& p = out[it->second];
      p.until = e.at_secs;
      p.up_x = e.x;
      p.up_y = e.y;
      open.erase(it);
    }
  }
  presses_ = std::move(out);
  return *presses_;
}

std::vector<Press> PointerHistory::presses(double from, double to) const {
  return collect_presses_in_span(paired(), from, to);
}

std::vector<PointerEvent> PointerHistory::bursts(double from, double to, double gap) const {
  std::vector<PointerEvent> out;
  for (const PointerEvent& e : between(from - gap, to)) {
    if (e.kind != "scroll") continue;
    if (!out.empty() && e.at_secs - out.back().at_secs <= gap) {
      PointerEvent& b = out.back();
      b.at_secs = e.at_secs;
      b.x = e.x;
      b.y = e.y;
      b.mods = e.mods;
      b.dx = b.dx.value_or(0) + e.dx.value_or(0);
      b.dy = b.dy.value_or(0) + e.dy.value_or(0);
    } else {
      out.push_back(e);
    }
  }
  std::erase_if(out, [&](const PointerEvent& b) { return b.at_secs < from; });
  return out;
}

void PointerHistory::trim(double now, double keep) {
  const double cutoff = now - keep;
  if (events_.empty() || events_.front().at_secs >= cutoff) return;
  std::vector<bool> kept(events_.size(), false);
  std::map<std::string, std::size_t, std::less<>> latest;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const PointerEvent& e = events_[i];
    const std::string button = e.button.value_or("other");
    if (e.kind == "down") {
      if (button != "middle") latest[button] = i;
    } else if (e.kind == "up") {
      auto it = latest.find(button);
      if (it == latest.end()) continue;
      if (e.at_secs >= cutoff) kept[it->second] = true;
      latest.erase(it);
    }
  }
  for (const auto& [button, index] : latest) kept[index] = true;
  std::size_t w = 0;
  for (std::size_t i = 0; i < events_.size(); ++i) {
    if (events_[i].at_secs >= cutoff || kept[i]) {
      if (w != i) events_[w] = std::move(events_[i]);
      ++w;
    }
  }
  events_.resize(w);
  presses_.reset();
}

void PointerHistory::cap(std::size_t max_events) {
  if (events_.size() <= max_events) return;
  events_.erase(events_.begin(), events_.end() - std::ptrdiff_t(max_events));
  presses_.reset();
}

const PointerEvent* PointerHistory::last_at(double t) const {
  auto it = std::upper_bound(events_.begin(), events_.end(), t,
                             [](double v, const PointerEvent& e) { return v < e.at_secs; });
  if (it == events_.begin()) return nullptr;
  return &*std::prev(it);
}

std::vector<Press> collect_presses_in_span(std::span<const Press> all, double from, double to) {
  std::vector<Press> out;
  for (const Press& p : all) {
    if (p.at <= to && (!p.until || *p.until >= from)) out.push_back(p);
  }
  return out;
}

}  // namespace orvane::pointer
