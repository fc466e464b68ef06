#include "config/glob.hpp"

#include <gtest/gtest.h>

namespace orvane::config {
namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobPattern, MatchesWholeTextsByTheLabelRules) {
  const GlobCase cases[] = {
      {"capture:*", "capture:1", true},
      {"capture:*", "capture:", true},
      {"capture:*", "capture", false},
      {"capture:*", "Capture:1", false},
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"overlay:*", "overlay:display:1", true},
      {"overlay:*", "overlay-grid:display:1", false},
      {"hud", "controls-hud", false},
      {"controls-hud", "controls-hud2", false},
      {"*", "", true},
      {"a*b*c", "aXXbYc", true},
      {"a*b*c", "aXXbY", false},
      {"a*c", "abcbc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xC3\xA9"
       "c",
       true},  // one character, two bytes
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[xyz]", "y", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[]]", "]", true},
      {"a/b", "a\\b", true},
      {"a\\b", "a/b", true},
      {"http://*", "http:\\\\host", true},
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "HTTPS://example.com", false},
      {"mailto:*", "mailto:", true},
  };
  for (const GlobCase& c : cases) {
    Result<GlobPattern> p = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error_text();
    EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " against " << c.text;
    EXPECT_EQ(p->source(), c.pattern);
  }
}

TEST(GlobPattern, FileSystemPatternsKeepBackslashAsANameCharacter) {
  Result<GlobPattern> p = GlobPattern::compile("/data/captures/*", false);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->matches("/data/captures/a.png"));
  EXPECT_FALSE(p->matches("/data\\captures/a.png"));
}

TEST(GlobPattern, RefusesMalformedBracketExpressions) {
  for (const char* bad : {"[abc", "[", "x[!", "[z-a]"}) {
    Result<GlobPattern> p = GlobPattern::compile(bad);
    EXPECT_FALSE(p.ok()) << bad;
    if (!p.ok()) {
      EXPECT_NE(p.error_text().find(bad), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvane::config
