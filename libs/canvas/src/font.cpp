// The CSS font shorthand and the registry of fonts loaded from bytes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "orvane/canvas/font.hpp"
#include "text_engine.hpp"
#include "text_util.hpp"

namespace orvane::canvas {
namespace {

struct RegisteredFont {
  std::string family;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};

struct Registry {
  std::mutex mutex;
  std::vector<RegisteredFont> fonts;
  std::atomic<uint64_t> generation{0};
};

Registry& registry() {
  static Registry r;
  return r;
}

std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  while (i < s.size()) {
    const size_t n = detail::white_space_len(s, i);
    if (n) {
      if (i > start) out.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

FontSpec parse_css_font(std::string_view text) {
  FontSpec spec;
  const auto toks = tokens(text);
  size_t i = 0;
  bool have_size = false;
  for (; i < toks.size() && !have_size; ++i) {
    const std::string t = detail::ascii_lower(toks[i]);
    if (t.size() == 1) continue;
    if (t.size() > 2 && t.substr(t.size() - 2) == "px") {
      const auto v = detail::parse_float(std::string_view(t).substr(0, t.size() - 2));
      // A size that cannot be drawn (negative, infinite, not a number) is not taken.
      if (v && std::isfinite(*v) && *v >= 0) {
        spec.size = *v;
        have_size = true;
      }
      continue;
    }
    if (t.size() == 3 && t.substr(1) == "00") {
      const char c = t[0];
      if (c >= '0' && c <= '9')
        spec.weight = (c - '0') * 100;
      else if (c == '+' || c == '-')
        spec.weight = 0;
      continue;
    }
    if (t == "bold")
      spec.weight = 700;
    else if (t == "italic" || t == "oblique")
      spec.slant = Slant::italic;
  }
  if (!have_size) return spec;

  std::string joined;
  for (; i < toks.size(); ++i) {
    if (!joined.empty()) joined += ' ';
    joined += toks[i];
  }
  std::string_view rest = joined;
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view piece = trim_spaces(rest.substr(0, comma));
    while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"')) piece.remove_suffix(1);
    if (!piece.empty()) {
      const std::string lower = detail::ascii_lower(piece);
      std::string family;
      if (lower == "serif" || lower == "ui-serif")
        family = "Times";
      else if (lower == "monospace" || lower == "ui-monospace")
        family = "Menlo";
      else if (lower == "system-ui" || lower == "-apple-system" || lower == "ui-sans-serif" ||
               lower == "blinkmacsystemfont")
        family = ".AppleSystemUIFont";
      else if (lower == "sans-serif" || lower == "cursive" || lower == "fantasy")
        break;  // a generic family ends the list
      else
        family = std::string(piece);
      if (std::find(spec.families.begin(), spec.families.end(), family) == spec.families.end())
        spec.families.push_back(std::move(family));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return spec;
}

bool register_font(std::span<const uint8_t> bytes, std::string_view family) {
  auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  // WOFF2 data is decoded by FreeType (with its Brotli support) when the face is made.
  if (!detail::font_bytes_usable(*data)) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.fonts,
                [&](const RegisteredFont& f) { return detail::ascii_iequal(f.family, family); });
  r.fonts.push_back(RegisteredFont{std::string(family), std::move(data)});
  r.generation.fetch_add(1);
  return true;
}

namespace detail {

uint64_t registry_generation() {
  return registry().generation.load();
}

std::shared_ptr<const std::vector<uint8_t>> find_registered(std::string_view family) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const RegisteredFont& f : r.fonts)
    if (ascii_iequal(f.family, family)) return f.bytes;
  return nullptr;
}

}  // namespace detail
}  // namespace orvane::canvas
