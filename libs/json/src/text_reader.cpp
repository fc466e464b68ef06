// The reader of JSON text: one pass over the text, no copy of it, typed reading straight from
// the text. Errors carry the place where reading stood: a fault found on a byte it consumed is
// placed after that byte, a fault found on a byte it only looked at is placed after the byte
// looked at, and a refusal of the data (a wrong type, a missing field) is placed where reading
// stood when the value or record that refused it ended.
#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

namespace {

using internal::Number;

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// Bytes that end a plain run inside a string: the closing quote, a backslash and the control
// characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int decimal_digits(std::uint64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

Status data_fault(std::string message) {
  return fail(std::move(message));
}

// Which fields of a record were given, without a heap allocation for ordinary records.
class SeenFields {
 public:
  explicit SeenFields(std::size_t n) {
    if (n > kInline) {
      heap_ = std::make_unique<bool[]>(n);
      seen_ = heap_.get();
    }
    std::fill(seen_, seen_ + std::min(n, kInline), false);
  }
  bool& operator[](std::size_t k) { return seen_[k]; }

 private:
  static constexpr std::size_t kInline = 32;
  bool inline_[kInline];
  bool* seen_ = inline_;
  std::unique_ptr<bool[]> heap_;
};

std::size_t find_field(std::span<const Field> fields, std::string_view key) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].name == key) return k;
  }
  return kNoPosition;
}

Status first_missing(std::span<const Field> fields, SeenFields& seen) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (fields[k].presence == Presence::Required && !seen[k]) {
      return data_fault(missing_field(fields[k].name));
    }
  }
  return {};
}

class TextReader final : public Reader {
 public:
  TextReader(std::string_view text, const ParseOptions& options)
      : p_(text.data()),
        n_(text.size()),
        depth_(std::max(options.max_depth, 1)),
        refuse_duplicates_(options.refuse_duplicate_keys) {}

  // After the value only whitespace may follow.
  Status end() {
    if (ws() >= 0) return peek_error(Syntax::TrailingCharacters);
    return {};
  }

  Fault fault(const Error& e) const {
    Fault f;
    f.kind = err_at_ == kNoPosition ? FaultKind::Data : kind_;
    f.message = e.text();
    if (err_at_ != kNoPosition) {
      f.line = 1;
      std::size_t line_start = 0;
      for (std::size_t k = 0; k < err_at_; ++k) {
        if (p_[k] == '\n') {
          ++f.line;
          line_start = k + 1;
        }
      }
      f.column = err_at_ - line_start;
    }
    return f;
  }

  Source source() const override { return Source::Text; }

  Status read_bool(bool& out) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c == 't') {
      ++i_;
      ORVANE_TRY(ident("rue"));
      out = true;
      return {};
    }
    if (c == 'f') {
      ++i_;
      ORVANE_TRY(ident("alse"));
      out = false;
      return {};
    }
    return fix(peek_invalid_type("a boolean"));
  }

  Status read_string(std::string& out) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '"') return fix(peek_invalid_type("a string"));
    ++i_;
    std::string_view s;
    ORVANE_TRY(parse_str(s));
    out.assign(s);
    return {};
  }

  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    Number n;
    ORVANE_TRY(number_or_invalid_type(n, expected));
    return fix(internal::take_unsigned(n, max, expected, out));
  }

  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                     std::string_view expected) override {
    Number n;
    ORVANE_TRY(number_or_invalid_type(n, expected));
    return fix(internal::take_signed(n, min, max, expected, out));
  }

  Status read_float(double& out, std::string_view expected) override {
    Number n;
    ORVANE_TRY(number_or_invalid_type(n, expected));
    out = internal::take_float(n);
    return {};
  }

  Status read_unit() override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c == 'n') {
      ++i_;
      return ident("ull");
    }
    return fix(peek_invalid_type("unit"));
  }

  Status read_option(bool& present) override {
    if (ws() == 'n') {
      ++i_;
      ORVANE_TRY(ident("ull"));
      present = false;
      return {};
    }
    present = true;
    return {};
  }

  Status read_value(Value& out) override { return parse_any(out); }
  Status read_content(Content& out) override { return parse_any(out); }
  Status skip() override { return ignore_value(); }

  Status read_seq(std::string_view expected, FnRef<Status(Reader&)> element) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '[') return fix(peek_invalid_type(expected));
    ORVANE_TRY(open());
    Status ret = [&]() -> Status {
      bool first = true;
      for (;;) {
        bool has = false;
        ORVANE_TRY(has_next(first, has));
        if (!has) return {};
        ORVANE_TRY(element(*this));
      }
    }();
    ++depth_;
    return close_seq(std::move(ret));
  }

  Status read_tuple(std::string_view expected, std::size_t count,
                    FnRef<Status(Reader&, std::size_t)> element) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '[') return fix(peek_invalid_type(expected));
    ORVANE_TRY(open());
    Status ret = [&]() -> Status {
      bool first = true;
      for (std::size_t k = 0; k < count; ++k) {
        bool has = false;
        ORVANE_TRY(has_next(first, has));
        if (!has) return data_fault(invalid_length(k, expected));
        ORVANE_TRY(element(*this, k));
      }
      return {};
    }();
    ++depth_;
    return close_seq(std::move(ret));
  }

  Status read_map(std::string_view expected,
                  FnRef<Status(std::string_view key, Reader&)> entry) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '{') return fix(peek_invalid_type(expected));
    ORVANE_TRY(open());
    Status ret = [&]() -> Status {
      bool first = true;
      for (;;) {
        bool has = false;
        std::string_view view;
        ORVANE_TRY(next_key(first, has, view));
        if (!has) return {};
        std::string key(view);
        ORVANE_TRY(parse_object_colon());
        ORVANE_TRY(entry(key, *this));
      }
    }();
    ++depth_;
    return close_map(std::move(ret));
  }

  Status read_enum(std::span<const std::string_view> tags, std::size_t& index) override {
    int c = ws();
    if (c == '"') return read_identifier(tags, index);
    if (c == '{') {
      ORVANE_TRY(open());
      Status ret = [&]() -> Status {
        ORVANE_TRY(read_identifier(tags, index));
        ORVANE_TRY(parse_object_colon());
        return read_unit();
      }();
      ++depth_;
      ORVANE_TRY(ret);
      int d = ws();
      if (d == '}') {
        ++i_;
        return {};
      }
      return error(d >= 0 ? Syntax::ExpectedValue : Syntax::EofWhileParsingObject);
    }
    return peek_error(c >= 0 ? Syntax::ExpectedValue : Syntax::EofWhileParsingValue);
  }

  Status read_tagged(std::string_view expected, std::string_view tag_key,
                     std::span<const std::string_view> tags, std::size_t& index,
                     Content& rest) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c == '[') {
      ORVANE_TRY(open());
      Status ret = [&]() -> Status {
        bool first = true, has = false;
        ORVANE_TRY(has_next(first, has));
        if (!has) return data_fault(missing_field(tag_key));
        ORVANE_TRY(read_identifier(tags, index));
        Content::Array items;
        for (;;) {
          ORVANE_TRY(has_next(first, has));
          if (!has) break;
          items.emplace_back();
          ORVANE_TRY(parse_any(items.back()));
        }
        rest = Content::array(std::move(items));
        return {};
      }();
      ++depth_;
      return close_seq(std::move(ret));
    }
    if (c == '{') {
      ORVANE_TRY(open());
      Status ret = [&]() -> Status {
        bool first = true, tagged = false;
        Content::Object entries;
        for (;;) {
          bool has = false;
          std::string_view key;
          ORVANE_TRY(next_key(first, has, key));
          if (!has) break;
          if (key == tag_key) {
            if (tagged) return data_fault(duplicate_field(tag_key));
            ORVANE_TRY(parse_object_colon());
            ORVANE_TRY(read_identifier(tags, index));
            tagged = true;
          } else {
            entries.push_back(Content::Entry{std::string(key), Content()});
            ORVANE_TRY(parse_object_colon());
            ORVANE_TRY(parse_any(entries.back().value));
          }
        }
        if (!tagged) return data_fault(missing_field(tag_key));
        rest = Content::object(std::move(entries));
        return {};
      }();
      ++depth_;
      return close_map(std::move(ret));
    }
    return fix(peek_invalid_type(expected));
  }

 protected:
  Status do_read_record(std::string_view expected, std::span<const Field> fields) override {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c == '[') {
      ORVANE_TRY(open());
      Status ret = record_items(expected, fields);
      ++depth_;
      return close_seq(std::move(ret));
    }
    if (c == '{') {
      ORVANE_TRY(open());
      Status ret = record_entries(fields);
      ++depth_;
      return close_map(std::move(ret));
    }
    return fix(peek_invalid_type(expected));
  }

 private:
  // ---- positions and errors ----

  int peek() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : -1; }

  // Skips whitespace and looks at the next byte (-1 at the end).
  int ws() {
    while (i_ < n_) {
      char c = p_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return -1;
  }

  Status syntax_at(Syntax code, std::size_t at) {
    err_at_ = at;
    kind_ = is_eof(code) ? FaultKind::Eof : FaultKind::Syntax;
    return fail(std::string(syntax_text(code)));
  }
  // A fault on a consumed byte, placed after it.
  Status error(Syntax code) { return syntax_at(code, i_); }
  // A fault on the byte looked at, placed after that byte.
  Status peek_error(Syntax code) { return syntax_at(code, std::min(n_, i_ + 1)); }
  // Places a refusal that has no place yet where reading stands.
  Status fix(Status s) {
    if (!s.ok() && err_at_ == kNoPosition) err_at_ = i_;
    return s;
  }

  // Opens an array or object at the current byte.
  Status open() {
    if (--depth_ == 0) return peek_error(Syntax::RecursionLimitExceeded);
    ++i_;
    return {};
  }

  Status ident(const char* rest) {
    for (; *rest; ++rest) {
      if (i_ >= n_) return error(Syntax::EofWhileParsingValue);
      if (p_[i_++] != *rest) return error(Syntax::ExpectedIdent);
    }
    return {};
  }

  // ---- containers ----

  Status has_next(bool& first, bool& has) {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingList);
    if (c == ']') {
      has = false;
      return {};
    }
    if (first) {
      first = false;
      has = true;
      return {};
    }
    if (c != ',') return peek_error(Syntax::ExpectedListCommaOrEnd);
    ++i_;
    int d = ws();
    if (d == ']') return peek_error(Syntax::TrailingComma);
    if (d < 0) return peek_error(Syntax::EofWhileParsingValue);
    has = true;
    return {};
  }

  // The next key of an object; `key` views the text or the scratch buffer until the next string.
  Status next_key(bool& first, bool& has, std::string_view& key) {
    int c = ws();
    if (c == '}') {
      has = false;
      return {};
    }
    if (c == ',' && !first) {
      ++i_;
      c = ws();
    } else if (c >= 0) {
      if (!first) return peek_error(Syntax::ExpectedObjectCommaOrEnd);
      first = false;
    } else {
      return peek_error(Syntax::EofWhileParsingObject);
    }
    if (c == '"') {
      ++i_;
      ORVANE_TRY(parse_str(key));
      has = true;
      return {};
    }
    if (c == '}') return peek_error(Syntax::TrailingComma);
    if (c >= 0) return peek_error(Syntax::KeyMustBeAString);
    return peek_error(Syntax::EofWhileParsingValue);
  }

  Status parse_object_colon() {
    int c = ws();
    if (c == ':') {
      ++i_;
      return {};
    }
    return peek_error(c >= 0 ? Syntax::ExpectedColon : Syntax::EofWhileParsingObject);
  }

  Status end_seq() {
    int c = ws();
    if (c == ']') {
      ++i_;
      return {};
    }
    if (c == ',') {
      ++i_;
      return peek_error(ws() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
    }
    return peek_error(c >= 0 ? Syntax::TrailingCharacters : Syntax::EofWhileParsingList);
  }

  Status end_map() {
    int c = ws();
    if (c == '}') {
      ++i_;
      return {};
    }
    if (c == ',') return peek_error(Syntax::TrailingComma);
    return peek_error(c >= 0 ? Syntax::TrailingCharacters : Syntax::EofWhileParsingObject);
  }

  // Closing after the contents were read: when they were refused, reading still moves over
  // the closing bracket (or the next comma) before the refusal takes its place.
  Status close_seq(Status ret) {
    if (ret.ok()) return end_seq();
    int c = ws();
    if (c == ']') {
      ++i_;
    } else if (c == ',') {
      ++i_;
      ws();
    }
    return fix(std::move(ret));
  }

  Status close_map(Status ret) {
    if (ret.ok()) return end_map();
    if (ws() == '}') ++i_;
    return fix(std::move(ret));
  }

  // ---- records ----

  Status record_items(std::string_view expected, std::span<const Field> fields) {
    bool first = true;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      bool has = false;
      ORVANE_TRY(has_next(first, has));
      if (has) {
        ORVANE_TRY(fields[k].read(*this, fields[k].target));
        continue;
      }
      if (fields[k].omittable || fields[k].presence == Presence::Defaulted) continue;
      return data_fault(invalid_length(k, with_elements(expected, fields.size())));
    }
    return {};
  }

  Status record_entries(std::span<const Field> fields) {
    SeenFields seen(fields.size());
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      ORVANE_TRY(next_key(first, has, key));
      if (!has) break;
      std::size_t k = find_field(fields, key);
      if (k == kNoPosition) {
        ORVANE_TRY(parse_object_colon());
        ORVANE_TRY(ignore_value());
        continue;
      }
      if (seen[k]) return data_fault(duplicate_field(fields[k].name));
      seen[k] = true;
      ORVANE_TRY(parse_object_colon());
      ORVANE_TRY(fields[k].read(*this, fields[k].target));
    }
    return first_missing(fields, seen);
  }

  Status read_identifier(std::span<const std::string_view> tags, std::size_t& index) {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '"') return fix(peek_invalid_type(kVariantIdentifier));
    ++i_;
    std::string_view s;
    ORVANE_TRY(parse_str(s));
    return fix(internal::match_variant(s, tags, index));
  }

  // ---- refusals of a value of the wrong kind ----

  // Reads the value at hand (a scalar whole, a container not at all) and refuses it.
  Status peek_invalid_type(std::string_view expected) {
    std::string what;
    int c = peek();
    switch (c) {
      case 'n':
        ++i_;
        ORVANE_TRY(ident("ull"));
        what = kFoundNull;
        break;
      case 't':
        ++i_;
        ORVANE_TRY(ident("rue"));
        what = found_bool(true);
        break;
      case 'f':
        ++i_;
        ORVANE_TRY(ident("alse"));
        what = found_bool(false);
        break;
      case '"': {
        ++i_;
        std::string_view s;
        ORVANE_TRY(parse_str(s));
        what = found_string(s);
        break;
      }
      case '[':
        what = kFoundSequence;
        break;
      case '{':
        what = kFoundMap;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return peek_error(Syntax::ExpectedValue);
        Number n;
        ORVANE_TRY(parse_signed_number(n));
        what = internal::found_number(n);
      }
    }
    return fix(data_fault(invalid_type(what, expected)));
  }

  // A number, or the refusal of the value at hand as not one.
  Status number_or_invalid_type(Number& n, std::string_view expected) {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    if (c != '-' && !is_digit(c)) return fix(peek_invalid_type(expected));
    return parse_signed_number(n);
  }

  // ---- numbers ----

  // At '-' or the first digit.
  Status parse_signed_number(Number& out) {
    std::size_t start = i_;
    bool positive = p_[i_] != '-';
    if (!positive) ++i_;
    return parse_integer(positive, start, out);
  }

  static bool overflows(std::uint64_t sig, std::uint64_t digit) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    return sig >= kMax / 10 && (sig > kMax / 10 || digit > kMax % 10);
  }

  Status parse_integer(bool positive, std::size_t start, Number& out) {
    if (i_ >= n_) return error(Syntax::EofWhileParsingValue);
    char c = p_[i_++];
    if (c == '0') {
      if (is_digit(peek())) return peek_error(Syntax::InvalidNumber);
      return parse_number(positive, 0, start, out);
    }
    if (c < '1' || c > '9') return error(Syntax::InvalidNumber);
    std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      int d = peek();
      if (!is_digit(d)) return parse_number(positive, sig, start, out);
      std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
      if (overflows(sig, digit)) return parse_long_integer(positive, sig, start, out);
      ++i_;
      sig = sig * 10 + digit;
    }
  }

  Status parse_number(bool positive, std::uint64_t sig, std::size_t start, Number& out) {
    int c = peek();
    if (c == '.') return parse_decimal(positive, sig, 0, start, out);
    if (c == 'e' || c == 'E') return parse_exponent(positive, sig, 0, start, out);
    if (positive) {
      out.kind = Number::Kind::Unsigned;
      out.u = sig;
      return {};
    }
    const auto neg = static_cast<std::int64_t>(std::uint64_t{0} - sig);
    if (neg >= 0) {
      // Below the signed range, or "-0": a float.
      out.kind = Number::Kind::Float;
      out.f = -static_cast<double>(sig);
    } else {
      out.kind = Number::Kind::Signed;
      out.i = neg;
    }
    return {};
  }

  // An integer past 64 bits: the digits that no longer fit only scale it.
  Status parse_long_integer(bool positive, std::uint64_t sig, std::size_t start, Number& out) {
    int exponent = 0;
    for (;;) {
      int c = peek();
      if (is_digit(c)) {
        ++i_;
        ++exponent;
      } else if (c == '.') {
        return parse_decimal(positive, sig, exponent, start, out);
      } else if (c == 'e' || c == 'E') {
        return parse_exponent(positive, sig, exponent, start, out);
      } else {
        return finish_float(positive, sig, exponent, start, out);
      }
    }
  }

  Status parse_decimal(bool positive, std::uint64_t sig, int exponent_before, std::size_t start,
                       Number& out) {
    ++i_;  // '.'
    int exponent_after = 0;
    for (;;) {
      int c = peek();
      if (!is_digit(c)) break;
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (overflows(sig, digit)) {
        while (is_digit(peek())) ++i_;
        int e = peek();
        if (e == 'e' || e == 'E') {
          return parse_exponent(positive, sig, exponent_before + exponent_after, start, out);
        }
        return finish_float(positive, sig, exponent_before + exponent_after, start, out);
      }
      ++i_;
      sig = sig * 10 + digit;
      --exponent_after;
    }
    if (exponent_after == 0) {
      return peek_error(peek() >= 0 ? Syntax::InvalidNumber : Syntax::EofWhileParsingValue);
    }
    int e = peek();
    if (e == 'e' || e == 'E') {
      return parse_exponent(positive, sig, exponent_before + exponent_after, start, out);
    }
    return finish_float(positive, sig, exponent_before + exponent_after, start, out);
  }

  Status parse_exponent(bool positive, std::uint64_t sig, int starting_exp, std::size_t start,
                        Number& out) {
    ++i_;  // 'e'
    bool positive_exp = true;
    int c = peek();
    if (c == '+') {
      ++i_;
    } else if (c == '-') {
      ++i_;
      positive_exp = false;
    }
    if (i_ >= n_) return error(Syntax::EofWhileParsingValue);
    char d = p_[i_++];
    if (!is_digit(d)) return error(Syntax::InvalidNumber);
    std::int32_t exp = d - '0';
    for (;;) {
      int e = peek();
      if (!is_digit(e)) break;
      ++i_;
      std::int32_t digit = e - '0';
      if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
        // An exponent past 32 bits: out of range, or zero.
        if (sig != 0 && positive_exp) return error(Syntax::NumberOutOfRange);
        while (is_digit(peek())) ++i_;
        out.kind = Number::Kind::Float;
        out.f = positive ? 0.0 : -0.0;
        return {};
      }
      exp = exp * 10 + digit;
    }
    long long final_exp = positive_exp ? static_cast<long long>(starting_exp) + exp
                                       : static_cast<long long>(starting_exp) - exp;
    final_exp = std::clamp<long long>(final_exp, INT32_MIN, INT32_MAX);
    return finish_float(positive, sig, static_cast<int>(final_exp), start, out);
  }

  // The value of the number text [start, i_), correctly rounded.
  Status finish_float(bool positive, std::uint64_t sig, int exponent, std::size_t start,
                      Number& out) {
    double v = 0;
    auto r = std::from_chars(p_ + start, p_ + i_, v);
    if (r.ec == std::errc::result_out_of_range) {
      if (sig != 0 && static_cast<long long>(decimal_digits(sig)) + exponent > 0) {
        return error(Syntax::NumberOutOfRange);
      }
      v = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc() || std::isinf(v)) {
      return error(Syntax::NumberOutOfRange);
    }
    out.kind = Number::Kind::Float;
    out.f = v;
    return {};
  }

  // ---- strings ----

  // Just after the opening quote. `out` views the text itself when the string has no escape,
  // else the scratch buffer; either stays valid until the next string is read.
  Status parse_str(std::string_view& out) {
    scratch_.clear();
    std::size_t start = i_;
    bool copied = false;
    unsigned char high = 0;
    for (;;) {
      while (i_ < n_) {
        unsigned char c = static_cast<unsigned char>(p_[i_]);
        if (kStringStop[c]) break;
        high |= c;
        ++i_;
      }
      if (i_ == n_) return error(Syntax::EofWhileParsingString);
      char c = p_[i_];
      if (c == '"') {
        if (copied) {
          scratch_.append(p_ + start, i_ - start);
          out = scratch_;
        } else {
          out = std::string_view(p_ + start, i_ - start);
        }
        ++i_;
        if ((high & 0x80) && !base::utf8_valid(out)) {
          return error(Syntax::InvalidUnicodeCodePoint);
        }
        return {};
      }
      if (c == '\\') {
        scratch_.append(p_ + start, i_ - start);
        copied = true;
        ++i_;
        ORVANE_TRY(parse_escape());
        start = i_;
        continue;
      }
      ++i_;
      return error(Syntax::ControlCharacter);
    }
  }

  Status parse_escape() {
    if (i_ >= n_) return error(Syntax::EofWhileParsingString);
    switch (p_[i_++]) {
      case '"':
        scratch_ += '"';
        return {};
      case '\\':
        scratch_ += '\\';
        return {};
      case '/':
        scratch_ += '/';
        return {};
      case 'b':
        scratch_ += '\b';
        return {};
      case 'f':
        scratch_ += '\f';
        return {};
      case 'n':
        scratch_ += '\n';
        return {};
      case 'r':
        scratch_ += '\r';
        return {};
      case 't':
        scratch_ += '\t';
        return {};
      case 'u':
        return parse_unicode_escape();
      default:
        return error(Syntax::InvalidEscape);
    }
  }

  Status decode_hex(std::uint32_t& v) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return error(Syntax::EofWhileParsingString);
    }
    v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int h = base::hex_digit_value(p_[i_ + k]);
      if (h < 0) ok = false;
      v = (v << 4) | static_cast<std::uint32_t>(h & 0xF);
    }
    i_ += 4;
    if (!ok) return error(Syntax::InvalidEscape);
    return {};
  }

  Status parse_unicode_escape() {
    std::uint32_t n = 0;
    ORVANE_TRY(decode_hex(n));
    if (n >= 0xDC00 && n <= 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      internal::append_utf8(scratch_, n);
      return {};
    }
    // A leading surrogate: a trailing one must follow as another \u escape.
    for (char expect : {'\\', 'u'}) {
      if (i_ >= n_) return error(Syntax::EofWhileParsingString);
      if (p_[i_++] != expect) return error(Syntax::UnexpectedEndOfHexEscape);
    }
    std::uint32_t n2 = 0;
    ORVANE_TRY(decode_hex(n2));
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(Syntax::LoneLeadingSurrogate);
    internal::append_utf8(scratch_, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
  }

  // ---- whole values ----

  void set_null(Value& v) { v = nullptr; }
  void set_null(Content& c) { c = Content::null(); }
  void set_bool(Value& v, bool b) { v = b; }
  void set_bool(Content& c, bool b) { c = Content::boolean(b); }
  void set_number(Value& v, const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        v = n.u;
        break;
      case Number::Kind::Signed:
        v = n.i;
        break;
      case Number::Kind::Float:
        v = n.f;
        break;
    }
  }
  void set_number(Content& c, const Number& n) {
    switch (n.kind) {
      case Number::Kind::Unsigned:
        c = Content::unsigned_integer(n.u);
        break;
      case Number::Kind::Signed:
        c = Content::signed_integer(n.i);
        break;
      case Number::Kind::Float:
        c = Content::floating(n.f);
        break;
    }
  }
  void set_string(Value& v, std::string_view s) { v = std::string(s); }
  void set_string(Content& c, std::string_view s) { c = Content::string(std::string(s)); }

  template <class Node>
  Status parse_any(Node& out) {
    int c = ws();
    if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
    switch (c) {
      case 'n':
        ++i_;
        ORVANE_TRY(ident("ull"));
        set_null(out);
        return {};
      case 't':
        ++i_;
        ORVANE_TRY(ident("rue"));
        set_bool(out, true);
        return {};
      case 'f':
        ++i_;
        ORVANE_TRY(ident("alse"));
        set_bool(out, false);
        return {};
      case '"': {
        ++i_;
        std::string_view s;
        ORVANE_TRY(parse_str(s));
        set_string(out, s);
        return {};
      }
      case '[': {
        ORVANE_TRY(open());
        Status ret = parse_items(out);
        ++depth_;
        return close_seq(std::move(ret));
      }
      case '{': {
        ORVANE_TRY(open());
        Status ret = parse_entries(out);
        ++depth_;
        return close_map(std::move(ret));
      }
      default: {
        if (c != '-' && !is_digit(c)) return peek_error(Syntax::ExpectedValue);
        Number n;
        ORVANE_TRY(parse_signed_number(n));
        set_number(out, n);
        return {};
      }
    }
  }

  Status parse_items(Value& out) {
    out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    bool first = true;
    for (;;) {
      bool has = false;
      ORVANE_TRY(has_next(first, has));
      if (!has) return {};
      items.emplace_back();
      ORVANE_TRY(parse_any(items.back()));
    }
  }

  Status parse_items(Content& out) {
    Content::Array items;
    bool first = true;
    Status s = [&]() -> Status {
      for (;;) {
        bool has = false;
        ORVANE_TRY(has_next(first, has));
        if (!has) return {};
        items.emplace_back();
        ORVANE_TRY(parse_any(items.back()));
      }
    }();
    out = Content::array(std::move(items));
    return s;
  }

  Status parse_entries(Value& out) {
    out = Value::object();
    internal::ObjectBuilder builder(out.get_ref<Value::object_t&>());
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      ORVANE_TRY(next_key(first, has, key));
      if (!has) return {};
      bool existed = false;
      Value& slot = builder.slot(key, existed);
      if (existed && refuse_duplicates_) return data_fault(duplicate_field(key));
      ORVANE_TRY(parse_object_colon());
      ORVANE_TRY(parse_any(slot));
    }
  }

  Status parse_entries(Content& out) {
    Content::Object entries;
    std::unordered_set<std::string> keys;
    bool first = true;
    Status s = [&]() -> Status {
      for (;;) {
        bool has = false;
        std::string_view key;
        ORVANE_TRY(next_key(first, has, key));
        if (!has) return {};
        if (refuse_duplicates_ && !keys.emplace(key).second) {
          return data_fault(duplicate_field(key));
        }
        entries.push_back(Content::Entry{std::string(key), Content()});
        ORVANE_TRY(parse_object_colon());
        ORVANE_TRY(parse_any(entries.back().value));
      }
    }();
    out = Content::object(std::move(entries));
    return s;
  }

  // ---- passing over a value ----
  // Checks only the syntax, with no nesting limit (a stack of open brackets, no recursion).

  int next_or_nul() { return i_ < n_ ? static_cast<unsigned char>(p_[i_++]) : 0; }
  int peek_or_nul() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : 0; }

  Status ignore_integer() {
    int c = next_or_nul();
    if (c == '0') {
      if (is_digit(peek_or_nul())) return peek_error(Syntax::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_or_nul())) ++i_;
    } else {
      return error(Syntax::InvalidNumber);
    }
    int d = peek_or_nul();
    if (d == '.') return ignore_decimal();
    if (d == 'e' || d == 'E') return ignore_exponent();
    return {};
  }

  Status ignore_decimal() {
    ++i_;
    bool digits = false;
    while (is_digit(peek_or_nul())) {
      ++i_;
      digits = true;
    }
    if (!digits) return peek_error(Syntax::InvalidNumber);
    int d = peek_or_nul();
    if (d == 'e' || d == 'E') return ignore_exponent();
    return {};
  }

  Status ignore_exponent() {
    ++i_;
    int c = peek_or_nul();
    if (c == '+' || c == '-') ++i_;
    if (!is_digit(next_or_nul())) return error(Syntax::InvalidNumber);
    while (is_digit(peek_or_nul())) ++i_;
    return {};
  }

  Status ignore_str() {
    for (;;) {
      while (i_ < n_ && !kStringStop[static_cast<unsigned char>(p_[i_])]) ++i_;
      if (i_ == n_) return error(Syntax::EofWhileParsingString);
      char c = p_[i_];
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c != '\\') return error(Syntax::ControlCharacter);
      ++i_;
      if (i_ >= n_) return error(Syntax::EofWhileParsingString);
      switch (p_[i_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t v = 0;
          ORVANE_TRY(decode_hex(v));
          break;
        }
        default:
          return error(Syntax::InvalidEscape);
      }
    }
  }

  Status ignore_value() {
    std::vector<char> open_frames;
    char enclosing = 0;
    for (;;) {
      int c = ws();
      if (c < 0) return peek_error(Syntax::EofWhileParsingValue);
      char frame = 0;
      switch (c) {
        case 'n':
          ++i_;
          ORVANE_TRY(ident("ull"));
          break;
        case 't':
          ++i_;
          ORVANE_TRY(ident("rue"));
          break;
        case 'f':
          ++i_;
          ORVANE_TRY(ident("alse"));
          break;
        case '-':
          ++i_;
          ORVANE_TRY(ignore_integer());
          break;
        case '"':
          ++i_;
          ORVANE_TRY(ignore_str());
          break;
        case '[':
        case '{':
          if (enclosing) open_frames.push_back(enclosing);
          enclosing = 0;
          ++i_;
          frame = static_cast<char>(c);
          break;
        default:
          if (!is_digit(c)) return peek_error(Syntax::ExpectedValue);
          ORVANE_TRY(ignore_integer());
      }

      bool accept_comma = false;
      if (frame) {
        accept_comma = false;
      } else if (enclosing) {
        frame = enclosing;
        enclosing = 0;
        accept_comma = true;
      } else if (!open_frames.empty()) {
        frame = open_frames.back();
        open_frames.pop_back();
        accept_comma = true;
      } else {
        return {};
      }

      for (;;) {
        int d = ws();
        if (d == ',' && accept_comma) {
          ++i_;
          break;
        }
        bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
        if (!closes) {
          if (d < 0) {
            return peek_error(frame == '[' ? Syntax::EofWhileParsingList
                                           : Syntax::EofWhileParsingObject);
          }
          if (accept_comma) {
            return peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd
                                           : Syntax::ExpectedObjectCommaOrEnd);
          }
          break;
        }
        ++i_;
        if (open_frames.empty()) return {};
        frame = open_frames.back();
        open_frames.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        int d = ws();
        if (d != '"') {
          return peek_error(d >= 0 ? Syntax::KeyMustBeAString : Syntax::EofWhileParsingObject);
        }
        ++i_;
        ORVANE_TRY(ignore_str());
        d = ws();
        if (d != ':') {
          return peek_error(d >= 0 ? Syntax::ExpectedColon : Syntax::EofWhileParsingObject);
        }
        ++i_;
      }
      enclosing = frame;
    }
  }

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_;
  bool refuse_duplicates_;
  std::size_t err_at_ = kNoPosition;
  FaultKind kind_ = FaultKind::Data;
  std::string scratch_;
};

}  // namespace

Status decode_text(std::string_view text, FnRef<Status(Reader&)> read, const ParseOptions& options,
                   Fault* fault) {
  TextReader reader(text, options);
  Status s = read(reader);
  if (s.ok()) s = reader.end();
  if (s.ok()) return s;
  Fault f = reader.fault(s.error());
  std::string message = f.text();
  if (fault) *fault = std::move(f);
  return fail(std::move(message));
}

Result<Value> parse(std::string_view text, const ParseOptions& options, Fault* fault) {
  Value v;
  Status s = decode_text(
      text, [&](Reader& r) { return r.read_value(v); }, options, fault);
  if (!s.ok()) return s.error();
  return v;
}

Result<Value> parse(std::string_view text) {
  return parse(text, ParseOptions{});
}

Result<Content> parse_content(std::string_view text, const ParseOptions& options, Fault* fault) {
  Content c;
  Status s = decode_text(
      text, [&](Reader& r) { return r.read_content(c); }, options, fault);
  if (!s.ok()) return s.error();
  return c;
}

Result<Content> parse_content(std::string_view text) {
  return parse_content(text, ParseOptions{});
}

}  // namespace orvane::json
