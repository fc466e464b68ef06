// Small text helpers shared by every reader of outside text: hex digits, UTF-8 checks and
// percent-decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::base {

// The value of a hex digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `bytes` are well-formed UTF-8: no overlong forms, surrogates, values past
// U+10FFFF or cut-off sequences.
bool utf8_valid(std::string_view bytes);

// `bytes` as UTF-8, each maximal part that does not begin a well-formed sequence replaced
// by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of well-formed UTF-8; none when `bytes` are not well-formed.
std::optional<std::u32string> utf8_code_points(std::string_view bytes);
// One code point as UTF-8.
std::string utf8_of(char32_t c);

enum class PlusSign {
  kept,      // paths and URL components: "+" stays "+"
  as_space,  // form fields (application/x-www-form-urlencoded): "+" is a space
};

// Percent-decodes into raw bytes: "%" with two hex digits becomes that byte; a "%" not
// followed by two hex digits stays as it is. The result need not be UTF-8.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::kept);

// `text` inside single quotes for sh, where nothing but the quote itself is special: each
// ' becomes '\''.
std::string shell_single_quoted(std::string_view text);

// A one-line text that people give and others see (a title, a name): as UTF-8 (as
// utf8_lossy), without control characters (C0, DEL, C1: line breaks, tabs and the line and
// paragraph separators become a space) or invisible format characters (zero-width spaces
// and joiners, direction marks, bidirectional embeddings, overrides and isolates, the
// byte-order mark, tag characters: general category Cf), its first `max_chars` code points.
std::string clean_label(std::string_view text, std::size_t max_chars);

// Whether the character draws nothing of its own: Unicode white space (White_Space), the
// default-ignorable characters (format characters, fillers, variation selectors, tag
// characters, unassigned ignorables: Default_Ignorable_Code_Point) and the letters and
// symbols whose glyph is empty (the Hangul fillers, the braille blank).
bool blank_glyph(char32_t c);

// A name that people give and others see, as clean_label makes it (whole), without the
// characters that draw nothing but the white space between words, and without white space
// at either end; empty when nothing visible is left.
std::string clean_name(std::string_view text);

}  // namespace orvane::base
