// Small text helpers of the capture library (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace orvane::captures::text {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether a code point is Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c);

// Decodes the code point at `i` (ill-formed bytes read as U+FFFD, one byte each) and moves
// `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i);

// The text without leading and trailing Unicode white space.
std::string trim_unicode_space(std::string_view s);

}  // namespace orvane::captures::text
