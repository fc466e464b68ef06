// Glob patterns over whole texts: window labels and URLs.
//
// "*" matches any run of characters (the empty run, ":" and "/" included), "?" any one
// character, "[abc]" / "[a-z]" one character of the list or range and "[!...]" one character
// outside it; "/" and "\" match each other; every other character matches only itself, case
// included. "[*]", "[?]" and "[[]" match the character itself. File-system patterns on this
// system compile without the "/" and "\" equivalence: "\" is an ordinary name character here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::config {

class GlobPattern {
 public:
  // Refuses an unclosed or empty bracket expression and a reversed range.
  static Result<GlobPattern> compile(std::string_view source, bool separators_match = true);

  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

  bool operator==(const GlobPattern& other) const {
    return source_ == other.source_ && separators_match_ == other.separators_match_;
  }

 private:
  struct Range {
    char32_t low;
    char32_t high;
  };
  struct Token {
    enum class Kind : std::uint8_t { literal, any_one, any_run, set } kind;
    char32_t ch = 0;            // literal
    bool negated = false;       // set
    std::vector<Range> ranges;  // set
  };
  bool token_matches(const Token& t, char32_t c) const;

  std::string source_;
  std::vector<Token> tokens_;
  bool separators_match_ = true;
};

}  // namespace orvane::config
