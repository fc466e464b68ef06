#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

namespace internal {

// Digits from the shortest scientific form that reads back as the same double, laid out as
// plain decimals for magnitudes in [1e-5, 1e16) ("12.5", "100.0", "0.00001") and as
// d.ddde±x otherwise ("1e16", "1.5e-7", "-2.2250738585072014e-308").
void append_float(std::string& out, double value) {
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  int length = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    char buf[8];
    auto e = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, e.ptr);
  }
}

}  // namespace internal

namespace {

constexpr char kHex[] = "0123456789abcdef";

void write_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

template <class T>
void write_integer(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void newline(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * 2, ' ');
}

void write_value(std::string& out, const Value& v, bool pretty, int indent) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      write_integer(out, v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      write_integer(out, v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float: {
      double d = v.get<double>();
      if (std::isfinite(d)) {
        internal::append_float(out, d);
      } else {
        out += "null";
      }
      return;
    }
    case Value::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary: {
      const auto& bytes = v.get_binary();
      out += '[';
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        if (pretty) newline(out, indent + 1);
        write_integer(out, static_cast<unsigned>(bytes[i]));
      }
      if (pretty && !bytes.empty()) newline(out, indent);
      out += ']';
      return;
    }
    case Value::value_t::array: {
      const auto& items = v.get_ref<const Value::array_t&>();
      out += '[';
      bool first = true;
      for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent + 1);
        write_value(out, item, pretty, indent + 1);
      }
      if (pretty && !items.empty()) newline(out, indent);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      const auto& entries = v.get_ref<const Value::object_t&>();
      out += '{';
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, indent + 1);
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, item, pretty, indent + 1);
      }
      if (pretty && !entries.empty()) newline(out, indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string s;
  internal::append_float(s, value);
  return s;
}

void append_quoted(std::string& out, std::string_view text) {
  write_string(out, text);
}

std::string json_string(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  write_string(s, text);
  return s;
}

void append_json(std::string& out, const Value& value, bool pretty) {
  write_value(out, value, pretty, 0);
}

std::string write(const Value& value) {
  std::string s;
  write_value(s, value, false, 0);
  return s;
}

std::string write_pretty(const Value& value) {
  std::string s;
  write_value(s, value, true, 0);
  return s;
}

}  // namespace orvane::json
