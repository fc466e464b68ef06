#include "stitch/stitch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvane::stitch {
namespace {

using Pixels = std::vector<std::uint8_t>;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A row of a made-up document: blocks of 8 pixels, each of a colour drawn from the row,
// the block and a seed, so that no two rows look alike.
void paint_row(std::uint8_t* out, std::uint32_t width, std::uint64_t row, std::uint64_t seed) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint64_t h = mix(seed * 0x1000003ull + row * 4099 + x / 8);
    out[x * 4 + 0] = static_cast<std::uint8_t>(h);
    out[x * 4 + 1] = static_cast<std::uint8_t>(h >> 8);
    out[x * 4 + 2] = static_cast<std::uint8_t>(h >> 16);
    out[x * 4 + 3] = 255;
  }
}

// A document seen through an area of `rows` rows: `header` fixed rows at the top,
// `footer` fixed rows at the bottom and the document's rows from `offset` between them.
struct Page {
  std::uint32_t width = 64;
  std::uint32_t rows = 120;
  std::uint32_t header = 0;
  std::uint32_t footer = 0;
  // The document row of content row y (identity, or a repeating pattern).
  std::function<std::uint64_t(std::uint64_t)> doc_row = [](std::uint64_t y) { return y; };

  std::uint32_t content() const { return rows - header - footer; }
  Pixels frame(std::uint32_t offset) const {
    Pixels p(static_cast<std::size_t>(width) * 4 * rows);
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::uint8_t* out = p.data() + static_cast<std::size_t>(y) * width * 4;
      if (y < header) {
        paint_row(out, width, y, 7);
      } else if (y >= rows - footer) {
        paint_row(out, width, y, 9);
      } else {
        paint_row(out, width, doc_row(offset + y - header), 1);
      }
    }
    return p;
  }
  // What a walk from offset 0 to `last` should give: header, content rows, footer.
  Pixels expected(std::uint32_t last) const {
    const std::uint32_t body = last + content();
    Pixels p(static_cast<std::size_t>(width) * 4 * (header + body + footer));
    for (std::uint32_t y = 0; y < header + body + footer; ++y) {
      std::uint8_t* out = p.data() + static_cast<std::size_t>(y) * width * 4;
      if (y < header) {
        paint_row(out, width, y, 7);
      } else if (y >= header + body) {
        paint_row(out, width, rows - footer + (y - header - body), 9);
      } else {
        paint_row(out, width, doc_row(y - header), 1);
      }
    }
    return p;
  }
  RgbaView view(const Pixels& p) const { return {p, width, rows}; }
};

// Lines of text as a terminal shows them: glyphs of a 3 x 5 font, each pixel row drawn twice,
// black on white, 16 rows to a line. Glyphs are 3 pixels wide in a 320-pixel row, so two
// lines that differ in one digit differ by at most 3 pixels per row: their fingerprints match
// and the sampled pixel check lets them through.
constexpr std::uint32_t kLineRows = 16;

std::array<std::uint8_t, 5> glyph(char c) {
  switch (c) {
    case '0': return {7, 5, 5, 5, 7};
    case '1': return {2, 6, 2, 2, 7};
    case '2': return {7, 1, 7, 4, 7};
    case '3': return {7, 1, 7, 1, 7};
    case '4': return {5, 5, 7, 1, 1};
    case '5': return {7, 4, 7, 1, 7};
    case '6': return {7, 4, 7, 5, 7};
    case '7': return {7, 1, 1, 1, 1};
    case '8': return {7, 5, 7, 5, 7};
    case '9': return {7, 5, 7, 1, 7};
    case 'L': return {4, 4, 4, 4, 7};
    case 'i': return {2, 0, 2, 2, 2};
    case 'n': return {0, 6, 5, 5, 5};
    case 'e': return {2, 5, 7, 4, 3};
    case 'o': return {0, 2, 5, 5, 2};
    case 'f': return {3, 2, 7, 2, 2};
    default: return {0, 0, 0, 0, 0};
  }
}

struct TextPage {
  std::uint32_t width = 320;
  std::uint32_t rows = 240;  // 15 lines
  std::uint32_t lines = 200;
  // The text of line `k` (0 = the first).
  std::function<std::string(std::uint32_t)> text = [](std::uint32_t k) {
    return "Line " + std::to_string(k + 1) + " of 200";
  };

  void paint(std::uint8_t* out, std::uint32_t doc_row) const {
    std::fill(out, out + static_cast<std::size_t>(width) * 4, std::uint8_t{255});
    const std::uint32_t k = doc_row / kLineRows, y = doc_row % kLineRows;
    if (k >= lines || y < 3 || y >= 13) return;
    const std::string t = text(k);
    for (std::size_t i = 0; i < t.size(); ++i) {
      const std::uint8_t bits = glyph(t[i])[(y - 3) / 2];
      for (std::uint32_t b = 0; b < 3; ++b) {
        const std::uint32_t x = 8 + static_cast<std::uint32_t>(i) * 4 + b;
        if ((bits >> (2 - b) & 1) != 0 && x < width) std::fill_n(out + x * 4, 3, std::uint8_t{0});
      }
    }
  }
  Pixels frame(std::uint32_t offset) const {
    Pixels p(static_cast<std::size_t>(width) * 4 * rows);
    for (std::uint32_t y = 0; y < rows; ++y) {
      paint(p.data() + static_cast<std::size_t>(y) * width * 4, offset + y);
    }
    return p;
  }
  Pixels expected(std::uint32_t last) const {
    Pixels p(static_cast<std::size_t>(width) * 4 * (last + rows));
    for (std::uint32_t y = 0; y < last + rows; ++y) {
      paint(p.data() + static_cast<std::size_t>(y) * width * 4, y);
    }
    return p;
  }
  RgbaView view(const Pixels& p) const { return {p, width, rows}; }
};

Pixels uniform(std::uint32_t width, std::uint32_t rows, std::uint8_t v) {
  Pixels p(static_cast<std::size_t>(width) * 4 * rows, v);
  for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 255;
  return p;
}

// Pixels of `rows` rows from `first` of a picture `width` wide.
Pixels rows_of(const Pixels& p, std::uint32_t width, std::uint32_t first, std::uint32_t rows) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  return Pixels(p.begin() + first * row, p.begin() + (first + rows) * row);
}

TEST(RowSignatureTest, CellsAreMeanLumaOfTheirColumnsAndFlagRowsWithDetail) {
  // Three pixels wide: three cells of one pixel each.
  Pixels p = uniform(3, 3, 0);
  auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* px = &p[(y * 3 + x) * 4];
    px[0] = r, px[1] = g, px[2] = b;
  };
  set(0, 0, 255, 0, 0);                                            // luma 76
  set(1, 0, 0, 255, 0);                                            // 149
  set(2, 0, 0, 0, 255);                                            // 29
  for (std::uint32_t x = 0; x < 3; ++x) set(x, 1, 100, 100, 100);  // flat
  for (std::uint32_t x = 0; x < 3; ++x) set(x, 2, 102, 102, 102);  // flat, 2 above the last
  auto sig = row_signature({p, 3, 3});
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->cells_per_row, 3u);
  EXPECT_EQ((std::vector<std::uint8_t>(sig->cells.begin(), sig->cells.begin() + 3)),
            (std::vector<std::uint8_t>{76, 149, 29}));
  EXPECT_EQ(sig->cells[3], 100);
  // Row 1 is flat but far from row 0; row 2 is flat and only 6 in all from row 1.
  EXPECT_EQ(sig->informative, (std::vector<std::uint8_t>{1, 1, 0}));

  // Wide pictures have 48 cells; blank ones no informative row.
  Pixels wide = uniform(1000, 2, 50);
  auto ws = row_signature({wide, 1000, 2});
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->cells_per_row, 48u);
  EXPECT_EQ(ws->informative, (std::vector<std::uint8_t>{0, 0}));

  // Invalid pictures have none.
  EXPECT_FALSE(row_signature({wide, 1000, 3}));
  EXPECT_FALSE(row_signature({wide, 0, 2}));
}

TEST(RowsMatchTest, ToleratesSmallDifferencesOnly) {
  Page page{.width = 48, .rows = 40};
  Pixels a = page.frame(0);
  Pixels b = a;
  for (std::size_t i = 0; i < 48 * 4; i += 4) b[i + 1] = static_cast<std::uint8_t>(b[i + 1] ^ 1);
  auto sa = row_signature(page.view(a));
  auto sb = row_signature(page.view(b));
  ASSERT_TRUE(sa && sb);
  EXPECT_TRUE(rows_match(*sa, 0, *sb, 0));
  EXPECT_FALSE(rows_match(*sa, 0, *sb, 1));
  EXPECT_FALSE(rows_match(*sa, 40, *sb, 0));
}

TEST(FindOverlapTest, FindsTheShiftTheContentMoved) {
  Page page{.width = 96, .rows = 200};
  const Pixels first = page.frame(0);
  auto s0 = row_signature(page.view(first));
  for (std::uint32_t shift : {1u, 9u, 64u, 150u}) {
    SCOPED_TRACE(shift);
    const Pixels later = page.frame(shift);
    auto s1 = row_signature(page.view(later));
    auto found = find_overlap(page.view(first), *s0, page.view(later), *s1);
    ASSERT_TRUE(std::holds_alternative<Overlap>(found)) << miss_name(std::get<OverlapMiss>(found));
    const auto& o = std::get<Overlap>(found);
    EXPECT_EQ(o.shift, shift);
    EXPECT_EQ(o.top, 0u);
    EXPECT_FLOAT_EQ(o.score, 1.0f);
  }
  // A shift past the margin (more than 85 % of the rows) is out of reach.
  const Pixels far = page.frame(180);
  auto sf = row_signature(page.view(far));
  EXPECT_EQ(std::get<OverlapMiss>(find_overlap(page.view(first), *s0, page.view(far), *sf)),
            OverlapMiss::TooFar);
  // Identical frames: shift 0, score 1.
  EXPECT_EQ(overlap_between(page.view(first), page.view(first)), (Overlap{0, 0, 0, 1.0f}));
}

TEST(FindOverlapTest, NamesWhyNoShiftWasFound) {
  Page page{.width = 64, .rows = 100};
  const Pixels a = page.frame(0);
  const Pixels blank = uniform(64, 100, 200);
  Page other = page;
  other.doc_row = [](std::uint64_t y) { return y + 1'000'000; };
  const Pixels unrelated = other.frame(0);
  // Stripes that repeat every 20 rows: shifts 20 apart explain the move equally well.
  Page stripes = page;
  stripes.doc_row = [](std::uint64_t y) { return y % 20; };
  const Pixels s_first = stripes.frame(0), s_later = stripes.frame(30);
  const Pixels small = Page{.width = 64, .rows = 31}.frame(0);
  struct Case {
    const char* name;
    RgbaView earlier, later;
    OverlapMiss miss;
  };
  const Case cases[] = {
      {"blank", {blank, 64, 100}, {blank, 64, 100}, OverlapMiss::Unreadable},
      {"short", {small, 64, 31}, {small, 64, 31}, OverlapMiss::Unreadable},
      {"other size", page.view(a), {small, 64, 31}, OverlapMiss::Unreadable},
      {"unrelated", page.view(a), page.view(unrelated), OverlapMiss::TooFar},
      {"stripes", page.view(s_first), page.view(s_later), OverlapMiss::Ambiguous},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two identical blank frames are the same frame; the pixel test says shift 0.
    if (std::string_view(c.name) == "blank") {
      EXPECT_EQ(overlap_between(c.earlier, c.later), (Overlap{0, 0, 0, 1.0f}));
      const Pixels blank2 = uniform(64, 100, 201);
      auto se = row_signature(c.earlier);
      auto sl = row_signature({blank2, 64, 100});
      auto found = find_overlap(c.earlier, *se, {blank2, 64, 100}, *sl);
      ASSERT_TRUE(std::holds_alternative<OverlapMiss>(found));
      EXPECT_EQ(std::get<OverlapMiss>(found), c.miss);
      continue;
    }
    auto se = row_signature(c.earlier);
    auto sl = row_signature(c.later);
    ASSERT_TRUE(se && sl);
    auto found = find_overlap(c.earlier, *se, c.later, *sl);
    ASSERT_TRUE(std::holds_alternative<OverlapMiss>(found));
    EXPECT_EQ(std::get<OverlapMiss>(found), c.miss);
  }
}

TEST(FindOverlapTest, PixelCheckRefusesAShiftTheCellsAgreeOn) {
  // Cells of two pixels: brightening one pixel of each pair by 20 and darkening the other
  // by 20 keeps every cell's mean, so the coarse search accepts the shift, but every pixel
  // is off by more than 8 and the pixel check refuses it.
  Page page{.width = 96, .rows = 120};
  auto tame = [](Pixels p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i % 4 != 3) p[i] = static_cast<std::uint8_t>(40 + p[i] % 176);
    }
    return p;
  };
  const Pixels a = tame(page.frame(0));
  const Pixels b_clean = tame(page.frame(40));
  Pixels b = b_clean;
  for (std::size_t px = 0; px < b.size() / 4; ++px) {
    for (int c = 0; c < 3; ++c) {
      b[px * 4 + c] = static_cast<std::uint8_t>(b[px * 4 + c] + (px % 2 == 0 ? 20 : -20));
    }
  }
  auto sa = row_signature(page.view(a));
  auto sc = row_signature(page.view(b_clean));
  auto sb = row_signature(page.view(b));
  ASSERT_TRUE(sa && sb && sc);
  auto clean = find_overlap(page.view(a), *sa, page.view(b_clean), *sc);
  ASSERT_TRUE(std::holds_alternative<Overlap>(clean));
  EXPECT_EQ(std::get<Overlap>(clean).shift, 40u);
  auto found = find_overlap(page.view(a), *sa, page.view(b), *sb);
  ASSERT_TRUE(std::holds_alternative<OverlapMiss>(found));
  EXPECT_EQ(std::get<OverlapMiss>(found), OverlapMiss::TooFar);
}

// Walks a page through the given offsets and checks the picture row by row.
void walk_and_check(const Page& page, const std::vector<std::uint32_t>& offsets) {
  const Pixels first = page.frame(0);
  auto s = Stitcher::create(page.view(first), 24'000'000);
  ASSERT_TRUE(s);
  std::vector<Pixels> tiles{first};
  std::uint32_t last = 0;
  for (std::uint32_t offset : offsets) {
    SCOPED_TRACE(offset);
    const Pixels f = page.frame(offset);
    auto outcome = s->push(page.view(f));
    ASSERT_EQ(outcome.kind, PushOutcome::Kind::Grew) << outcome_name(outcome.kind);
    EXPECT_EQ(outcome.shift, offset - last);
    EXPECT_EQ(outcome.rows, offset - last);
    EXPECT_EQ(s->rows(), page.header + offset + page.content() + page.footer);
    last = offset;
    tiles.push_back(f);
  }
  EXPECT_EQ(s->tiles(), offsets.size() + 1);
  StitchedImage out = std::move(*s).finish();
  const Pixels want = page.expected(last);
  ASSERT_EQ(out.height, want.size() / (page.width * 4));
  EXPECT_EQ(out.width, page.width);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    ASSERT_EQ(rows_of(out.pixels, page.width, y, 1), rows_of(want, page.width, y, 1))
        << "row " << y;
  }
  EXPECT_EQ(out.sticky_top, page.header);
  EXPECT_EQ(out.sticky_bottom, page.footer);
  EXPECT_FALSE(out.failed);
  EXPECT_FALSE(out.full);
  // The segments tile the picture, each band copied from the frame it names.
  std::uint32_t next = 0;
  for (const Segment& seg : out.segments) {
    EXPECT_EQ(seg.dest_row, next);
    ASSERT_LT(seg.tile, tiles.size());
    EXPECT_EQ(rows_of(out.pixels, page.width, seg.dest_row, seg.rows),
              rows_of(tiles[seg.tile], page.width, seg.source_row, seg.rows));
    next += seg.rows;
  }
  EXPECT_EQ(next, out.height);
}

TEST(StitcherTest, JoinsAWalkDownAPlainPage) {
  walk_and_check(Page{.width = 80, .rows = 150}, {40, 90, 91, 200, 300});
}

// Offsets from `first` to `last` rows, `step` apart.
std::vector<std::uint32_t> offsets_every(std::uint32_t step, std::uint32_t last,
                                         std::uint32_t first) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t o = first; o <= last; o += step) out.push_back(o);
  return out;
}

// Walks lines of text through the given offsets: every frame joins at the rows it moved and
// the picture holds every line once, in order. (Blank or repeated lines at a frame's edges
// may be taken for a fixed band, which moves where a frame's new rows begin, not what the
// picture holds.)
void walk_text(const TextPage& page, const std::vector<std::uint32_t>& offsets) {
  const Pixels first = page.frame(0);
  auto s = Stitcher::create(page.view(first), 24'000'000);
  ASSERT_TRUE(s);
  std::uint32_t last = 0;
  for (std::uint32_t offset : offsets) {
    const Pixels f = page.frame(offset);
    const auto outcome = s->push(page.view(f));
    ASSERT_EQ(outcome.kind, PushOutcome::Kind::Grew)
        << outcome_name(outcome.kind) << " at row " << offset;
    ASSERT_EQ(outcome.shift, offset - last) << "at row " << offset;
    last = offset;
  }
  const StitchedImage out = std::move(*s).finish();
  EXPECT_FALSE(out.failed);
  const Pixels want = page.expected(last);
  ASSERT_EQ(out.height, want.size() / (page.width * 4));
  for (std::uint32_t y = 0; y < out.height; ++y) {
    ASSERT_EQ(rows_of(out.pixels, page.width, y, 1), rows_of(want, page.width, y, 1))
        << "row " << y;
  }
}

TEST(StitcherTest, JoinsLinesOfTextThatDifferOnlyInTheirNumbers) {
  const auto numbered = [](std::uint32_t k) {
    return "Line " + std::to_string(k + 1) + " of 200";
  };
  struct Case {
    const char* name;
    std::function<std::string(std::uint32_t)> text;
    std::uint32_t step;  // rows scrolled between frames
  };
  const Case cases[] = {
      // Five lines a notch, as a terminal scrolls: neighbouring shifts a line apart look as
      // good to the fingerprint as the true one.
      {"numbered lines, five at a time", numbered, 5 * kLineRows},
      // Ten lines on: "Line 27" over "Line 37" looks unchanged to the fingerprint.
      {"numbered lines, ten at a time", numbered, 10 * kLineRows},
      // Scrolled by pixels, not lines.
      {"numbered lines, 45 rows at a time", numbered, 45},
      // Three lines in four say the same; only the fourth carries its number.
      {"repeated lines",
       [&](std::uint32_t k) { return k % 4 == 0 ? numbered(k) : std::string("Line 7 of 200"); },
       5 * kLineRows},
      // Numbered lines in threes between runs of three blank lines.
      {"blank runs", [&](std::uint32_t k) { return k % 6 < 3 ? numbered(k) : std::string(); },
       4 * kLineRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextPage page{.text = c.text};
    walk_text(page, offsets_every(c.step, 200 * kLineRows - page.rows, c.step));
  }
}

// Numbered lines seen through an area that holds the view's scroll bar at its right edge: the
// bar's thumb moves by its own distance, and every frame still joins at the rows the text
// moved, at steps of whole lines and of rows alike.
TEST(StitcherTest, JoinsTextWhoseAreaHoldsAMovingScrollBarThumb) {
  const TextPage page{.width = 640, .rows = 520};
  const std::uint32_t document = 200 * kLineRows;
  const auto framed = [&](std::uint32_t offset) {
    Pixels f = page.frame(offset);
    // A bar 8 pixels wide, 4 in from the edge; the thumb a fifth of its height.
    const std::uint32_t thumb = page.rows / 5;
    const std::uint32_t top = offset * (page.rows - thumb) / (document - page.rows);
    for (std::uint32_t y = 0; y < page.rows; ++y) {
      const std::uint8_t v = y >= top && y < top + thumb ? 90 : 220;
      for (std::uint32_t x = page.width - 12; x < page.width - 4; ++x) {
        std::fill_n(f.data() + (static_cast<std::size_t>(y) * page.width + x) * 4, 3, v);
      }
    }
    return f;
  };
  for (const std::uint32_t step : {4 * kLineRows, 65u, 193u}) {
    SCOPED_TRACE(step);
    const Pixels first = framed(0);
    auto s = Stitcher::create(page.view(first), 24'000'000);
    ASSERT_TRUE(s);
    std::uint32_t last = 0;
    for (std::uint32_t offset = step; offset + page.rows <= document; offset += step) {
      const Pixels f = framed(offset);
      const auto outcome = s->push(page.view(f));
      ASSERT_EQ(outcome.kind, PushOutcome::Kind::Grew)
          << outcome_name(outcome.kind) << " at row " << offset;
      ASSERT_EQ(outcome.shift, offset - last) << "at row " << offset;
      last = offset;
    }
  }
}

TEST(StitcherTest, AFramePastReachIsRefusedNotJoinedWhereItsDigitsLookAlike) {
  // Lines 38 to 52, then lines 97 to 111: "Line 97" to "Line 99" over "Line 50" to
  // "Line 52" differ by at most 3 pixels a row, so a shift of twelve lines looks right to
  // the fingerprint and to the sampled pixel check, and joining there would drop lines 53
  // to 96.
  const TextPage page;
  const Pixels first = page.frame(37 * kLineRows), far = page.frame(96 * kLineRows);
  auto s = Stitcher::create(page.view(first), 24'000'000);
  ASSERT_TRUE(s);
  const auto found = s->peek(page.view(far));
  ASSERT_TRUE(std::holds_alternative<OverlapMiss>(found))
      << "joined at shift " << std::get<Overlap>(found).shift;
  EXPECT_EQ(s->peek_back(page.view(far)).kind, Placement::Kind::Unknown);
  EXPECT_EQ(s->push(page.view(far)).kind, PushOutcome::Kind::Lost);
  const StitchedImage out = std::move(*s).finish();
  EXPECT_EQ(out.pixels, first);

  // Lines that repeat remain ambiguous: "Line 1" to "Line 3" over and over, one line on, is
  // explained as well by four lines on.
  const TextPage same{.text = [](std::uint32_t k) {
    return "Line " + std::to_string(k % 3 + 1) + " of 200";
  }};
  const Pixels a = same.frame(0), b = same.frame(kLineRows);
  EXPECT_FALSE(overlap_between(same.view(a), same.view(b)));
  auto sa = row_signature(same.view(a)), sb = row_signature(same.view(b));
  const auto repeated = find_overlap(same.view(a), *sa, same.view(b), *sb);
  ASSERT_TRUE(std::holds_alternative<OverlapMiss>(repeated));
  EXPECT_EQ(std::get<OverlapMiss>(repeated), OverlapMiss::Ambiguous);
}

TEST(StitcherTest, PlacesATextFrameBackWhereItsLinesAre) {
  const TextPage page;
  const Pixels f0 = page.frame(0);
  auto s = Stitcher::create(page.view(f0), 24'000'000);
  ASSERT_TRUE(s);
  for (std::uint32_t off : offsets_every(5 * kLineRows, 100 * kLineRows, 5 * kLineRows)) {
    const Pixels f = page.frame(off);
    ASSERT_EQ(s->push(page.view(f)).kind, PushOutcome::Kind::Grew) << off;
  }
  // The last frame shows lines 101 to 115; these show lines 81 to 95 and 31 to 45.
  struct Case {
    std::uint32_t line;
    std::uint32_t back;
  };
  for (const Case c : {Case{80, 20 * kLineRows}, Case{30, 70 * kLineRows}}) {
    SCOPED_TRACE(c.line);
    const Pixels f = page.frame(c.line * kLineRows);
    const Placement place = s->peek_back(page.view(f));
    EXPECT_EQ(place.kind, Placement::Kind::Back);
    EXPECT_EQ(place.back, c.back);
  }
}

TEST(StitcherTest, KeepsAStickyHeaderAndFooterOnce) {
  walk_and_check(Page{.width = 80, .rows = 160, .header = 24, .footer = 12}, {50, 100, 160, 170});
}

TEST(StitcherTest, StickyTopIsTheSmallestHeaderSeen) {
  // The header shrinks from 30 rows to 10 after the first join (a collapsing bar).
  Page tall{.width = 64, .rows = 150, .header = 30};
  Page low{.width = 64, .rows = 150, .header = 10};
  const Pixels f0 = tall.frame(0), f1 = tall.frame(40);
  // The low-header frame shows the document rows from 60 + 20 below its shorter header.
  Page low_doc = low;
  low_doc.doc_row = [](std::uint64_t y) { return y; };
  Pixels f2 = low.frame(100 - 20);
  // Keep the first 10 header rows identical to the tall header's first 10.
  auto s = Stitcher::create(tall.view(f0), 24'000'000);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->push(tall.view(f1)).kind, PushOutcome::Kind::Grew);
  EXPECT_EQ(s->sticky_top(), 30u);
  auto third = s->push(low.view(f2));
  ASSERT_EQ(third.kind, PushOutcome::Kind::Grew) << outcome_name(third.kind);
  EXPECT_EQ(s->sticky_top(), 10u);
  EXPECT_EQ(s->header_rows(), 30u);
  auto out = std::move(*s).finish();
  EXPECT_EQ(out.sticky_top, 10u);
  // The header is stored once, from the first frame.
  EXPECT_EQ(rows_of(out.pixels, 64, 0, 30), rows_of(f0, 64, 0, 30));
}

TEST(StitcherTest, SameLostAndFullAnswers) {
  Page page{.width = 40, .rows = 100};
  const Pixels f0 = page.frame(0);
  {
    auto s = Stitcher::create(page.view(f0), 24'000'000);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->push(page.view(f0)).kind, PushOutcome::Kind::Same);
    EXPECT_EQ(s->tiles(), 1u);
    EXPECT_FALSE(s->started());
    // Another size fails the stitcher; everything after answers Lost.
    const Pixels other = Page{.width = 40, .rows = 90}.frame(0);
    EXPECT_EQ(s->push({other, 40, 90}).kind, PushOutcome::Kind::Lost);
    const Pixels f1 = page.frame(30);
    EXPECT_EQ(s->push(page.view(f1)).kind, PushOutcome::Kind::Lost);
    EXPECT_TRUE(std::holds_alternative<OverlapMiss>(s->peek(page.view(f1))));
    auto out = std::move(*s).finish();
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.height, 100u);
    EXPECT_EQ(out.pixels, f0);
    EXPECT_EQ(out.segments, (std::vector<Segment>{{0, 0, 100, 0}}));
    EXPECT_EQ(out.tiles, 1u);
  }
  {
    // Budget of 150 rows of 40 pixels: the first join takes 100 body rows, the second
    // 30 more, the third only 20 of its 30 and reports Full.
    auto s = Stitcher::create(page.view(f0), 150 * 40);
    ASSERT_TRUE(s);
    const Pixels f1 = page.frame(30), f2 = page.frame(60), f3 = page.frame(90);
    auto a = s->push(page.view(f1));
    EXPECT_EQ(a.kind, PushOutcome::Kind::Grew);
    auto b = s->push(page.view(f2));
    EXPECT_EQ(b.kind, PushOutcome::Kind::Full);
    EXPECT_EQ(s->body_rows(), 150u);
    EXPECT_EQ(s->push(page.view(f3)).kind, PushOutcome::Kind::Full);
    auto out = std::move(*s).finish();
    EXPECT_TRUE(out.full);
    EXPECT_EQ(out.height, 150u);
    EXPECT_EQ(out.pixels, rows_of(page.expected(60), 40, 0, 150));
    EXPECT_EQ(out.tiles, 3u);
  }
  // Too short to start.
  const Pixels small = Page{.width = 40, .rows = 31}.frame(0);
  EXPECT_FALSE(Stitcher::create({small, 40, 31}, 24'000'000));
}

TEST(StitcherTest, PlacesFramesForwardBackAndInsideThePicture) {
  Page page{.width = 64, .rows = 100};
  const Pixels f0 = page.frame(0);
  auto s = Stitcher::create(page.view(f0), 24'000'000);
  ASSERT_TRUE(s);
  for (std::uint32_t off : {60u, 120u, 180u, 240u}) {
    const Pixels f = page.frame(off);
    ASSERT_EQ(s->push(page.view(f)).kind, PushOutcome::Kind::Grew);
  }
  // Last accepted frame shows rows 240..340.
  const Pixels ahead = page.frame(270), behind = page.frame(215), deep = page.frame(70);
  Page other = page;
  other.doc_row = [](std::uint64_t y) { return y + 5'000'000; };
  const Pixels lost = other.frame(0);

  auto fwd = s->peek_back(page.view(ahead));
  EXPECT_EQ(fwd.kind, Placement::Kind::Forward);
  EXPECT_EQ(fwd.overlap.shift, 30u);
  auto back = s->peek_back(page.view(behind));
  EXPECT_EQ(back.kind, Placement::Kind::Back);
  EXPECT_EQ(back.back, 25u);
  auto far = s->peek_back(page.view(deep));
  EXPECT_EQ(far.kind, Placement::Kind::Back);
  EXPECT_EQ(far.back, 170u);
  EXPECT_EQ(s->peek_back(page.view(lost)).kind, Placement::Kind::Unknown);
  // Peeking changed nothing.
  EXPECT_EQ(s->tiles(), 5u);
  EXPECT_EQ(s->rows(), 340u);
}

TEST(TransposeTest, TurnsAPictureOnItsDiagonal) {
  // 3 wide, 2 tall; pixel value = 10 × row + column in every channel.
  Pixels p(3 * 2 * 4);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      for (int c = 0; c < 4; ++c) p[(y * 3 + x) * 4 + c] = static_cast<std::uint8_t>(10 * y + x);
    }
  }
  Pixels t = transpose_rgba(p, 3, 2);
  ASSERT_EQ(t.size(), p.size());
  // 2 wide, 3 tall: pixel (column r, row c) = source (column c, row r).
  for (std::uint32_t row = 0; row < 3; ++row) {
    for (std::uint32_t col = 0; col < 2; ++col) {
      EXPECT_EQ(t[(row * 2 + col) * 4], 10 * col + row);
    }
  }
  const Pixels big = Page{.width = 70, .rows = 45}.frame(3);
  EXPECT_EQ(transpose_rgba(transpose_rgba(big, 70, 45), 45, 70), big);
  EXPECT_TRUE(transpose_rgba(std::span(p).first(23), 3, 2).empty());
}

TEST(TransposeTest, AWideWalkStitchesThroughTurnedFrames) {
  // A document walked to the right (a tall page turned on its side): each 120 x 90 frame
  // is turned before stitching and the picture is turned back.
  Page page{.width = 90, .rows = 120};
  auto wide = [&](std::uint32_t off) { return transpose_rgba(page.frame(off), 90, 120); };
  const Pixels t0 = transpose_rgba(wide(0), 120, 90);
  auto s = Stitcher::create({t0, 90, 120}, 24'000'000);
  ASSERT_TRUE(s);
  for (std::uint32_t off : {30u, 60u}) {
    const Pixels t = transpose_rgba(wide(off), 120, 90);
    ASSERT_EQ(s->push({t, 90, 120}).kind, PushOutcome::Kind::Grew);
  }
  auto out = std::move(*s).finish();
  ASSERT_EQ(out.width, 90u);
  ASSERT_EQ(out.height, 180u);
  EXPECT_EQ(transpose_rgba(out.pixels, out.width, out.height),
            transpose_rgba(page.expected(60), 90, 180));
}

}  // namespace
}  // namespace orvane::stitch
