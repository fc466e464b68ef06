#include "config/glob.hpp"

#include <cstddef>

namespace orvane::config {
namespace {

// Code points of UTF-8 text; a byte that does not start a valid sequence stands for itself
// in a private range, so that it still matches only itself.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = p[i];
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xDC00 + b);
      i += 1;
    }
  }
  return out;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view source, bool separators_match) {
  GlobPattern pattern;
  pattern.separators_match_ = separators_match;
  pattern.source_.assign(source);
  const std::u32string cps = code_points(source);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    Token t{};
    if (c == U'*') {
      // A run of stars is one star.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::any_run) continue;
      t.kind = Token::Kind::any_run;
    } else if (c == U'?') {
      t.kind = Token::Kind::any_one;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      t.kind = Token::Kind::set;
      if (j < cps.size() && cps[j] == U'!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or after "!") is a member, not the end.
      bool first = true;
      bool closed = false;
      while (j < cps.size()) {
        char32_t low = cps[j];
        if (low == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
          char32_t high = cps[j + 2];
          if (high < low) {
            return fail("invalid glob pattern \"" + std::string(source) +
                        "\": reversed range in a bracket expression");
          }
          t.ranges.push_back({low, high});
          j += 3;
        } else {
          t.ranges.push_back({low, low});
          j += 1;
        }
      }
      if (!closed || t.ranges.empty()) {
        return fail("invalid glob pattern \"" + std::string(source) +
                    "\": unclosed bracket expression");
      }
      i = j;
    } else {
      t.kind = Token::Kind::literal;
      t.ch = c;
    }
    pattern.tokens_.push_back(std::move(t));
  }
  return pattern;
}

bool GlobPattern::token_matches(const Token& t, char32_t c) const {
  auto is_separator = [this](char32_t x) { return separators_match_ && (x == U'/' || x == U'\\'); };
  switch (t.kind) {
    case Token::Kind::literal:
      return t.ch == c || (is_separator(t.ch) && is_separator(c));
    case Token::Kind::any_one:
      return true;
    case Token::Kind::set: {
      bool in = false;
      for (const Range& r : t.ranges) {
        if ((c >= r.low && c <= r.high) ||
            (r.low == r.high && is_separator(r.low) && is_separator(c))) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    case Token::Kind::any_run:
      return false;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::u32string cps = code_points(text);
  // Greedy matching with one back-off point: the last star seen.
  std::size_t ti = 0, pi = 0;
  std::size_t star = SIZE_MAX, star_text = 0;
  while (ti < cps.size()) {
    if (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::any_run) {
      star = pi++;
      star_text = ti;
    } else if (pi < tokens_.size() && token_matches(tokens_[pi], cps[ti])) {
      ++pi;
      ++ti;
    } else if (star != SIZE_MAX) {
      pi = star + 1;
      ti = ++star_text;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].kind == Token::Kind::any_run) ++pi;
  return pi == tokens_.size();
}

}  // namespace orvane::config
