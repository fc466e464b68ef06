#include "orvane/recording/pointer_history.hpp"

#include <algorithm>
#include <map>

namespace orvane::recording {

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

std::vector<Press> collect_presses_in_span(std::span<const Press> all, double from, double to) {
  std::vector<Press> out;
  for (const Press& p : all) {
    if (p.at <= to && (!p.until || *p.until >= from)) out.push_back(p);
  }
  return out;
}

}  // namespace orvane::recording
