#include "config/semver.hpp"

#include <cctype>
#include <limits>
#include <vector>

namespace orvane::config {
namespace {

Error bad(std::string_view text, std::string_view why) {
  return Error("invalid version \"" + std::string(text) + "\": " + std::string(why));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

Result<std::uint64_t> number(std::string_view text, std::string_view part) {
  if (!all_digits(part)) return bad(text, "expected a number");
  if (part.size() > 1 && part[0] == '0') return bad(text, "leading zero in a number");
  std::uint64_t v = 0;
  for (char c : part) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return bad(text, "number too large");
    }
    v = v * 10 + d;
  }
  return v;
}

Status identifiers(std::string_view text, std::string_view part, bool pre) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    std::string_view id =
        part.substr(start, dot == std::string_view::npos ? part.npos : dot - start);
    if (!identifier_chars(id)) return bad(text, "empty or invalid identifier");
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return bad(text, "leading zero in a numeric identifier");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  std::size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    ORVANE_TRY(identifiers(text, build, false));
    v.build.assign(build);
    rest = rest.substr(0, plus);
  }
  std::size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    ORVANE_TRY(identifiers(text, pre, true));
    v.pre.assign(pre);
    rest = rest.substr(0, dash);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = rest.find('.', start);
    parts.push_back(rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return bad(text, "expected major.minor.patch");
  ORVANE_ASSIGN(v.major, number(text, parts[0]));
  ORVANE_ASSIGN(v.minor, number(text, parts[1]));
  ORVANE_ASSIGN(v.patch, number(text, parts[2]));
  return v;
}

}  // namespace orvane::config
