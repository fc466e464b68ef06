#include "terminals/screen_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::terminals {
namespace {

using Lines = std::vector<std::string>;
const std::string E = "\x1b";

struct TailCase {
  const char* name;
  std::string input;
  std::size_t max_lines;
  bool drop_first;
  Lines want;
};

TEST(ScreenTail, RendersWhatATerminalShows) {
  const std::string long_line(3000, 'a');
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "line" + std::to_string(i) + "\n";
  Lines last8;
  for (int i = 12; i < 20; ++i) last8.push_back("line" + std::to_string(i));
  const TailCase cases[] = {
      {"carriage return overwrites", "abc\rX", 8, false, {"Xbc"}},
      {"line feed returns to column 0", "abc\nd", 8, false, {"abc", "d"}},
      {"colour from the default style", E + "[31mred" + E + "[0mplain", 8, false, {E + "[;31mred" + E + "[0mplain"}},
      {"styles add up", E + "[1m" + E + "[31mx", 8, false, {E + "[;1;31mx" + E + "[0m"}},
      {"reset inside the parameters", E + "[1;0;32mx", 8, false, {E + "[32mx" + E + "[0m"}},
      {"alternate screen alone is shown", "main\n" + E + "[?1049halt1\nalt2", 8, false, {"alt1", "alt2"}},
      {"leaving the alternate screen", "main\n" + E + "[?1049halt\n" + E + "[?1049lback", 8, false, {"main", "back"}},
      {"erase display", "one\ntwo\n" + E + "[2Jthree", 8, false, {"three"}},
      {"window title leaves no trace", E + "]0;title\x07" + "text", 8, false, {"text"}},
      {"string ended by ESC backslash", E + "]0;t" + E + "\\text", 8, false, {"text"}},
      {"trailing blanks dropped", "a  \n" + E + "[41m   " + E + "[0m\n\n", 8, false, {"a"}},
      {"2048 columns at most, tab after them does nothing", long_line + "\tz", 8, false, {std::string(2048, 'a')}},
      {"final line without line feed", "x\ny", 8, false, {"x", "y"}},
      {"first line dropped", "partial\nwhole", 8, true, {"whole"}},
      {"last lines kept", twenty, 8, false, last8},
      {"tab stops", "a\tb", 8, false, {"a       b"}},
      {"cursor up and overwrite", "one\ntwo" + E + "[AX", 8, false, {"oneX", "two"}},
      {"cursor position", "abc" + E + "[1;2HZ", 8, false, {"aZc"}},
      {"erase in line", "abcdef" + E + "[3G" + E + "[K", 8, false, {"ab"}},
      {"charset selection prints its letter", E + "(Bx", 8, false, {"Bx"}},
      {"invalid UTF-8 replaced", std::string("a\xff") + "b", 8, false, {"a\xef\xbf\xbd" "b"}},
      {"saved cursor", "ab" + E + "7cd" + E + "8X", 8, false, {"abXd"}},
      {"private SGR ignored", E + "[>4;2mx", 8, false, {"x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_screen_tail(c.input, c.max_lines, c.drop_first), c.want) << c.name;
  }
}

TEST(ScreenTail, StaysBoundedWhateverTheInput) {
  std::string many;
  for (int i = 0; i < 70000; ++i) many += E + "[" + std::to_string(i % 90 + 30) + ";" + std::to_string(i) + "mx";
  many += "\n";
  for (int i = 0; i < 5000; ++i) many += "\n";
  many += "end";
  const auto lines = render_screen_tail(many, 3, false);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "end");
}

}  // namespace
}  // namespace orvane::terminals
