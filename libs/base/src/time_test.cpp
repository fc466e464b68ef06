#include "orvane/base/time.hpp"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {
using namespace std::chrono;

SystemTime at(std::int64_t secs, std::int64_t nanos) {
  return SystemTime(duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(Rfc3339, FractionOnlyWhenNotZeroWithTrailingZerosDropped) {
  // 2025-03-04T05:06:07Z
  const std::int64_t base = 1741064767;
  EXPECT_EQ(rfc3339(at(base, 0)), "2025-03-04T05:06:07Z");
  EXPECT_EQ(rfc3339(at(base, 123456700)), "2025-03-04T05:06:07.1234567Z");
  EXPECT_EQ(rfc3339(at(base, 500000000)), "2025-03-04T05:06:07.5Z");
  EXPECT_EQ(rfc3339_micros(at(base, 0)), "2025-03-04T05:06:07.000000Z");
  EXPECT_EQ(utc_date(at(base, 0)), "2025-03-04");
}

TEST(Rfc3339, RoundTripsAndReadsOffsets) {
  auto t = at(1741064767, 123456789);
  EXPECT_EQ(parse_rfc3339(rfc3339(t)), t);
  EXPECT_EQ(parse_rfc3339("2025-03-04T06:06:07+01:00"), at(1741064767, 0));
  for (const char* bad : {"", "2025-03-04", "2025-13-04T00:00:00Z", "2025-03-04T00:00:00",
                          "2025-03-04T00:00:00.Z", "2025-03-04T00:00:00Zx"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvane::base
