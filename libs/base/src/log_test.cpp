#include "orvane/base/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::log {
namespace {
using namespace std::chrono_literals;

TEST(LogFilter, MostSpecificTargetWins) {
  auto f = Filter::parse("info,orvane=debug,orvane::client=trace,orvane::net=off");
  ASSERT_TRUE(f);
  struct Case {
    const char* target;
    Level level;
  } cases[] = {{"gst", Level::info},
               {"orvane", Level::debug},
               {"orvane::identity", Level::debug},
               {"orvane::client", Level::trace},
               {"orvane::client::x", Level::trace},
               {"orvane::clientele", Level::debug},
               {"orvaneish", Level::info},
               {"orvane::net", Level::off}};
  for (const auto& c : cases) EXPECT_EQ(f->level_for(c.target), c.level) << c.target;
  EXPECT_TRUE(f->enabled(Level::debug, "orvane::identity"));
  EXPECT_FALSE(f->enabled(Level::debug, "gst"));
  EXPECT_FALSE(f->enabled(Level::error, "orvane::net"));
  EXPECT_EQ(f->most_verbose(), Level::trace);
}

TEST(LogFilter, StrictRefusesWhatLenientSkips) {
  EXPECT_FALSE(Filter::parse("info,orvane=loud"));
  EXPECT_FALSE(Filter::parse("orvane =debug x"));
  auto lenient = Filter::parse_lenient("warn,orvane=loud,orvane::a=debug");
  EXPECT_EQ(lenient.level_for("orvane"), Level::warn);
  EXPECT_EQ(lenient.level_for("orvane::a"), Level::debug);
  // Without a bare level only errors pass elsewhere.
  EXPECT_EQ(Filter::parse_lenient("orvane=debug").level_for("other"), Level::error);
}

TEST(LogLine, CarriesTimeLevelTargetMessageAndFields) {
  std::vector<Field> fields{{"caller", "agent"}, {"ms", "12"}};
  Record r{std::chrono::system_clock::time_point(std::chrono::seconds(1741064767)), Level::warn,
           "orvane::mcp::audit", "tool call", &fields};
  EXPECT_EQ(format_line(r),
            "2025-03-04T05:06:07.000000Z  WARN orvane::mcp::audit: tool call caller=agent ms=12");
}

TEST(RateLimit, OncePerIntervalPerKey) {
  EXPECT_TRUE(rate_limit_log("k1-test", 10s));
  EXPECT_FALSE(rate_limit_log("k1-test", 10s));
  EXPECT_TRUE(rate_limit_log("k2-test", 10s));
  EXPECT_TRUE(rate_limit_log("k3-test", 1ms));
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(rate_limit_log("k3-test", 1ms));
}

}  // namespace
}  // namespace orvane::log
