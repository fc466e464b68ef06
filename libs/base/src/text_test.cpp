#include "orvane/base/text.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace orvane::base {
namespace {

TEST(Text, HexDigitValues) {
  const std::string_view digits = "0123456789abcdef";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(hex_digit_value(digits[i]), static_cast<int>(i));
    EXPECT_EQ(hex_digit_value(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i));
  }
  for (char c : std::string_view("gG/:@`\0 %x", 10)) EXPECT_EQ(hex_digit_value(c), -1) << c;
}

TEST(Text, Utf8ValidityAndItsLossyForm) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},                          // é t é
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", true, "\xE2\x82\xAC \xF0\x9F\x98\x80"},  // € 😀
      {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},                // cut off
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong "/"
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82x", false, "\xEF\xBF\xBDx"},  // one replacement for the whole broken part
      {"\xFF", false, "\xEF\xBF\xBD"},
      {"\x80 lone", false, "\xEF\xBF\xBD lone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_valid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Text, PercentDecoding) {
  struct Case {
    std::string_view text;
    std::string_view kept, as_space;
  };
  const Case cases[] = {
      {"", "", ""},
      {"/a%20b", "/a b", "/a b"},
      {"%2Fhome%2fme", "/home/me", "/home/me"},
      {"a+b%2B", "a+b+", "a b+"},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%zz%41", "%zzA", "%zzA"},
      {"%00x", std::string_view("\0x", 2), std::string_view("\0x", 2)},
      {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
      {"%FF", "\xFF", "\xFF"},  // raw bytes, not checked here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.kept) << c.text;
    EXPECT_EQ(percent_decode(c.text, PlusSign::as_space), c.as_space) << c.text;
  }
}

}  // namespace
}  // namespace orvane::base

namespace orvane::base {
TEST(Text, Utf8CodePointsAndBack) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const auto points = utf8_code_points(text);
  ASSERT_TRUE(points);
  EXPECT_EQ(*points, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
  std::string back;
  for (char32_t c : *points) back += utf8_of(c);
  EXPECT_EQ(back, text);
  EXPECT_FALSE(utf8_code_points("\xC3"));
}

TEST(Text, LabelsLoseControlsAndInvisibleFormatCharactersAndKeepTheirFirstCharacters) {
  struct Case {
    std::string text;
    std::size_t most;
    std::string cleaned;
  };
  const Case cases[] = {
      {"Plain title", 100, "Plain title"},
      {std::string("nul\0inside", 11), 100, "nulinside"},
      {"two\nlines\tand a tab", 100, "two lines and a tab"},
      {"bell\x07 del\x7F c1\xC2\x85", 100, "bell del c1"},
      {"file\xE2\x80\xAEgpj.exe", 100, "filegpj.exe"},    // right-to-left override
      {"\xE2\x81\xA6isolate\xE2\x81\xA9", 100, "isolate"},  // left-to-right isolate
      {"zero\xE2\x80\x8Bwidth\xE2\x80\x8D join\xEF\xBB\xBF", 100, "zerowidth join"},
      {"\xE2\x80\x8Fmark\xE2\x81\xA0 soft\xC2\xADhyphen", 100, "mark softhyphen"},
      {"tag\xF3\xA0\x81\x81\xF3\xA0\x81\xBF", 100, "tag"},  // tag characters
      {"line\xE2\x80\xA8sep", 100, "line sep"},
      {"\xE2\x80\x8B\xE2\x80\x8B" "ab", 2, "ab"},  // what is dropped takes no place
      {"bad \xC3 byte", 100, "bad \xEF\xBF\xBD byte"},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::string(10 << 20, 'x'), 256, std::string(256, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_label(c.text, c.most), c.cleaned) << c.text.substr(0, 40);
  }
}
}  // namespace orvane::base
