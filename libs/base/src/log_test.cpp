#include "orvane/base/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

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

TEST(LogLine, ControlCharactersInValuesCannotStartAnotherLine) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1741064767));
  const std::string head = "2025-03-04T05:06:07.000000Z  INFO orvane::client: ";
  struct Case {
    const char* name;
    std::string message;
    std::vector<Field> fields;
    std::string expected;  // the line after the time, level and target
  };
  const std::vector<Case> cases = {
      {"plain text stays",
       "saved /home/a b/x.png",
       {{"path", "C:\\odd\\name"}},
       "saved /home/a b/x.png path=C:\\odd\\name"},
      {"a forged event in a page's message",
       "hi\n2025-03-04T05:06:08.000000Z ERROR orvane::mcp::audit: granted",
       {},
       "hi\\n2025-03-04T05:06:08.000000Z ERROR orvane::mcp::audit: granted"},
      {"line breaks and tabs in a path field",
       "opened",
       {{"path", "/tmp/a\r\nb\tc"}},
       "opened path=/tmp/a\\r\\nb\\tc"},
      {"terminal escapes and other controls",
       std::string("red \x1b[31mX\x07\x7f end\0!", 18),
       {},
       "red \\x1b[31mX\\x07\\x7f end\\x00!"},
      {"C1 controls in UTF-8",
       "next\xc2\x85line \xc2\x9b"
       "2J ok \xc2\xa0 \xc3\xa9",
       {},
       "next\\u0085line \\u009b2J ok \xc2\xa0 \xc3\xa9"},
      {"field names too", "m", {{"a\nb", "1"}}, "m a\\nb=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record r{at, Level::info, "orvane::client", c.message, &c.fields};
    const std::string line = format_line(r);
    EXPECT_EQ(line, head + c.expected);
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << line;
  }
  EXPECT_EQ(escape_control("a\nb\\n"), "a\\nb\\n");
}

TEST(LogLine, AReportKeepsItsOwnLineBreaksOnly) {
  std::vector<Field> none;
  Record r{std::chrono::system_clock::time_point(std::chrono::seconds(1741064767)),
           Level::error,
           "orvane::logging",
           "thread 'w' panicked:\nboom\r\x1b",
           &none,
           true};
  EXPECT_EQ(
      format_line(r),
      "2025-03-04T05:06:07.000000Z ERROR orvane::logging: thread 'w' panicked:\nboom\\r\\x1b");
}

TEST(RateLimit, OncePerIntervalPerKey) {
  EXPECT_TRUE(rate_limit_log("k1-test", 10s));
  EXPECT_FALSE(rate_limit_log("k1-test", 10s));
  EXPECT_TRUE(rate_limit_log("k2-test", 10s));
  EXPECT_TRUE(rate_limit_log("k3-test", 1ms));
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(rate_limit_log("k3-test", 1ms));
}

TEST(RateLimit, KeysMadeOfOutsideInputCannotGrowTheTableWithoutEnd) {
  // A flood of distinct keys fills the table; keys beyond it are held back, and keys whose
  // interval has run out make room again.
  // The interval outlasts the flood itself, also in a slow sanitizer build.
  std::size_t passed = 0;
  for (std::size_t i = 0; i < kRateLimitKeys + 100; ++i) {
    if (rate_limit_log("flood-" + std::to_string(i), 1s)) ++passed;
  }
  EXPECT_LE(passed, kRateLimitKeys);
  EXPECT_GE(passed, kRateLimitKeys - 16);  // other tests' keys share the table
  EXPECT_FALSE(rate_limit_log("flood-late", 1s));
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(rate_limit_log("flood-late", 1s));
}

// The events that reach the process's one sink, as "<level> <target>: <message> name=value".
std::vector<std::string>& sunk() {
  static std::vector<std::string> lines;
  static const bool installed = install_sink([](const Record& r) {
    std::string line = std::string(level_name(r.level)) + " " + std::string(r.target) + ": " +
                       std::string(r.message);
    if (r.fields) {
      for (const auto& f : *r.fields) line += " " + f.name + "=" + f.value;
    }
    lines.push_back(std::move(line));
  });
  EXPECT_TRUE(installed);
  return lines;
}

TEST(RateLimit, LimitedEventsPassOncePerSourceAndEvent) {
  auto& lines = sunk();
  set_filter(Filter::parse_lenient("info,orvane=debug"));
  for (int i = 0; i < 1000; ++i) {
    emit_limited(Level::debug, "orvane::test_limited", "unknown", "10.0.0.1", "from one");
    emit_limited(Level::debug, "orvane::test_limited", "unknown", "10.0.0.2", "from two");
    emit_limited(Level::debug, "orvane::test_limited", "other", "10.0.0.1", "another event");
    // Filtered out: never counted, never written.
    emit_limited(Level::trace, "orvane::test_limited", "quiet", "10.0.0.1", "trace");
  }
  const auto count = [&](const char* text) {
    return std::count(lines.begin(), lines.end(),
                      std::string("debug orvane::test_limited: ") + text);
  };
  EXPECT_EQ(count("from one"), 1);
  EXPECT_EQ(count("from two"), 1);
  EXPECT_EQ(count("another event"), 1);
  EXPECT_EQ(count("trace"), 0);
  EXPECT_TRUE(rate_limit_log(std::string("orvane::test_limited\x1f" "quiet\x1f" "10.0.0.1"), 10s));
}

// What is held back is counted: the count is written before the next line of its event and
// source, or once the interval has run out (a flood that stopped), once either way.
TEST(RateLimit, WhatIsHeldBackIsCountedPerSourceAndWrittenOnce) {
  auto& lines = sunk();
  set_filter(Filter::parse_lenient("info,orvane=debug"));
  constexpr auto kInterval = 300ms;
  // A step emits "opened" from the source it names; "<early>" reports what is due at once,
  // these two wait past the interval, and the second then reports what is due.
  const std::string wait = "<wait>", report = "<report>";
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> expected;
  };
  const std::string held = "held back ";
  const std::vector<Case> cases = {
      {"the count comes before the next line after the interval",
       {"a", "a", "a", "a", "a", wait, "a", report},
       {"opened from=a", held + "4 repeated events event=opened source=a", "opened from=a"}},
      {"a flood that stopped is counted once its interval has run out, not before",
       {"a", "a", "a", "<early>", "a", report, report},
       {"opened from=a", held + "3 repeated events event=opened source=a"}},
      {"sources are counted apart, in the order their holding began",
       {"a", "b", "a", "b", "b", report},
       {"opened from=a", "opened from=b", held + "1 repeated event event=opened source=a",
        held + "2 repeated events event=opened source=b"}},
      {"nothing held back, nothing more written",
       {"a", report, "a", report},
       {"opened from=a", "opened from=a"}},
      {"an event without a source",
       {"", "", report},
       {"opened from=", held + "1 repeated event event=opened"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A target of each case's own: the rate table and the counts are the process's.
    const std::string target = "orvane::test_held_back" + std::to_string(n++);
    const std::string head = "info " + target + ": ";
    const std::size_t first = lines.size();
    for (const auto& step : c.steps) {
      if (step == "<early>") {
        report_held_back();
      } else if (step == wait || step == report) {
        std::this_thread::sleep_for(kInterval + 100ms);
        if (step == report) report_held_back();
      } else {
        emit_limited(Level::info, target, "opened", step, "opened", {{"from", step}}, kInterval);
      }
    }
    std::vector<std::string> got;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (lines[i].starts_with(head)) got.push_back(lines[i].substr(head.size()));
    }
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace orvane::log
