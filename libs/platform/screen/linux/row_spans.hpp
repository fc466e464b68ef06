// Rows of a picture as sorted, disjoint half-open spans [first, end): what a display stream
// still has to read into one of its pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace orvane::platform::x11 {

class RowSpans {
 public:
  using Span = std::pair<int, int>;  // [first, end)

  // Adds the rows [first, end); an empty or reversed span adds nothing.
  void add(int first, int end) {
    if (end <= first) return;
    auto at = std::lower_bound(spans_.begin(), spans_.end(), Span{first, first},
                               [](const Span& a, const Span& b) { return a.second < b.first; });
    // `at` is the first span that ends at or after `first`: it and the following ones that
    // start at or before `end` merge with the new one.
    auto last = at;
    while (last != spans_.end() && last->first <= end) {
      first = std::min(first, last->first);
      end = std::max(end, last->second);
      ++last;
    }
    at = spans_.erase(at, last);
    spans_.insert(at, Span{first, end});
  }
  void add(const RowSpans& other) {
    for (const auto& s : other.spans_) add(s.first, s.second);
  }
  void clear() { spans_.clear(); }
  bool empty() const { return spans_.empty(); }
  // How many rows the spans hold.
  int rows() const {
    int n = 0;
    for (const auto& s : spans_) n += s.second - s.first;
    return n;
  }
  const std::vector<Span>& spans() const { return spans_; }

  // The spans with gaps of at most `gap` rows closed: fewer, longer reads.
  std::vector<Span> bridged(int gap) const {
    std::vector<Span> out;
    for (const auto& s : spans_) {
      if (!out.empty() && s.first - out.back().second <= gap) {
        out.back().second = s.second;
      } else {
        out.push_back(s);
      }
    }
    return out;
  }

  bool operator==(const RowSpans&) const = default;

 private:
  std::vector<Span> spans_;
};

}  // namespace orvane::platform::x11
