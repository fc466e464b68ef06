#include "orvane/base/text.hpp"

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

namespace orvane::base {
namespace {

// The length of the well-formed sequence that starts at `i`; otherwise 0 with `bad` set
// to the length of the maximal part to replace (at least 1).
std::size_t sequence_length(const unsigned char* p, std::size_t n, std::size_t i,
                            std::size_t& bad) {
  const unsigned char b = p[i];
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;  // overlong below
    if (b == 0xED) hi = 0x9F;  // surrogates above
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;  // overlong below
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF above
  } else {
    return 0;
  }
  std::size_t got = 0;
  for (std::size_t j = i + 1; got < need && j < n; ++j, ++got) {
    const unsigned char c = p[j];
    if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
  }
  if (got == need) return need + 1;
  bad = got + 1;
  return 0;
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t bad = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = sequence_length(p, n, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = sequence_length(p, n, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += c == '+' && plus == PlusSign::as_space ? ' ' : c;
  }
  return out;
}

std::optional<std::u32string> utf8_code_points(std::string_view bytes) {
  if (!utf8_valid(bytes)) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string shell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

// The format characters (general category Cf): marks that draw nothing of their own and
// change how the text around them reads (zero-width spaces and joiners, direction marks,
// embeddings, overrides and isolates, the byte-order mark, word joiners, invisible
// operators, shaping controls, tag characters).
bool invisible_format(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : kRanges) {
    if (c < first) return false;
    if (c <= last) return true;
  }
  return false;
}

bool in_ranges(char32_t c, const std::pair<char32_t, char32_t>* ranges, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (c < ranges[i].first) return false;
    if (c <= ranges[i].second) return true;
  }
  return false;
}

// Unicode White_Space.
bool white_space(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
      {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
      {0x205F, 0x205F}, {0x3000, 0x3000},
  };
  return in_ranges(c, kRanges, std::size(kRanges));
}

// The variation selectors: they draw nothing, and change how the character before them
// is drawn (an emoji's colour form), so they stay after one that draws.
bool variation_selector(char32_t c) {
  return (c >= 0x180B && c <= 0x180D) || c == 0x180F || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

bool blank_glyph(char32_t c) {
  // Default_Ignorable_Code_Point, and the letters and symbols drawn as nothing.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},   {0x115F, 0x1160},
      {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  return white_space(c) || in_ranges(c, kRanges, std::size(kRanges));
}

std::string clean_name(std::string_view text) {
  const auto points = utf8_code_points(clean_label(text, std::string::npos));
  if (!points) return {};
  std::u32string kept;
  bool visible = false;
  for (char32_t c : *points) {
    // White space stays between words; a variation selector stays after what it changes.
    const bool keep = !blank_glyph(c) || white_space(c) ||
                      (variation_selector(c) && !kept.empty() && !blank_glyph(kept.back()));
    if (!keep) continue;
    kept.push_back(c);
    if (!blank_glyph(c)) visible = true;
  }
  if (!visible) return {};
  std::size_t b = 0, e = kept.size();
  while (b < e && white_space(kept[b])) ++b;
  while (e > b && white_space(kept[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += utf8_of(kept[i]);
  return out;
}

std::string clean_label(std::string_view text, std::size_t max_chars) {
  const std::string whole = utf8_lossy(text);
  const auto points = utf8_code_points(whole);
  std::string out;
  if (!points) return out;
  std::size_t kept = 0;
  for (char32_t c : *points) {
    if (kept == max_chars) break;
    if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') c = ' ';
    if (c == 0x2028 || c == 0x2029) c = ' ';  // line and paragraph separators
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control || invisible_format(c)) continue;
    out += utf8_of(c);
    ++kept;
  }
  return out;
}

}  // namespace orvane::base
