#include "orvane/json/messages.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/content.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodePointRange kEscaped[] = {
#include "escaped_code_points.inc"
};

bool shown_escaped(std::uint32_t cp) {
  auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                             [](std::uint32_t c, const CodePointRange& r) { return c < r.first; });
  if (it == std::begin(kEscaped)) return false;
  --it;
  return cp <= it->last;
}

// Decodes one UTF-8 sequence at s[i]; a malformed one reads as U+FFFD over one byte.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size() || !base::utf8_valid(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  std::uint32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += len;
  return cp;
}

template <class T>
std::string decimal(T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string backticked(std::string_view prefix, std::string_view inner) {
  std::string s;
  s.reserve(prefix.size() + inner.size() + 2);
  s += prefix;
  s += '`';
  s += inner;
  s += '`';
  return s;
}

}  // namespace

std::string_view syntax_text(Syntax code) {
  switch (code) {
    case Syntax::EofWhileParsingList:
      return "EOF while parsing a list";
    case Syntax::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Syntax::EofWhileParsingString:
      return "EOF while parsing a string";
    case Syntax::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedIdent:
      return "expected ident";
    case Syntax::ExpectedValue:
      return "expected value";
    case Syntax::ExpectedDoubleQuote:
      return "expected `\"`";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Syntax::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString:
      return "key must be a string";
    case Syntax::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

bool is_eof(Syntax code) {
  return code == Syntax::EofWhileParsingList || code == Syntax::EofWhileParsingObject ||
         code == Syntax::EofWhileParsingString || code == Syntax::EofWhileParsingValue;
}

std::string Fault::text() const {
  if (!has_position()) return message;
  std::string s = message;
  s += " at line ";
  s += decimal(line);
  s += " column ";
  s += decimal(column);
  return s;
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (shown_escaped(cp)) {
      char buf[8];
      auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    } else {
      internal::append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string found_bool(bool b) {
  return b ? "boolean `true`" : "boolean `false`";
}
std::string found_unsigned(std::uint64_t u) {
  return backticked("integer ", decimal(u));
}
std::string found_signed(std::int64_t i) {
  return backticked("integer ", decimal(i));
}
std::string found_float(double f) {
  return backticked("floating point ", format_float(f));
}
std::string found_string(std::string_view s) {
  return "string " + debug_quoted(s);
}

std::string found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return std::string(kFoundNull);
    case Value::value_t::boolean:
      return found_bool(v.get<bool>());
    case Value::value_t::number_unsigned:
      return found_unsigned(v.get<std::uint64_t>());
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      return i >= 0 ? found_unsigned(static_cast<std::uint64_t>(i)) : found_signed(i);
    }
    case Value::value_t::number_float:
      return found_float(v.get<double>());
    case Value::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return std::string(kFoundSequence);
    case Value::value_t::object:
      return std::string(kFoundMap);
    case Value::value_t::binary:
      return "byte array";
  }
  return std::string(kFoundNull);
}

std::string found(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null:
      return std::string(kFoundNull);
    case Content::Kind::Bool:
      return found_bool(c.as_bool());
    case Content::Kind::Unsigned:
      return found_unsigned(c.as_unsigned());
    case Content::Kind::Signed:
      return found_signed(c.as_signed());
    case Content::Kind::Float:
      return found_float(c.as_float());
    case Content::Kind::String:
      return found_string(c.as_string());
    case Content::Kind::Array:
      return std::string(kFoundSequence);
    case Content::Kind::Object:
      return std::string(kFoundMap);
  }
  return std::string(kFoundNull);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length ";
  s += decimal(length);
  s += ", expected ";
  s += expected;
  return s;
}

std::string missing_field(std::string_view field) {
  return backticked("missing field ", field);
}
std::string duplicate_field(std::string_view field) {
  return backticked("duplicate field ", field);
}

std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  if (names.size() == 1) return backticked("", names[0]);
  if (names.size() == 2) return backticked("", names[0]) + " or " + backticked("", names[1]);
  s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += backticked("", names[i]);
  }
  return s;
}

std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string s = backticked("unknown variant ", variant);
  if (expected.empty()) return s + ", there are no variants";
  s += ", expected ";
  s += one_of(expected);
  return s;
}

std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected) {
  return unknown_variant(variant,
                         std::span<const std::string_view>(expected.begin(), expected.size()));
}

std::string with_elements(std::string_view expected, std::size_t count) {
  std::string s(expected);
  s += " with ";
  s += decimal(count);
  s += count == 1 ? " element" : " elements";
  return s;
}

std::string elements_in_sequence(std::size_t count) {
  return decimal(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string array_of_length(std::size_t count) {
  return "an array of length " + decimal(count);
}

namespace internal {

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return found_unsigned(n.u);
    case Number::Kind::Signed:
      return found_signed(n.i);
    case Number::Kind::Float:
      return found_float(n.f);
  }
  return {};
}

Status take_unsigned(const Number& n, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= max) {
        out = n.u;
        return {};
      }
      return fail(invalid_value(found_unsigned(n.u), expected));
    case Number::Kind::Signed:
      if (n.i >= 0 && static_cast<std::uint64_t>(n.i) <= max) {
        out = static_cast<std::uint64_t>(n.i);
        return {};
      }
      return fail(invalid_value(found_signed(n.i), expected));
    case Number::Kind::Float:
      break;
  }
  return fail(invalid_type(found_float(n.f), expected));
}

Status take_signed(const Number& n, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return {};
      }
      return fail(invalid_value(found_unsigned(n.u), expected));
    case Number::Kind::Signed:
      if (n.i >= min && n.i <= max) {
        out = n.i;
        return {};
      }
      return fail(invalid_value(found_signed(n.i), expected));
    case Number::Kind::Float:
      break;
  }
  return fail(invalid_type(found_float(n.f), expected));
}

double take_float(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(n.u);
    case Number::Kind::Signed:
      return static_cast<double>(n.i);
    case Number::Kind::Float:
      break;
  }
  return n.f;
}

Status match_variant(std::string_view name, std::span<const std::string_view> tags,
                     std::size_t& index) {
  for (std::size_t k = 0; k < tags.size(); ++k) {
    if (tags[k] == name) {
      index = k;
      return {};
    }
  }
  return fail(unknown_variant(name, tags));
}

Status match_variant_index(std::uint64_t i, std::span<const std::string_view> tags,
                           std::size_t& index) {
  if (i < tags.size()) {
    index = static_cast<std::size_t>(i);
    return {};
  }
  return fail(invalid_value(found_unsigned(i), "variant index 0 <= i < " + decimal(tags.size())));
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace internal

}  // namespace orvane::json
