#include "platform/screen/linux/row_spans.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::platform::x11 {
namespace {

using Spans = std::vector<RowSpans::Span>;

RowSpans of(const Spans& added) {
  RowSpans r;
  for (const auto& [first, end] : added) r.add(first, end);
  return r;
}

TEST(RowSpans, SpansAddedMergeWhereTheyMeetOrOverlap) {
  struct Case {
    Spans added;
    Spans held;
  };
  const Case cases[] = {
      {{}, {}},
      {{{5, 5}, {7, 3}}, {}},                                  // empty and reversed
      {{{10, 20}}, {{10, 20}}},                                // one
      {{{30, 40}, {10, 20}}, {{10, 20}, {30, 40}}},            // kept in order
      {{{10, 20}, {20, 30}}, {{10, 30}}},                      // touching
      {{{10, 20}, {15, 40}, {50, 60}}, {{10, 40}, {50, 60}}},  // overlapping
      {{{10, 20}, {30, 40}, {50, 60}, {15, 55}}, {{10, 60}}},  // one across many
      {{{10, 20}, {30, 40}, {0, 5}}, {{0, 5}, {10, 20}, {30, 40}}},
      {{{10, 20}, {12, 14}}, {{10, 20}}},  // inside
  };
  for (const auto& c : cases) {
    const RowSpans r = of(c.added);
    EXPECT_EQ(r.spans(), c.held);
    int rows = 0;
    for (const auto& [first, end] : c.held) rows += end - first;
    EXPECT_EQ(r.rows(), rows);
    EXPECT_EQ(r.empty(), c.held.empty());
  }
}

TEST(RowSpans, BridgingClosesOnlyTheSmallGaps) {
  const RowSpans r = of({{0, 10}, {14, 20}, {60, 70}, {86, 90}});
  EXPECT_EQ(r.bridged(4), (Spans{{0, 20}, {60, 70}, {86, 90}}));
  EXPECT_EQ(r.bridged(16), (Spans{{0, 20}, {60, 90}}));
  EXPECT_EQ(r.bridged(0), r.spans());

  RowSpans more = of({{0, 10}});
  more.add(of({{5, 30}, {40, 50}}));
  EXPECT_EQ(more.spans(), (Spans{{0, 30}, {40, 50}}));
  more.clear();
  EXPECT_TRUE(more.empty());
}

}  // namespace
}  // namespace orvane::platform::x11
