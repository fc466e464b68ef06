// Small text helpers shared by the colour and font readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::canvas::detail {

// Byte length of the Unicode white-space character starting at s[i] (UTF-8), or 0.
size_t white_space_len(std::string_view s, size_t i);
std::string_view trim_unicode(std::string_view s);
std::string ascii_lower(std::string_view s);
bool ascii_iequal(std::string_view a, std::string_view b);
// A decimal float as a standard float reader takes it (sign, fraction, exponent, inf, nan);
// nothing unless the whole text is read.
std::optional<float> parse_float(std::string_view s);

}  // namespace orvane::canvas::detail
