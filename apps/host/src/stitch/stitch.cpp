#include "stitch/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace orvane::stitch {

namespace {

constexpr std::uint32_t kMinRows = 32;
constexpr std::uint32_t kMaxCells = 48;

// Rows compared before a score counts.
constexpr std::uint32_t kMinCompared = 8;
// The runner-up must lie more than this many rows away from the best shift.
constexpr std::int64_t kRunnerUpDistance = 7;
constexpr float kClearLead = 0.08f;
constexpr float kBandScoreFloor = 0.75f;
constexpr float kUnchanged = 0.98f;

// Shifts the fingerprint cannot tell from its best are compared pixel by pixel: at most this
// many of them, about this many rows each.
constexpr std::size_t kMaxCandidates = 256;
constexpr std::uint32_t kExactRows = 256;
// The columns at either side of a frame that a row may differ in and still agree at full
// resolution: an area picked with its scroll bar holds the bar's thumb there, and the thumb
// moves by another distance than the content.
constexpr std::uint32_t kEdgeColumns = 20;
constexpr std::uint32_t kEdgeShare = 32;  // at most this share of the width on each side

float ratio(std::uint32_t matches, std::uint32_t compared) {
  if (compared < kMinCompared) return 0.0f;
  return static_cast<float>(matches) / static_cast<float>(compared);
}

bool informative(const RowSignature& s, std::uint32_t row) {
  return row < s.height && s.informative[row] != 0;
}

const std::uint8_t* row_ptr(const RgbaView& v, std::uint32_t row) {
  return v.pixels.data() + static_cast<std::size_t>(row) * v.width * 4;
}

// The pixel check that confirms a shift: sampled rows of the later picture against the
// earlier one, three colour channels within 8 each, at most 5 % of a row differing.
bool verify_overlap(const RgbaView& earlier, const RgbaView& later, std::uint32_t shift,
                    std::uint32_t first, std::uint32_t end, std::uint32_t limit) {
  const std::uint32_t reach = shift > limit ? 0 : limit - shift;
  const std::uint32_t g = std::min(reach, end);
  if (first >= g) return false;
  const std::uint32_t band = g - first;
  const std::uint32_t samples = std::max<std::uint32_t>(1, std::min<std::uint32_t>(band, 12));
  const std::uint32_t width = std::min(earlier.width, later.width);
  const double allowed = 0.05 * static_cast<double>(width);
  std::uint32_t passing = 0;
  for (std::uint32_t j = 0; j < samples; ++j) {
    const std::uint64_t r =
        first +
        (static_cast<std::uint64_t>(band) / 2 + static_cast<std::uint64_t>(band) * j) / samples;
    if (r >= later.height || r + shift >= earlier.height) continue;
    const std::uint8_t* a = row_ptr(later, static_cast<std::uint32_t>(r));
    const std::uint8_t* b = row_ptr(earlier, static_cast<std::uint32_t>(r + shift));
    std::uint32_t differing = 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* pa = a + x * 4;
      const std::uint8_t* pb = b + x * 4;
      if (std::abs(pa[0] - pb[0]) > 8 || std::abs(pa[1] - pb[1]) > 8 ||
          std::abs(pa[2] - pb[2]) > 8) {
        ++differing;
      }
    }
    if (static_cast<double>(differing) <= allowed) ++passing;
  }
  return passing >= std::min<std::uint32_t>(band, 9);
}

// Whether two rows hold the same pixels: none differs by more than 8 in a colour channel.
bool same_pixels(const RgbaView& a, std::uint32_t row_a, const RgbaView& b, std::uint32_t row_b) {
  const std::uint8_t* pa = row_ptr(a, row_a);
  const std::uint8_t* pb = row_ptr(b, row_b);
  const std::uint32_t width = std::min(a.width, b.width);
  for (std::uint32_t x = 0; x < width * 4; x += 4) {
    if (std::abs(pa[x] - pb[x]) > 8 || std::abs(pa[x + 1] - pb[x + 1]) > 8 ||
        std::abs(pa[x + 2] - pb[x + 2]) > 8) {
      return false;
    }
  }
  return true;
}

// How the later picture's rows agree, pixel for pixel, with the earlier picture's rows at a
// shift: the rows compared, the rows none of whose pixels differs by more than 8 in a colour
// channel, and the sum of all channel differences.
struct Agreement {
  std::uint32_t compared = 0;
  std::uint32_t exact = 0;
  std::uint64_t difference = 0;

  // At least nine compared rows in ten agree: room for a blinking caret or a small
  // animation, none for lines that differ in a digit.
  bool holds() const {
    return compared >= kMinCompared &&
           static_cast<std::uint64_t>(exact) * 10 >= static_cast<std::uint64_t>(compared) * 9;
  }
  // More closely than `other`: a larger share of agreeing rows, then less difference per row.
  bool closer_than(const Agreement& other) const {
    const std::uint64_t mine = static_cast<std::uint64_t>(exact) * other.compared;
    const std::uint64_t theirs = static_cast<std::uint64_t>(other.exact) * compared;
    if (mine != theirs) return mine > theirs;
    return difference * other.compared < other.difference * compared;
  }
  bool as_close_as(const Agreement& other) const {
    return static_cast<std::uint64_t>(exact) * other.compared >=
           static_cast<std::uint64_t>(other.exact) * compared;
  }
};

// Rows [first, g) of `later` against the rows `shift` further down in `earlier`, where
// g = min(limit - shift, end), at full resolution. Rows that show detail in either picture
// are compared (about kExactRows of them, evenly spaced); the comparison stops once too many
// rows differ for the agreement to hold.
Agreement pixel_agreement(const RgbaView& earlier, const RowSignature& se, const RgbaView& later,
                          const RowSignature& sl, std::uint32_t shift, std::uint32_t first,
                          std::uint32_t end, std::uint32_t limit) {
  Agreement out;
  const std::uint32_t reach = shift > limit ? 0 : limit - shift;
  const std::uint32_t g = std::min({reach, end, later.height});
  if (first >= g) return out;
  const std::uint32_t step = std::max<std::uint32_t>(1, (g - first) / kExactRows);
  const auto shown = [&](std::uint32_t r) {
    return r + shift < earlier.height && (informative(sl, r) || informative(se, r + shift));
  };
  std::uint32_t rows = 0;
  for (std::uint32_t r = first; r < g; r += step) {
    if (shown(r)) ++rows;
  }
  // Rows that may differ with the agreement still holding.
  const std::uint32_t spare = rows - (rows * 9 + 9) / 10;
  const std::uint32_t width = std::min(earlier.width, later.width);
  const std::uint32_t edge = std::min(kEdgeColumns, width / kEdgeShare);
  std::uint32_t differing_rows = 0;
  for (std::uint32_t r = first; r < g; r += step) {
    if (!shown(r)) continue;
    const std::uint8_t* a = row_ptr(later, r);
    const std::uint8_t* b = row_ptr(earlier, r + shift);
    bool exact = true;
    for (std::uint32_t x = 0; x < width * 4; x += 4) {
      const int d0 = std::abs(a[x] - b[x]), d1 = std::abs(a[x + 1] - b[x + 1]),
                d2 = std::abs(a[x + 2] - b[x + 2]);
      out.difference += static_cast<std::uint64_t>(d0 + d1 + d2);
      const bool inner = x >= edge * 4 && x < (width - edge) * 4;
      if (inner && (d0 > 8 || d1 > 8 || d2 > 8)) exact = false;
    }
    ++out.compared;
    if (exact) {
      ++out.exact;
    } else if (++differing_rows > spare) {
      out.compared = rows;  // cannot hold any more
      return out;
    }
  }
  return out;
}

// The shifts (indices into `scores`, from `from`) that score within the clear lead of the
// best score `g`: best scores first, then the smaller index. One more than kMaxCandidates
// when there are more.
std::vector<std::uint32_t> close_to_best(const std::vector<float>& scores, std::uint32_t from,
                                         float g) {
  std::vector<std::uint32_t> out;
  for (auto i = static_cast<std::uint32_t>(from); i < scores.size(); ++i) {
    if (scores[i] > 0.0f && scores[i] >= g - kClearLead) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return scores[a] > scores[b]; });
  if (out.size() > kMaxCandidates + 1) out.resize(kMaxCandidates + 1);
  return out;
}

struct PixelPick {
  enum class Kind { Found, Tie, None };
  Kind kind = Kind::None;
  std::uint32_t at = 0;
};

// Of the candidates the fingerprint could not tell apart, the one whose pixels truly agree:
// `compare(candidate)` gives its agreement, or none when a check of its own refuses it. A
// tie with a candidate more than a few rows away (repeating content) is no answer, nor are
// more candidates than could be compared.
template <class Compare>
PixelPick pick_by_pixels(const std::vector<std::uint32_t>& candidates, Compare&& compare) {
  if (candidates.size() > kMaxCandidates) return {PixelPick::Kind::Tie};
  std::vector<std::pair<std::uint32_t, Agreement>> holding;
  for (const std::uint32_t c : candidates) {
    const std::optional<Agreement> a = compare(c);
    if (a && a->holds()) holding.emplace_back(c, *a);
  }
  if (holding.empty()) return {};
  std::size_t best = 0;
  for (std::size_t i = 1; i < holding.size(); ++i) {
    if (holding[i].second.closer_than(holding[best].second)) best = i;
  }
  const std::uint32_t at = holding[best].first;
  for (const auto& [c, a] : holding) {
    if (std::llabs(static_cast<std::int64_t>(c) - at) > kRunnerUpDistance &&
        a.as_close_as(holding[best].second)) {
      return {PixelPick::Kind::Tie};
    }
  }
  return {PixelPick::Kind::Found, at};
}

void append_rows(std::vector<std::uint8_t>& out, const RgbaView& from, std::uint32_t first,
                 std::uint32_t count) {
  if (count == 0) return;
  const std::uint8_t* begin = row_ptr(from, first);
  out.insert(out.end(), begin, begin + static_cast<std::size_t>(count) * from.width * 4);
}

// Reserves room for the largest picture a walk can make (header and footer at most a
// frame each, the body at most `max_body_rows`), so that the picture never moves while it
// grows. The memory is asked for on huge pages: a tall picture then costs a few page
// faults instead of one per 4 KiB. Without the memory the picture grows as it goes.
void reserve_picture(std::vector<std::uint8_t>& picture, std::uint32_t width,
                     std::uint32_t height, std::uint32_t max_body_rows) {
  const std::uint64_t rows = 2ull * height + max_body_rows;
  const std::uint64_t bytes = rows * width * 4;
  if (bytes > picture.max_size()) return;
  try {
    picture.reserve(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return;
  }
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(picture.data());
  const std::uintptr_t end = begin + picture.capacity();
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (first < end && end - first >= kHugePage) {
    ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(kHugePage - 1), MADV_HUGEPAGE);
  }
}

void append_signature_rows(RowSignature& out, const RowSignature& from, std::uint32_t first,
                           std::uint32_t count) {
  if (count == 0) return;
  const std::size_t n = from.cells_per_row;
  out.cells.insert(out.cells.end(), from.cells.begin() + first * n,
                   from.cells.begin() + (first + count) * n);
  out.informative.insert(out.informative.end(), from.informative.begin() + first,
                         from.informative.begin() + first + count);
  out.height += count;
}

}  // namespace

bool RgbaView::valid() const {
  return width > 0 && height > 0 &&
         pixels.size() == static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height);
}

std::string_view miss_name(OverlapMiss miss) {
  switch (miss) {
    case OverlapMiss::Unreadable:
      return "Unreadable";
    case OverlapMiss::Ambiguous:
      return "Ambiguous";
    case OverlapMiss::TooFar:
      return "TooFar";
  }
  return "Unreadable";
}

std::string_view outcome_name(PushOutcome::Kind kind) {
  switch (kind) {
    case PushOutcome::Kind::Grew:
      return "Grew";
    case PushOutcome::Kind::Same:
      return "Same";
    case PushOutcome::Kind::Lost:
      return "Lost";
    case PushOutcome::Kind::Full:
      return "Full";
  }
  return "Lost";
}

std::optional<RowSignature> row_signature(const RgbaView& image) {
  if (!image.valid()) return std::nullopt;
  RowSignature sig;
  const std::uint32_t w = image.width;
  const std::uint32_t n = std::min(w, kMaxCells);
  sig.height = image.height;
  sig.cells_per_row = n;
  sig.cells.resize(static_cast<std::size_t>(image.height) * n);
  sig.informative.assign(image.height, 0);

  std::vector<std::uint32_t> from(n), to(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto lo = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * i / n);
    const auto hi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(w) * (i + 1) / n);
    from[i] = lo;
    to[i] = std::max(hi, lo + 1);
  }
  std::vector<std::uint32_t> luma(w);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = row_ptr(image, y);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + x * 4;
      const float l = 0.299f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
                      0.114f * static_cast<float>(p[2]);
      luma[x] = static_cast<std::uint32_t>(l);
    }
    std::uint8_t* cells = sig.cells.data() + static_cast<std::size_t>(y) * n;
    std::uint8_t lo = 255, hi = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint64_t sum = 0;
      for (std::uint32_t x = from[i]; x < to[i]; ++x) sum += luma[x];
      const auto v = static_cast<std::uint8_t>(sum / (to[i] - from[i]));
      cells[i] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    bool info = hi - lo > 8;
    if (!info && y > 0) {
      const std::uint8_t* above = cells - n;
      std::uint64_t change = 0;
      for (std::uint32_t i = 0; i < n; ++i) change += std::abs(cells[i] - above[i]);
      info = change > 3ull * n;
    }
    sig.informative[y] = info ? 1 : 0;
  }
  return sig;
}

bool rows_match(const RowSignature& a, std::uint32_t row_a, const RowSignature& b,
                std::uint32_t row_b) {
  if (row_a >= a.height || row_b >= b.height) return false;
  if (a.cells_per_row != b.cells_per_row) return false;
  const std::uint32_t n = a.cells_per_row;
  if (n == 0) return true;
  const std::uint8_t* pa = a.cells.data() + static_cast<std::size_t>(row_a) * n;
  const std::uint8_t* pb = b.cells.data() + static_cast<std::size_t>(row_b) * n;
  std::uint32_t diff = 0;
  for (std::uint32_t i = 0; i < n; ++i) diff += static_cast<std::uint32_t>(std::abs(pa[i] - pb[i]));
  return diff <= 3 * n;
}

OverlapResult find_overlap(const RgbaView& earlier, const RowSignature& se, const RgbaView& later,
                           const RowSignature& sl) {
  const std::uint32_t n = later.height;
  if (earlier.height != n || earlier.width != later.width || n < kMinRows || se.height != n ||
      sl.height != n || se.cells_per_row != sl.cells_per_row) {
    return OverlapMiss::Unreadable;
  }

  // Unchanged?
  {
    std::uint32_t rows = 0, matches = 0;
    for (std::uint32_t j = 0; j < n; ++j) {
      if (!informative(sl, j)) continue;
      ++rows;
      if (rows_match(sl, j, se, j)) ++matches;
    }
    const float a = rows > 7 ? static_cast<float>(matches) / static_cast<float>(rows) : 0.0f;
    const bool identical =
        earlier.pixels.size() == later.pixels.size() &&
        std::memcmp(earlier.pixels.data(), later.pixels.data(), earlier.pixels.size()) == 0;
    // Rows that differ in a digit look alike to the fingerprint: an unchanged look is
    // confirmed pixel by pixel.
    if (identical ||
        (a >= kUnchanged && pixel_agreement(earlier, se, later, sl, 0, 0, n, n).holds())) {
      return Overlap{0, 0, 0, 1.0f};
    }
  }

  const std::uint32_t margin = std::max<std::uint32_t>(8, static_cast<std::uint32_t>(0.15 * n));
  const std::uint32_t d = n - margin;
  const std::uint32_t step = n >= 256 ? n / 256 : 1;
  std::vector<float> scores(static_cast<std::size_t>(d) + 1, 0.0f);
  std::uint32_t best = 0;
  float g = 0.0f;
  for (std::uint32_t s = 1; s <= d; ++s) {
    std::uint32_t compared = 0, matches = 0;
    for (std::uint32_t p = 0; s + p < n; p += step) {
      if (!informative(sl, p)) continue;
      ++compared;
      if (rows_match(sl, p, se, p + s)) ++matches;
    }
    const float score = ratio(matches, compared);
    scores[s] = score;
    if (score > g) {
      g = score;
      best = s;
    }
  }
  if (g <= 0.0f) {
    const bool any_e = std::any_of(se.informative.begin(), se.informative.end(),
                                   [](std::uint8_t f) { return f != 0; });
    const bool any_l = std::any_of(sl.informative.begin(), sl.informative.end(),
                                   [](std::uint8_t f) { return f != 0; });
    return any_e && any_l ? OverlapMiss::TooFar : OverlapMiss::Unreadable;
  }
  float runner_up = 0.0f;
  for (std::uint32_t s = 1; s <= d; ++s) {
    if (std::llabs(static_cast<std::int64_t>(s) - best) > kRunnerUpDistance) {
      runner_up = std::max(runner_up, scores[s]);
    }
  }

  // The overlap at shift `s`: its fixed bands, its band score and the sampled pixel check.
  const auto settle = [&](std::uint32_t s) -> OverlapResult {
    // Fixed bands at the top and the bottom.
    const auto limit = static_cast<std::uint32_t>(0.25 * n);
    std::uint32_t k = 0;
    while (k < limit && rows_match(sl, k, se, k) && !rows_match(sl, k, se, s + k)) ++k;
    std::uint32_t b = 0;
    while (b < limit && rows_match(sl, n - 1 - b, se, n - 1 - b)) ++b;
    // A band holds only rows that stayed put pixel for pixel: a line that changed a digit
    // looks fixed to the fingerprint.
    for (std::uint32_t i = 0; i < k; ++i) {
      if (!same_pixels(earlier, i, later, i)) k = i;
    }
    for (std::uint32_t i = 0; i < b; ++i) {
      if (!same_pixels(earlier, n - 1 - i, later, n - 1 - i)) b = i;
    }

    const std::uint32_t end = n - b;
    if (k >= end) return OverlapMiss::Unreadable;
    const std::uint32_t content = end - k;
    if (content < s + std::max<std::uint32_t>(8, static_cast<std::uint32_t>(0.15 * content))) {
      return OverlapMiss::TooFar;
    }

    std::uint32_t compared = 0, matches = 0;
    for (std::uint32_t i = k; i < end && i + s < end; ++i) {
      if (!informative(sl, i)) continue;
      ++compared;
      if (rows_match(sl, i, se, i + s)) ++matches;
    }
    const float t = ratio(matches, compared);
    if (t >= kBandScoreFloor && verify_overlap(earlier, later, s, k, end, end)) {
      return Overlap{s, k, b, t};
    }
    return OverlapMiss::TooFar;
  };

  // The fingerprint keeps a row to 48 cells, so rows that differ only in a digit or two
  // match it, and so may shifts a line or more away from the true one; the sampled pixel
  // check lets a digit's worth of pixels through. Every shift that scores close to the best
  // is therefore compared at full resolution, and only one whose rows truly agree stands.
  const PixelPick pick = pick_by_pixels(
      close_to_best(scores, 1, g), [&](std::uint32_t s) -> std::optional<Agreement> {
        const OverlapResult placed = settle(s);
        const auto* o = std::get_if<Overlap>(&placed);
        if (o == nullptr) return std::nullopt;
        return pixel_agreement(earlier, se, later, sl, s, o->top, n - o->bottom, n - o->bottom);
      });
  if (pick.kind == PixelPick::Kind::Found) return settle(pick.at);
  if (pick.kind == PixelPick::Kind::Tie || g - runner_up < kClearLead) {
    return OverlapMiss::Ambiguous;
  }
  const OverlapResult fingerprint_pick = settle(best);
  if (std::holds_alternative<OverlapMiss>(fingerprint_pick)) return fingerprint_pick;
  return OverlapMiss::TooFar;
}

std::optional<Overlap> overlap_between(const RgbaView& earlier, const RgbaView& later) {
  auto se = row_signature(earlier);
  auto sl = row_signature(later);
  if (!se || !sl) return std::nullopt;
  auto found = find_overlap(earlier, *se, later, *sl);
  if (const auto* o = std::get_if<Overlap>(&found)) return *o;
  return std::nullopt;
}

std::vector<std::uint8_t> transpose_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height) {
  const std::size_t need = static_cast<std::size_t>(width) * 4 * height;
  if (pixels.size() < need) return {};
  std::vector<std::uint8_t> out(need);
  const auto* src = reinterpret_cast<const std::uint8_t*>(pixels.data());
  // In tiles, so that both pictures are walked close to their rows.
  constexpr std::uint32_t kTile = 32;
  for (std::uint32_t y0 = 0; y0 < height; y0 += kTile) {
    const std::uint32_t y1 = std::min(height, y0 + kTile);
    for (std::uint32_t x0 = 0; x0 < width; x0 += kTile) {
      const std::uint32_t x1 = std::min(width, x0 + kTile);
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          // Source (column x, row y) becomes (column y, row x) of a height-wide picture.
          std::memcpy(&out[(static_cast<std::size_t>(x) * height + y) * 4],
                      &src[(static_cast<std::size_t>(y) * width + x) * 4], 4);
        }
      }
    }
  }
  return out;
}

std::optional<Stitcher> Stitcher::create(const RgbaView& first, std::uint64_t pixel_budget) {
  if (!first.valid() || first.height < kMinRows) return std::nullopt;
  auto sig = row_signature(first);
  if (!sig) return std::nullopt;
  Stitcher s;
  s.width_ = first.width;
  s.height_ = first.height;
  s.prev_.assign(first.pixels.begin(), first.pixels.end());
  s.prev_signature_ = std::move(*sig);
  s.body_signature_.cells_per_row = s.prev_signature_.cells_per_row;
  const std::uint64_t rows = pixel_budget / first.width;
  s.max_body_rows_ = rows > std::numeric_limits<std::uint32_t>::max()
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(rows);
  return s;
}

std::uint32_t Stitcher::rows() const {
  if (!started_) return height_;
  return header_rows_ + body_rows_ + footer_rows_;
}

OverlapResult Stitcher::peek(const RgbaView& frame) const {
  if (failed_ || !frame.valid() || frame.width != width_ || frame.height != height_) {
    return OverlapMiss::Unreadable;
  }
  auto sig = row_signature(frame);
  if (!sig) return OverlapMiss::Unreadable;
  return find_overlap(prev_view(), prev_signature_, frame, *sig);
}

Placement Stitcher::peek_back(const RgbaView& frame) const {
  if (failed_ || !frame.valid() || frame.width != width_ || frame.height != height_) return {};
  auto sig = row_signature(frame);
  if (!sig) return {};
  auto forward = find_overlap(prev_view(), prev_signature_, frame, *sig);
  if (const auto* o = std::get_if<Overlap>(&forward)) {
    return Placement{Placement::Kind::Forward, *o, 0};
  }
  auto backward = find_overlap(frame, *sig, prev_view(), prev_signature_);
  if (const auto* o = std::get_if<Overlap>(&backward)) {
    return Placement{Placement::Kind::Back, {}, o->shift};
  }
  if (auto back = find_back(frame, *sig)) return Placement{Placement::Kind::Back, {}, *back};
  return {};
}

std::optional<std::uint32_t> Stitcher::find_back(const RgbaView& frame,
                                                 const RowSignature& sig) const {
  if (!started_) return std::nullopt;
  const std::int64_t hr = header_rows_;
  const std::int64_t ce = static_cast<std::int64_t>(height_) - footer_rows_;
  const std::int64_t c = ce - hr;
  if (c < static_cast<std::int64_t>(kMinRows)) return std::nullopt;
  const std::int64_t m = static_cast<std::int64_t>(body_rows_) - c;
  if (m < 0 || m < hr) return std::nullopt;
  const std::int64_t candidates = m - hr + 1;
  const std::int64_t per = std::clamp<std::int64_t>(3000000 / candidates, 32, 256);
  const std::int64_t step = std::max<std::int64_t>(1, c / per);

  std::vector<float> scores(static_cast<std::size_t>(candidates), 0.0f);
  std::int64_t best = -1;
  float g = 0.0f;
  for (std::int64_t p = hr; p <= m; ++p) {
    const std::int64_t offset = p - hr;
    std::uint32_t compared = 0, matches = 0;
    for (std::int64_t r = hr; r < ce && r + offset < body_rows_; r += step) {
      if (!informative(sig, static_cast<std::uint32_t>(r))) continue;
      ++compared;
      if (rows_match(sig, static_cast<std::uint32_t>(r), body_signature_,
                     static_cast<std::uint32_t>(r + offset))) {
        ++matches;
      }
    }
    const float score = ratio(matches, compared);
    scores[static_cast<std::size_t>(p - hr)] = score;
    if (best < 0 || score > g) {
      g = score;
      best = p;
    }
  }
  if (best < 0 || g < kBandScoreFloor) return std::nullopt;
  // As in the overlap search: the body rows the fingerprint cannot tell apart are compared
  // at full resolution, and only a place whose rows truly agree stands.
  const RgbaView body = body_view();
  const auto first = static_cast<std::uint32_t>(hr), end = static_cast<std::uint32_t>(ce);
  const PixelPick pick = pick_by_pixels(
      close_to_best(scores, 0, g), [&](std::uint32_t offset) -> std::optional<Agreement> {
        if (scores[offset] < kBandScoreFloor ||
            !verify_overlap(body, frame, offset, first, end, body_rows_)) {
          return std::nullopt;
        }
        return pixel_agreement(body, body_signature_, frame, sig, offset, first, end, body_rows_);
      });
  if (pick.kind != PixelPick::Kind::Found) return std::nullopt;
  return static_cast<std::uint32_t>(m - (hr + pick.at));
}

RgbaView Stitcher::body_view() const {
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * 4;
  const std::size_t at = std::min(picture_.size(), header_rows_ * row_bytes);
  return {std::span<const std::uint8_t>(picture_).subspan(at), width_, body_rows_};
}

PushOutcome Stitcher::push(const RgbaView& frame) {
  return push_frame(frame, nullptr);
}

PushOutcome Stitcher::push(std::vector<std::uint8_t>&& frame) {
  std::vector<std::uint8_t> owned = std::move(frame);
  const RgbaView view{owned, width_, height_};
  return push_frame(view, &owned);
}

PushOutcome Stitcher::push_frame(const RgbaView& frame, std::vector<std::uint8_t>* owned) {
  using Kind = PushOutcome::Kind;
  if (failed_) return {Kind::Lost};
  if (full_) return {Kind::Full};
  if (!frame.valid() || frame.width != width_ || frame.height != height_) {
    failed_ = true;
    return {Kind::Lost};
  }
  auto sig = row_signature(frame);
  if (!sig) {
    failed_ = true;
    return {Kind::Lost};
  }
  auto found = find_overlap(prev_view(), prev_signature_, frame, *sig);
  const auto* o = std::get_if<Overlap>(&found);
  if (o == nullptr) {
    failed_ = true;
    return {Kind::Lost};
  }
  if (o->shift == 0) return {Kind::Same};

  const std::uint32_t s = o->shift;
  const std::uint32_t h = o->top;
  const std::uint32_t f = o->bottom;
  const std::uint32_t g = height_ - f;
  if (!started_) {
    const RgbaView prev = prev_view();
    reserve_picture(picture_, width_, height_, max_body_rows_);
    picture_.clear();
    append_rows(picture_, prev, 0, h);
    append_rows(picture_, prev, h, g - h);
    body_signature_ = RowSignature{};
    body_signature_.cells_per_row = prev_signature_.cells_per_row;
    append_signature_rows(body_signature_, prev_signature_, h, g - h);
    header_rows_ = h;
    body_rows_ = g - h;
    last_content_end_ = g;
    sticky_top_ = h;
    sticky_bottom_ = f;
    started_ = true;
    segments_.push_back(Segment{0, 0, g, 0});
  } else {
    sticky_top_ = std::min(sticky_top_, h);
    sticky_bottom_ = std::min(sticky_bottom_, f);
  }

  std::uint32_t start = last_content_end_ > s ? last_content_end_ - s : 0;
  start = std::max(start, h);
  start = std::min(start, g);
  std::uint32_t r = g - start;
  const std::uint32_t remaining = max_body_rows_ > body_rows_ ? max_body_rows_ - body_rows_ : 0;
  bool filled = false;
  if (r >= remaining) {
    full_ = true;
    filled = true;
    r = remaining;
  }
  if (r > 0) segments_.push_back(Segment{tiles_, start, r, header_rows_ + body_rows_});
  append_rows(picture_, frame, start, r);
  append_signature_rows(body_signature_, *sig, start, r);
  body_rows_ += r;
  last_content_end_ = g;
  footer_rows_ = f;
  if (owned != nullptr) {
    prev_.swap(*owned);
  } else {
    prev_.assign(frame.pixels.begin(), frame.pixels.end());  // same size: no new memory
  }
  prev_signature_ = std::move(*sig);
  tiles_ += 1;
  if (filled) return {Kind::Full};
  return {Kind::Grew, s, r};
}

StitchedImage Stitcher::finish() && {
  StitchedImage out;
  out.width = width_;
  out.tiles = tiles_;
  out.failed = failed_;
  out.full = full_;
  if (!started_) {
    out.pixels = std::move(prev_);
    out.height = height_;
    out.segments.push_back(Segment{0, 0, height_, 0});
    out.tiles = 1;
    return out;
  }
  out.segments = std::move(segments_);
  const std::uint32_t dest = header_rows_ + body_rows_;
  if (footer_rows_ > 0) {
    Segment footer{tiles_ - 1, height_ - footer_rows_, footer_rows_, dest};
    if (!out.segments.empty()) {
      Segment& last = out.segments.back();
      if (last.tile == footer.tile && last.source_row + last.rows == footer.source_row &&
          last.dest_row + last.rows == footer.dest_row) {
        last.rows += footer.rows;
      } else {
        out.segments.push_back(footer);
      }
    } else {
      out.segments.push_back(footer);
    }
  }
  // The header and body rows are in place already: only the footer is added.
  append_rows(picture_, prev_view(), height_ - footer_rows_, footer_rows_);
  out.pixels = std::move(picture_);
  out.height = dest + footer_rows_;
  out.sticky_top = sticky_top_;
  out.sticky_bottom = sticky_bottom_;
  return out;
}

}  // namespace orvane::stitch
