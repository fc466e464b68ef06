#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "surface/pointer_watch.hpp"

namespace orvane::surface {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One poll: where the pointer is, whether another client hides it, the time since the
// start, and the message expected ("" for none).
struct Poll {
  std::optional<std::pair<double, double>> pointer;
  bool hidden;
  std::chrono::milliseconds at;
  const char* expected;
};

struct WatchCase {
  const char* what;
  std::vector<Poll> polls;
};

TEST(PointerWatch, StreaksThrottlesAndEdgesAnswerAsTheyShould) {
  // The watched display is 100 x 50 at (0, 0); the injection left the pointer at (10, 10).
  const std::vector<WatchCase> cases = {
      {"2 pixels is no move, 3 is",
       {{{{12, 12}}, false, 0ms, ""},
        {{{13, 10}}, false, 10ms, R"({"type":"roam-pointer","locked":false,"at":{"sourceId":"display:1","x":0.13,"y":0.2}})"}}},
      {"the third moved poll locks, even throttled",
       {{{{50, 25}}, false, 0ms,
         R"({"type":"roam-pointer","locked":false,"at":{"sourceId":"display:1","x":0.5,"y":0.5}})"},
        {{{51, 25}}, false, 20ms, ""},
        {{{52, 25}}, false, 40ms, R"({"type":"roam-pointer","locked":true})"},
        {{{10, 10}}, false, 60ms, R"({"type":"roam-pointer","locked":false})"}}},
      {"moved polls 50 ms apart report every 100 ms",
       {{{{20, 20}}, false, 0ms,
         R"({"type":"roam-pointer","locked":false,"at":{"sourceId":"display:1","x":0.2,"y":0.4}})"},
        {{{20, 20}}, false, 50ms, ""},
        {{{30, 20}}, false, 100ms,
         R"({"type":"roam-pointer","locked":true,"at":{"sourceId":"display:1","x":0.3,"y":0.4}})"}}},
      {"outside the display nothing, the right edge is inside",
       {{{{150, 10}}, false, 0ms, ""},
        {{{100, 10}}, false, 200ms,
         R"({"type":"roam-pointer","locked":false,"at":{"sourceId":"display:1","x":1.0,"y":0.2}})"}}},
      {"a hidden pointer locks once",
       {{{{10, 10}}, true, 0ms, R"({"type":"roam-pointer","locked":true})"},
        {{{10, 10}}, true, 10ms, ""}}},
      {"an unreadable pointer is no move", {{std::nullopt, false, 0ms, ""}}},
  };
  for (const auto& c : cases) {
    pointer_locked().store(false);
    PointerWatch watch;
    watch.source = "display:1";
    watch.last_x = 10;
    watch.last_y = 10;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      const Poll& p = c.polls[i];
      PointerFacts facts;
      facts.pointer = [&] { return p.pointer; };
      facts.confined_or_hidden = [&]() -> Result<bool> { return p.hidden; };
      facts.bounds = [](std::string_view) -> std::optional<base::RealRect> {
        return base::RealRect{0, 0, 100, 50};
      };
      facts.now = [&] { return start + p.at; };
      const auto got = pointer_in_source(watch, facts);
      EXPECT_EQ(got ? got->dump() : std::string(), p.expected) << c.what << " poll " << i;
      if (got) EXPECT_EQ(pointer_locked().load(), (*got)["locked"].get<bool>()) << c.what;
    }
  }
}

TEST(PointerWatch, NothingIsWatchedWithoutASourceAndEmptyWindowsGiveNoPlace) {
  PointerWatch watch;
  int reads = 0;
  PointerFacts facts;
  facts.pointer = [&]() -> std::optional<std::pair<double, double>> {
    ++reads;
    return std::pair{50.0, 50.0};
  };
  EXPECT_FALSE(pointer_in_source(watch, facts));
  EXPECT_EQ(reads, 0);
  watch.source = "window:9";
  facts.bounds = [](std::string_view) -> std::optional<base::RealRect> {
    return base::RealRect{0, 0, 0, 0};
  };
  EXPECT_FALSE(pointer_in_source(watch, facts));
}

}  // namespace
}  // namespace orvane::surface
